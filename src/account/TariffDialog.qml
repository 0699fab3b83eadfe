import QtQuick
import Zavru

// The tariff sheet: one card per tariff. The current tariff's card is marked and inert; a tap
// on another closes the sheet and changes the tariff.
Item {
    id: sheet
    objectName: "tariffSheet"
    required property FrameServices frame
    property var model
    // The dialog's accessible name.
    readonly property string title: "Выберите тариф"

    implicitHeight: content.implicitHeight + 16

    Column {
        id: content
        x: 20
        width: parent.width - 40
        spacing: 0

        Rectangle {
            objectName: "tariffDragHandle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 4
            radius: 2
            color: Theme.dim
        }
        Item { width: 1; height: 20 }

        Text {
            objectName: "tariffTitle"
            text: sheet.title
            color: Theme.text
            font.pixelSize: 20
            font.weight: 700
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 16 }

        Column {
            width: parent.width
            spacing: 10

            Repeater {
                model: sheet.model ? sheet.model.rows : []

                Rectangle {
                    id: card
                    required property var modelData
                    readonly property bool selected: modelData.selected
                    objectName: "tariffCard_" + modelData.id
                    width: parent.width
                    height: 68
                    radius: 14
                    color: card.selected ? Theme.withAlpha(Theme.accentGreen, 20) : Theme.tileSurface
                    border.color: card.selected ? Theme.accentGreen : Theme.border
                    border.width: 1

                    Text {
                        id: mark
                        anchors.verticalCenter: parent.verticalCenter
                        x: 16
                        text: card.modelData.emoji
                        font.family: Theme.emojiFamily
                        font.pixelSize: 24
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: mark.right
                        anchors.leftMargin: 14
                        anchors.right: endMark.left
                        anchors.rightMargin: 8
                        spacing: 3
                        Text {
                            objectName: "tariffName_" + card.modelData.id
                            text: card.modelData.name
                            color: Theme.text
                            font.pixelSize: 16
                            font.weight: 600
                        }
                        Text {
                            objectName: "tariffLine_" + card.modelData.id
                            text: card.modelData.line
                            color: Theme.mutedText
                            font.pixelSize: 13
                        }
                    }
                    Icon {
                        id: endMark
                        objectName: "tariffEnd_" + card.modelData.id
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        name: card.selected ? "check-circle" : "chevron-right"
                        size: 22
                        color: card.selected ? Theme.accentGreen : Theme.mutedText
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: !card.selected
                        cursorShape: card.selected ? Qt.ArrowCursor : Qt.PointingHandCursor
                        // The root (sheet) from inside the delegate: Qt 6.4's qmllint does not follow it there.
                        onClicked: sheet.model.choose(card.modelData.id) // qmllint disable unqualified
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: card.modelData.name + ", " + card.modelData.line
                    Accessible.checkable: true
                    Accessible.checked: card.selected
                    Accessible.onPressAction: if (!card.selected) sheet.model.choose(card.modelData.id) // qmllint disable unqualified
                }
            }
        }
    }
}
