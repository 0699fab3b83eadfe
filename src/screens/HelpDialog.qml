import QtQuick
import Zavru

// The help sheet: the support contacts of this deployment, shown as plain texts, and "Закрыть".
Item {
    id: sheet
    objectName: "helpSheet"
    required property FrameServices frame
    property var model
    // The dialog's accessible name.
    readonly property string title: "Поддержка"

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

        Text {
            objectName: "helpTitle"
            text: sheet.title
            color: Theme.text
            font.pixelSize: 22
            font.weight: 800
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Column {
            spacing: 12
            ContactRow { objectName: "contactEmail"; icon: "mail-outline"; text: sheet.frame.supportEmail }
            ContactRow { objectName: "contactTelegram"; icon: "telegram"; text: sheet.frame.supportHandle }
            ContactRow { objectName: "contactSite"; icon: "globe"; text: sheet.frame.siteHost }
        }

        SheetCloseButton {
            objectName: "helpClose"
            width: parent.width
            onTapped: sheet.frame._closeSheet()
        }
    }
}
