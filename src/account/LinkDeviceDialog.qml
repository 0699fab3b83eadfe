import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zavru

// The link sheet: the owner's numeric account id, typed and sent. Its own state (text, busy,
// error) is the LinkDeviceModel handed in as `model`.
Item {
    id: sheet
    objectName: "linkDeviceSheet"
    required property FrameServices frame
    property var model
    // The dialog's accessible name.
    readonly property string title: "Привязать устройство"

    readonly property bool busy: model ? model.busy : false
    // Clear of the on-screen keyboard.
    readonly property real bottomMargin: Qt.inputMethod.keyboardRectangle.height + 40 // qmllint disable type

    implicitHeight: content.implicitHeight + bottomMargin

    Column {
        id: content
        x: 24
        width: parent.width - 48
        spacing: 0

        Rectangle {
            objectName: "linkDragHandle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 4
            radius: 2
            color: Theme.dim
        }
        Item { width: 1; height: 20 }

        Text {
            objectName: "linkTitle"
            text: sheet.title
            color: Theme.text
            font.pixelSize: 20
            font.weight: 700
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 8 }

        Text {
            objectName: "linkExplanation"
            width: parent.width
            wrapMode: Text.Wrap
            text: "Введите ID аккаунта, к которому хотите привязать этот компьютер (его можно найти в профиле владельца аккаунта)."
            color: Theme.mutedText
            font.pixelSize: 13
            lineHeight: 1.3
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 20 }

        TextField {
            id: field
            objectName: "linkInput"
            width: parent.width
            placeholderText: "#100002"
            placeholderTextColor: Theme.mutedText
            text: sheet.model ? sheet.model.text : ""
            onTextEdited: if (sheet.model) sheet.model.text = text
            color: Theme.text
            font.family: Theme.monoFamily
            font.pixelSize: 16
            inputMethodHints: Qt.ImhPreferNumbers
            selectByMouse: true
            focus: true
            Material.accent: Theme.accentGreen
            onAccepted: if (sheet.model && !sheet.busy) sheet.model.submit()
            Accessible.role: Accessible.EditableText
            Accessible.name: "ID аккаунта"
        }

        Text {
            objectName: "linkError"
            visible: sheet.model ? sheet.model.hasError : false
            width: parent.width
            topPadding: 6
            wrapMode: Text.Wrap
            text: sheet.model ? sheet.model.errorText : ""
            color: Theme.errorRed
            font.pixelSize: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        Item { width: 1; height: 20 }

        Rectangle {
            id: button
            objectName: "linkButton"
            width: parent.width
            height: 48
            radius: 12
            color: tap.pressed && !sheet.busy ? Theme.deepGreen : Theme.accentGreen

            Text {
                objectName: "linkButtonText"
                anchors.centerIn: parent
                visible: !sheet.busy
                text: "Привязать"
                color: Theme.white
                font.pixelSize: 15
                font.weight: 600
            }
            BusyIndicator {
                objectName: "linkBusy"
                anchors.centerIn: parent
                visible: sheet.busy
                running: sheet.busy && Seen.seen
                width: 24
                height: 24
                Material.accent: Theme.white
            }
            MouseArea {
                id: tap
                anchors.fill: parent
                enabled: !sheet.busy
                cursorShape: Qt.PointingHandCursor
                onClicked: sheet.model.submit()
            }
            Accessible.role: Accessible.Button
            Accessible.name: "Привязать"
            Accessible.onPressAction: if (!sheet.busy) sheet.model.submit()
        }
    }
}
