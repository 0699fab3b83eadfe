import QtQuick
import Zavru

// One figure of the statistics row: symbol, value (bold monospace, in its colour), caption.
Item {
    id: block
    property string symbol
    property bool emoji: false
    property string value
    property string caption
    property color valueColor: Theme.text
    property string name

    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: 0
        Text {
            // A fixed line, so that an emoji symbol with its own font metrics keeps the row level.
            anchors.horizontalCenter: parent.horizontalCenter
            height: 20
            verticalAlignment: Text.AlignVCenter
            text: block.symbol
            color: Theme.text
            font.family: block.emoji ? Theme.emojiFamily : Qt.application.font.family // qmllint disable type
            font.pixelSize: 16
        }
        Item { width: 1; height: 4 }
        Text {
            objectName: block.name + "Value"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, column.width)
            elide: Text.ElideRight
            text: block.value
            color: block.valueColor
            font.family: Theme.monoFamily
            font.pixelSize: 13
            font.weight: 700
            Accessible.role: Accessible.StaticText
            Accessible.name: block.caption + " " + text
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: block.caption
            color: Theme.mutedText
            font.pixelSize: 10
        }
    }
}
