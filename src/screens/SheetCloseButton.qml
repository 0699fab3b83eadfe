import QtQuick
import Zavru

// The information sheets' full-width "Закрыть" button.
Rectangle {
    id: button
    signal tapped()
    height: 48
    radius: 14
    color: Theme.tileSurface
    border.width: 1
    border.color: Theme.border

    Text {
        anchors.centerIn: parent
        text: "Закрыть"
        color: Theme.text
        font.pixelSize: 15
        font.weight: 600
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.tapped()
    }
    Accessible.role: Accessible.Button
    Accessible.name: "Закрыть"
    Accessible.onPressAction: button.tapped()
}
