import QtQuick
import Zavru

// The application frame: one window, dark theme, the one screen.
Window {
    id: window
    required property HomeScreenState client

    title: "Zavru VPN"
    width: 430
    height: 860
    minimumWidth: 360
    minimumHeight: 600
    visible: true
    color: Theme.screenBackground

    HomeScreen {
        anchors.fill: parent
        client: window.client
    }
}
