import QtQuick
import Zavru

// One contact of the help sheet: the icon in accent green, a gap, the text. Only shown:
// a tap does nothing and the text is no link.
Row {
    id: row
    property string icon
    property string text
    spacing: 12

    Icon {
        anchors.verticalCenter: parent.verticalCenter
        name: row.icon
        size: 20
        color: Theme.accentGreen
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: row.text
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 14
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
