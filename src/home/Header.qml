import QtQuick
import Zavru

// The product's badge and name; it never changes with the state.
Item {
    objectName: "header"
    implicitHeight: 12 + 32 + 4

    Row {
        x: 16
        y: 12
        spacing: 8

        GradientBox {
            objectName: "headerBadge"
            width: 32
            height: 32
            radius: 9
            startColor: Theme.deepGreen
            endColor: Theme.accentGreen

            Text {
                anchors.centerIn: parent
                text: "Z"
                color: Theme.white
                font.pixelSize: 16
                font.weight: 800
            }
        }

        Text {
            objectName: "headerTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "Zavru VPN"
            color: Theme.text
            font.pixelSize: 17
            font.weight: 700
            font.letterSpacing: 0.3
        }
    }
}
