import QtQuick
import Zavru

// The about sheet: the badge and title, one line of description, and "Закрыть".
Item {
    id: sheet
    objectName: "aboutSheet"
    required property FrameServices frame
    property var model
    // The dialog's accessible name.
    readonly property string title: "Zavru VPN"

    implicitHeight: column.height + 8

    Column {
        id: column
        x: 24
        width: sheet.width - 48
        spacing: 16

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 4
            radius: 2
            color: Theme.dim
        }

        Row {
            spacing: 12
            GradientBox {
                width: 44
                height: 44
                radius: 22
                startColor: Theme.deepGreen
                endColor: Theme.accentGreen
                Text {
                    anchors.centerIn: parent
                    text: "Z"
                    color: Theme.white
                    font.pixelSize: 20
                    font.weight: 800
                }
            }
            Text {
                objectName: "aboutTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: sheet.title
                color: Theme.text
                font.pixelSize: 22
                font.weight: 800
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }

        Text {
            objectName: "aboutDescription"
            width: parent.width
            wrapMode: Text.Wrap
            text: "Быстрый и приватный VPN. Версия для Windows."
            color: Theme.mutedText
            font.pixelSize: 14
            lineHeight: 1.2
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        SheetCloseButton {
            objectName: "aboutClose"
            width: parent.width
            onTapped: sheet.frame._closeSheet()
        }
    }
}
