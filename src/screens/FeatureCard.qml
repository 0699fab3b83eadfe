import QtQuick
import Zavru

// One feature card: icon badge and check mark (tinted by the connected look), title, subtitle.
Rectangle {
    id: card
    objectName: "featureCard"
    property real v: 0
    property string icon
    property string title
    property string subtitle

    height: 12 + 28 + 10 + titleText.height + 3 + 28 + 12
    radius: 16
    color: Theme.cardSurface
    border.width: 1
    border.color: Theme.border

    Rectangle {
        x: 12
        y: 12
        width: 28
        height: 28
        radius: 8
        color: Theme.withAlpha(Theme.accentGreen, 30)
        Icon {
            anchors.centerIn: parent
            name: card.icon
            size: 16
            color: Theme.accentGreen
        }
    }

    Icon {
        objectName: "featureCheck"
        anchors.right: parent.right
        anchors.rightMargin: 10
        y: 14
        name: "check-circle"
        size: 18
        color: Theme.mix(Theme.dim, Theme.brightGreen, card.v)
    }

    Text {
        id: titleText
        objectName: "featureTitle"
        x: 12
        y: 12 + 28 + 10
        width: card.width - 24
        elide: Text.ElideRight
        text: card.title
        color: Theme.text
        font.pixelSize: 13
        font.weight: 700
    }

    Text {
        objectName: "featureSubtitle"
        x: 12
        y: titleText.y + titleText.height + 3
        width: card.width - 24
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        text: card.subtitle
        color: Theme.mutedText
        font.pixelSize: 10
        lineHeight: 1.1
    }
}
