import QtQuick
import QtQuick.Layouts
import Zavru

// The frame every redraw produces: header, body (loading view or the selected tab) and, once
// the account is loaded, the bottom navigation; centred and at most 410 wide.
Item {
    id: screen
    objectName: "homeScreen"
    required property HomeScreenState state

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    ColumnLayout {
        id: column
        objectName: "frameColumn"
        width: Math.min(screen.width, 410)
        height: screen.height
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0

        Header {
            Layout.fillWidth: true
        }

        Body {
            Layout.fillWidth: true
            Layout.fillHeight: true
            state: screen.state
        }

        BottomNav {
            Layout.fillWidth: true
            visible: screen.state._accountLoaded
            state: screen.state
        }
    }

    // The sheet host (and with it the standard controls) loads when the first sheet opens,
    // not before the first frame.
    Loader {
        id: sheets
        anchors.fill: parent
        active: false
        sourceComponent: SheetHost {
            contentWidth: column.width
            state: screen.state
        }
        Connections {
            target: screen.state
            function onSheetChanged() { sheets.active = true }
        }
    }

    Notice {
        width: column.width
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        state: screen.state
    }
}
