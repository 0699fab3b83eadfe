import QtQuick
import Zavru

// A progress indicator and the start-up status line, centred in the body.
Item {
    id: view
    objectName: "loadingView"
    required property AccountSession account

    Column {
        anchors.centerIn: parent
        width: parent.width - 2 * 24
        spacing: 16

        Spinner {
            objectName: "loadingIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 36
            lineWidth: 4
            color: Theme.accentGreen
        }

        Text {
            objectName: "statusText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.account._statusText
            color: Theme.mutedText
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
