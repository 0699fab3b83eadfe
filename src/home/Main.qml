import QtQuick
import Zavru

// The application frame: one window, dark theme, the one screen. Designed at 430 × 860; the
// program cuts the first size to the screen's free area before it shows the window (see
// window_fit.h), and every tab scrolls above the navigation.
Window {
    id: window
    required property HomeScreenState client

    title: "Zavru VPN"
    width: 430
    height: 860
    minimumWidth: 360
    minimumHeight: 600
    color: Theme.screenBackground

    // A fade of the connected look that would run while nobody can see the window (hidden to
    // the tray, not exposed, minimized, the session locked) jumps to its end: its ticks would
    // each cost a frame for nobody.
    readonly property bool seen: Seen.seen
    function _settleFade() {
        if (!seen)
            client._connectCtrl.finish();
    }
    onSeenChanged: _settleFade()
    Connections {
        target: window.client._connectCtrl
        function onRunningChanged() { window._settleFade(); }
    }

    HomeScreen {
        anchors.fill: parent
        client: window.client
    }
}
