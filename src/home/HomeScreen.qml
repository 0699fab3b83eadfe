import QtQuick
import Zavru

// The frame every redraw produces: header, body (loading view or the selected tab) and, once
// the account is loaded, the bottom navigation; centred and at most 410 wide.
Item {
    id: screen
    objectName: "homeScreen"
    required property HomeScreenState client

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    // Header on top, the navigation at the bottom once the account is loaded, the body
    // between them. While a modal sheet is open, all of it lies behind the sheet: assistive
    // technology reads only the sheet until it closes.
    InertScope {
        id: column
        objectName: "frameColumn"
        inert: screen.client.frame.sheetKind !== Frame.Sheet.None
        width: Math.min(screen.width, 410)
        height: screen.height
        anchors.horizontalCenter: parent.horizontalCenter

        Header {
            id: header
            width: column.width
            height: implicitHeight
        }

        Body {
            anchors.top: header.bottom
            anchors.bottom: nav.visible ? nav.top : column.bottom
            width: column.width
            client: screen.client
        }

        // Made when the account is first loaded, by file, like the sheets below: the first
        // frame neither shows nor waits for it.
        Loader {
            id: nav
            objectName: "bottomNavHost"
            anchors.bottom: column.bottom
            width: column.width
            height: item ? item.implicitHeight : 0 // qmllint disable type
            visible: wanted && item !== null

            readonly property bool wanted: screen.client.account._accountLoaded
            onWantedChanged: make()
            Component.onCompleted: make()
            function make() {
                if (wanted && status === Loader.Null)
                    setSource(Qt.resolvedUrl("BottomNav.qml"), { "frame": screen.client.frame });
            }
        }
    }

    // The sheet host (and with it the standard controls) is loaded by file when the first
    // sheet opens: naming its type here would compile it, and load the controls, before the
    // first frame.
    Loader {
        id: sheets
        anchors.fill: parent
        Connections {
            target: screen.client.frame
            function onSheetChanged() {
                if (sheets.status === Loader.Null)
                    sheets.setSource(Qt.resolvedUrl("SheetHost.qml"),
                                     { "frame": screen.client.frame, "contentWidth": Qt.binding(() => column.width) });
            }
        }
    }

    Notice {
        width: column.width
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        frame: screen.client.frame
    }
}
