import QtQuick
import Zavru

// One row of the account menu: icon tile, label, chevron; a divider below unless it is last.
Item {
    id: row
    property string icon
    property string label
    property bool isLast: false
    signal tapped()

    height: 58

    Rectangle {
        id: tile
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 34
        height: 34
        radius: 10
        color: Theme.tileSurface
        border.width: 1
        border.color: Theme.border
        Icon {
            anchors.centerIn: parent
            name: row.icon
            size: 18
            color: Theme.accentGreen
        }
    }
    Text {
        x: tile.x + tile.width + 12
        anchors.verticalCenter: parent.verticalCenter
        width: chevron.x - x - 8
        elide: Text.ElideRight
        text: row.label
        color: Theme.text
        font.pixelSize: 14
        font.weight: 500
    }
    Icon {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron-right"
        size: 20
        color: Theme.mutedText
    }
    Rectangle {
        objectName: "menuDivider"
        visible: !row.isLast
        x: 14
        anchors.bottom: parent.bottom
        width: parent.width - 28
        height: 1
        color: Theme.border
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.tapped()
    }
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) row.tapped()
}
