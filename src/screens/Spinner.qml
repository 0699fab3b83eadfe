import QtQuick
import Zavru

// A small spinning progress ring; it turns only while it is shown in a window that somebody can
// see (exposed, neither minimized nor hidden). The ring is painted once and turned by the scene
// graph.
Item {
    id: spinner
    property real size: 14
    property real lineWidth: 1.5
    property color color: Theme.accentGreen

    width: size
    height: size
    // Read on the item: an animator is no item, and has no window of its own.
    readonly property bool onScreen: Seen.seen
    Accessible.role: Accessible.Indicator
    Accessible.name: "Загрузка"

    ArcPainter {
        id: arc
        anchors.fill: parent
        lineWidth: spinner.lineWidth
        color: spinner.color
        sweep: 270
        RotationAnimator on rotation {
            objectName: "spinnerTurn"
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible && spinner.onScreen
        }
    }
}
