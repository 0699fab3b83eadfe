import QtQuick
import Zavru

// One navigation item; a tap anywhere in its quarter selects its tab.
Item {
    id: item
    objectName: "navItem" + index
    required property FrameServices frame
    required property int index
    required property string selectedIcon
    required property string icon
    required property string label
    // A qint64 property: Qt 6.4's qmllint has no type for it.
    readonly property bool selected: frame._tabIndex === index // qmllint disable type

    implicitHeight: column.implicitHeight

    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: selected
    Accessible.onPressAction: if (enabled) item.frame._selectTab(item.index)

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 3

        Rectangle {
            objectName: "navBox" + item.index
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22 + 2 * 16
            height: 22 + 2 * 6
            radius: 12
            color: item.selected ? Theme.withAlpha(Theme.accentGreen, 25) : "transparent"
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.Linear } }

            Icon {
                objectName: "navIcon" + item.index
                anchors.centerIn: parent
                name: item.selected ? item.selectedIcon : item.icon
                size: 22
                color: item.selected ? Theme.accentGreen : Theme.mutedText
            }
        }

        Text {
            objectName: "navLabel" + item.index
            anchors.horizontalCenter: parent.horizontalCenter
            text: item.label
            font.pixelSize: 10
            font.weight: item.selected ? 600 : 400
            color: item.selected ? Theme.accentGreen : Theme.mutedText
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: item.frame._selectTab(item.index)
    }
}
