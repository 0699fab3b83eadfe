import QtQuick
import Zavru

// The transient notice at the bottom of the screen; the record shows and hides it.
Item {
    id: notice
    objectName: "notice"
    required property FrameServices frame
    height: box.height + 16 + 12
    visible: opacity > 0
    opacity: frame.noticeVisible ? 1 : 0
    Behavior on opacity { enabled: notice.Seen.seen; NumberAnimation { duration: 150 } }

    Rectangle {
        id: box
        x: 12
        y: 0
        width: notice.width - 24
        height: label.implicitHeight + 28
        radius: 10
        color: "#FF1F3A2E"
        border.color: Theme.border

        Text {
            id: label
            objectName: "noticeText"
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            width: parent.width - 32
            wrapMode: Text.Wrap
            text: notice.frame.noticeText
            color: Theme.text
            font.pixelSize: 14
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
}
