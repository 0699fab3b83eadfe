import QtQuick
import Zavru

// A rounded box filled with a linear gradient along its diagonal, from the top-left corner
// (startColor) to the bottom-right corner (endColor); horizontal when `horizontal` is set.
// Drawn by the client (not QtQuick.Shapes), so the first frame's header needs no extra module.
Item {
    id: box
    property real radius: 0
    property color startColor
    property color endColor
    property bool horizontal: false

    GradientPainter {
        anchors.fill: parent
        radius: box.radius
        startColor: box.startColor
        endColor: box.endColor
        horizontal: box.horizontal
    }
}
