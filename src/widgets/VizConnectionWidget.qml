import QtQuick
import Zavru

// The connect button: the disconnected picture, the connected picture cross-faded over it by
// the fade controller, and behind them a glow and the radar rings while connected. Only the
// pictures take taps. The fade controller is the record's connect controller, the one clock of
// the connected look: the record drives it, the button only reads it. The radar controller
// lives as long as the button; a change of anything but isConnected leaves it alone.
Item {
    id: button
    objectName: "vizConnection"

    property bool isConnected: false
    // False while the tap handler is absent (a connection attempt runs): taps do nothing.
    property bool tappable: true
    // A tap on one of the pictures.
    signal toggle()
    // The opaque colour that lies alone under the button's own box and below it, where the items
    // after it lie over the rings, if the page has one ("transparent" otherwise). At full
    // strength the rings draw themselves over it there, as one opaque layer that nothing under
    // it is painted for on each frame; above the box (the status pill, an error banner) they stay
    // clear.
    property color backdrop: "transparent"

    // The record's connect controller (0 disconnected, 1 connected).
    required property AnimationController fadeController
    // One cycle of the rings, in milliseconds (the record's timings).
    required property int radarCycle
    readonly property alias radarController: radar
    property bool _ready: false
    property bool _lastConnected: false

    implicitHeight: 170
    height: 170

    readonly property real _fade: fadeController.value
    // At full strength the layers are drawn together: the glow and the background into the
    // rings' frames, the disconnected picture into the connected one. While they fade, each
    // shows on its own at its own opacity.
    readonly property bool _together: _fade >= 1

    AnimationController { id: radar; duration: button.radarCycle }

    // While nobody can see the window (not exposed, minimized, hidden to the tray, the session
    // locked) the rings stand still where they are, and turn on from there when it is seen
    // again: each tick would cost a frame that nobody looks at.
    readonly property bool onScreen: Seen.seen
    function _turnRings() {
        if (isConnected && onScreen)
            radar.repeat();
        else
            radar.stop();
    }

    Component.onCompleted: {
        _lastConnected = isConnected;
        radar.value = 0;
        _turnRings();
        _ready = true;
    }
    onIsConnectedChanged: {
        if (!_ready || isConnected === _lastConnected)
            return;
        _lastConnected = isConnected;
        _turnRings();
    }
    onOnScreenChanged: if (_ready) _turnRings()
    Component.onDestruction: radar.stop()

    // 1. Glow (see ConnectGlow.qml). It is made from the tap that starts a connection, in the
    // background while the connection is under way; should it not be ready when the button
    // starts to fade in (or the button starts connected), it is completed there and then. A
    // disconnected button holds none of it, nor Qt Quick's shapes.
    Loader {
        id: glowLayer
        objectName: "vizGlow"
        anchors.centerIn: parent
        width: 136
        height: 136
        active: button._fade > 0 || button.isConnected || !button.tappable
        asynchronous: button._fade === 0 && !button.isConnected
        opacity: button._fade
        // At full strength the rings draw the glow under themselves (below).
        visible: opacity > 0 && !button._together
        source: "ConnectGlow.qml"
    }

    // 2. Rings, measured on the 170 × 170 canvas. The largest rings reach beyond it, so the
    // layer is as large as they need (its implicit size, fitted to the rings of the moment:
    // all it covers is drawn again on every frame), centred on the pictures; it takes no room
    // in the layout and no taps. The painter and its canvas exist only while the layer
    // shows: a disconnected button holds none of it.
    Loader {
        id: ringsLayer
        objectName: "vizRingsLayer"
        anchors.centerIn: parent
        active: button._fade > 0
        opacity: button._fade
        // The phase follows the ring controller from C++, with no binding to evaluate on each
        // frame. The file's id (radar) from inside the component: Qt 6.4's qmllint does not
        // follow it there.
        sourceComponent: Component {
            RadarPainter {
                objectName: "vizRings"
                canvasSize: Qt.size(170, 170)
                fitRings: true
                phaseSource: radar // qmllint disable unqualified
                // At full strength the glow lies under the rings with the opacity they have:
                // drawn into their frames, it is not blended again under each of them. While
                // the layers fade, each shows at its own opacity, as the glow's layer.
                glowDiameter: button._together ? glowLayer.width : 0 // qmllint disable unqualified
                backdrop: button._together ? button.backdrop : "transparent" // qmllint disable unqualified
                // The button's top edge, in the layer centred on it.
                backdropTop: (height - button.height) / 2 // qmllint disable unqualified
            }
        }
    }

    // 3 and 4. The pictures, 170 high, as wide as their proportions say.
    Item {
        id: pictures
        objectName: "vizPictures"
        anchors.centerIn: parent
        height: 170
        width: off.sourceSize.height > 0 ? 170 * off.sourceSize.width / off.sourceSize.height : 170

        AssetPicture {
            id: off
            objectName: "vizDisconnectedPicture"
            anchors.fill: parent
            source: ":/qt/qml/Zavru/assets/images/disconnected.png"
            // Under the connected picture at full opacity it is drawn into that one (below).
            visible: !button._together
        }
        AssetPicture {
            objectName: "vizConnectedPicture"
            anchors.fill: parent
            source: ":/qt/qml/Zavru/assets/images/connected.png"
            opacity: button._fade
            visible: opacity > 0
            // At full opacity it covers the disconnected picture, which still shows through
            // where it is translucent: one picture of both, blended once a frame where the
            // rings repaint, instead of two.
            underlay: button._together ? off.source : ""
        }
        MouseArea {
            objectName: "vizTapArea"
            anchors.fill: parent
            enabled: button.tappable
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: button.toggle()
        }

        Accessible.role: Accessible.Button
        Accessible.name: button.isConnected ? "Отключить VPN" : "Подключить VPN"
        Accessible.onPressAction: if (enabled && button.tappable) button.toggle()
    }
}
