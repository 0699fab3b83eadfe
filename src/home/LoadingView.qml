import QtQuick
import QtQuick.Controls
import Zavru

// A progress indicator and the start-up status line, centred in the body.
Item {
    id: view
    objectName: "loadingView"
    required property HomeScreenState state

    Column {
        anchors.centerIn: parent
        width: parent.width - 2 * 24
        spacing: 16

        BusyIndicator {
            objectName: "loadingIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            running: view.visible
            Material.accent: Theme.accentGreen
        }

        Text {
            objectName: "statusText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.state._statusText
            color: Theme.mutedText
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
