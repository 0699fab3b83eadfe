import QtQuick
import QtQuick.Shapes

// One bar of the statistics chart: its two top corners rounded, a vertical gradient.
Shape {
    id: bar
    property color topColor
    property color bottomColor
    readonly property real r: Math.min(4, width / 2, height)

    ShapePath {
        strokeWidth: -1
        fillGradient: LinearGradient {
            x1: 0; y1: 0; x2: 0; y2: bar.height
            GradientStop { position: 0; color: bar.topColor }
            GradientStop { position: 1; color: bar.bottomColor }
        }
        PathSvg {
            path: "M0," + bar.height + " V" + bar.r + " A" + bar.r + "," + bar.r + " 0 0 1 " + bar.r + ",0"
                + " H" + (bar.width - bar.r) + " A" + bar.r + "," + bar.r + " 0 0 1 " + bar.width + "," + bar.r
                + " V" + bar.height + " Z"
        }
    }
}
