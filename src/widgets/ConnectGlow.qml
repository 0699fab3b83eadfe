import QtQuick
import QtQuick.Shapes
import Zavru

// The connect button's glow: radar green at half opacity in the centre, gone at 75 % of the
// radius. A file of its own, loaded by the button only around a connection: a disconnected
// window does not load Qt Quick's shapes for it.
Shape {
    width: 136
    height: 136
    // Drawn once into a layer: the rings repaint the area under it on every frame, and
    // the software renderer would otherwise fill this gradient path again each time.
    layer.enabled: true
    ShapePath {
        strokeWidth: -1
        fillGradient: RadialGradient {
            centerX: 68; centerY: 68; centerRadius: 68
            focalX: 68; focalY: 68; focalRadius: 0
            GradientStop { position: 0.0; color: Theme.withAlpha(Theme.radarGreen, 128) }
            GradientStop { position: 0.75; color: Theme.withAlpha(Theme.radarGreen, 0) }
            GradientStop { position: 1.0; color: Theme.withAlpha(Theme.radarGreen, 0) }
        }
        PathAngleArc { centerX: 68; centerY: 68; radiusX: 68; radiusY: 68; startAngle: 0; sweepAngle: 360 }
    }
}
