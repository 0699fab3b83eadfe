import QtQuick
import QtQuick.Shapes

// A rounded box filled with a linear gradient along its diagonal, from the top-left corner
// (startColor) to the bottom-right corner (endColor); horizontal when `horizontal` is set.
Item {
    id: box
    property real radius: 0
    property color startColor
    property color endColor
    property bool horizontal: false

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: box.width
                y2: box.horizontal ? 0 : box.height
                GradientStop { position: 0; color: box.startColor }
                GradientStop { position: 1; color: box.endColor }
            }
            PathSvg {
                path: {
                    const w = box.width, h = box.height;
                    const r = Math.max(0, Math.min(box.radius, w / 2, h / 2));
                    return "M" + r + ",0 H" + (w - r) + " A" + r + "," + r + " 0 0 1 " + w + "," + r
                        + " V" + (h - r) + " A" + r + "," + r + " 0 0 1 " + (w - r) + "," + h
                        + " H" + r + " A" + r + "," + r + " 0 0 1 0," + (h - r)
                        + " V" + r + " A" + r + "," + r + " 0 0 1 " + r + ",0 Z";
                }
            }
        }
    }
}
