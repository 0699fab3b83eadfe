import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zavru

// The waiting sheet while the owner decides in the bot. A tap beside it does not close it;
// "Отмена" does, and ends the polling at its next check.
Item {
    id: sheet
    objectName: "linkWaitingSheet"
    required property FrameServices frame
    property var model
    // The dialog's accessible name.
    readonly property string title: "Ожидайте подтверждения"

    implicitHeight: content.implicitHeight + 16

    Column {
        id: content
        x: 24
        width: parent.width - 48
        spacing: 0

        Item { width: 1; height: 16 }
        BusyIndicator {
            objectName: "waitingIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            running: sheet.visible && Seen.seen
            width: 44
            height: 44
            Material.accent: Theme.accentGreen
        }
        Item { width: 1; height: 20 }

        Text {
            objectName: "waitingTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: sheet.title
            color: Theme.text
            font.pixelSize: 18
            font.weight: 700
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 8 }

        Text {
            objectName: "waitingExplanation"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Владелец аккаунта должен подтвердить запрос в Telegram-боте"
            color: Theme.mutedText
            font.pixelSize: 13
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 24 }

        Rectangle {
            objectName: "waitingCancel"
            width: parent.width
            height: 48
            radius: 12
            color: tap.pressed ? Theme.dim : Theme.tileSurface
            border.color: Theme.border

            Text {
                anchors.centerIn: parent
                text: "Отмена"
                color: Theme.text
                font.pixelSize: 15
                font.weight: 600
            }
            MouseArea {
                id: tap
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: if (sheet.model) sheet.model.cancel()
            }
            Accessible.role: Accessible.Button
            Accessible.name: "Отмена"
            Accessible.onPressAction: if (sheet.model) sheet.model.cancel()
        }
    }
}
