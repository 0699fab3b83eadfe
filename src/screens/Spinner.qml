import QtQuick
import QtQuick.Shapes
import Zavru

// A small spinning progress ring; it turns only while it is shown.
Item {
    id: spinner
    property real size: 14
    property real lineWidth: 1.5
    property color color: Theme.accentGreen

    width: size
    height: size
    Accessible.role: Accessible.Indicator
    Accessible.name: "Загрузка"

    Shape {
        id: arc
        anchors.fill: parent
        ShapePath {
            strokeColor: spinner.color
            strokeWidth: spinner.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.size / 2
                centerY: spinner.size / 2
                radiusX: (spinner.size - spinner.lineWidth) / 2
                radiusY: (spinner.size - spinner.lineWidth) / 2
                startAngle: -90
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
