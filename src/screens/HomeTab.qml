import QtQuick
import Zavru

// The home tab: status pill, error banner, the connect button, the status area with its three
// layers, the server card and the feature cards. Every control routes its tap to _toggleConnect;
// nothing reacts while a connection attempt runs.
Item {
    id: tab
    objectName: "homeTab"
    required property HomeScreenState client

    readonly property bool connected: client.tunnel._connected
    readonly property bool connecting: client.tunnel._connecting
    readonly property real v: client._connectCtrl.value
    readonly property bool hasError: client.tunnel._errorText !== undefined && client.tunnel._errorText !== null

    // The session time as shown: while nobody can see the window, the clock's tick reaches no
    // QML at all (its text is neither made nor laid out again every second); it catches up the
    // moment the window is seen.
    property string _shownSessionTime
    function _showSessionTime() {
        _shownSessionTime = client.clock._sessionTime;
    }
    Component.onCompleted: _showSessionTime()
    Seen.onSeenChanged: if (Seen.seen) _showSessionTime()
    Connections {
        target: tab.client.clock
        enabled: tab.Seen.seen
        function on_SessionSecondsChanged() { tab._showSessionTime(); }
    }

    // A tap of a connect control, just before it reaches _toggleConnect.
    signal toggleRequested()
    function requestToggle() {
        toggleRequested();
        client.tunnel._toggleConnect();
    }

    Flickable {
        id: flick
        objectName: "homeScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height + 10
        boundsBehavior: Flickable.DragAndOvershootBounds
        clip: true

        Column {
            id: column
            width: flick.width
            spacing: 0

            Item { width: 1; height: 4 }

            // Status pill.
            Rectangle {
                id: pill
                objectName: "statusPill"
                anchors.horizontalCenter: parent.horizontalCenter
                width: pillRow.implicitWidth + 2 * 14
                height: 32
                radius: 20
                color: Theme.mix(Theme.withAlpha(Theme.white, 8), Theme.withAlpha(Theme.brightGreen, 25), tab.v)
                border.width: 1
                border.color: Theme.mix(Theme.border, Theme.withAlpha(Theme.brightGreen, 80), tab.v)
                // Unseen (a connection made from the tray while the window is hidden) the
                // colours change at once.
                Behavior on color { enabled: pill.Seen.seen; ColorAnimation { duration: 300; easing.type: Easing.Linear } }
                Behavior on border.color { enabled: pill.Seen.seen; ColorAnimation { duration: 300; easing.type: Easing.Linear } }

                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 7

                    Spinner {
                        objectName: "pillSpinner"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: tab.connecting
                        size: 8
                        lineWidth: 1.5
                    }
                    Icon {
                        objectName: "pillShield"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !tab.connecting
                        name: tab.connected ? "shield" : "shield-outline"
                        size: 15
                        color: Theme.mix(Theme.mutedText, Theme.brightGreen, tab.v)
                    }
                    Text {
                        objectName: "pillText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.connecting ? "Подключение..." : (tab.connected ? "Защищено" : "Не защищено")
                        color: tab.connecting ? Theme.accentGreen : Theme.mix(Theme.mutedText, Theme.brightGreen, tab.v)
                        font.pixelSize: 13
                        font.weight: 600
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            // Error banner, made only while there is an error. (Qt 6.4's qmllint does not follow
            // the file's ids into a loader's component: the "unqualified" lines below.)
            Loader {
                width: column.width
                active: tab.hasError
                visible: active
                sourceComponent: Component { Item {
                height: banner.height + 12
                Rectangle {
                    id: banner
                    objectName: "errorBanner"
                    x: 20
                    y: 12
                    width: parent.width - 40
                    height: bannerText.implicitHeight + 2 * 11
                    radius: 12
                    color: Theme.withAlpha(Theme.errorRed, 20)
                    border.width: 1
                    border.color: Theme.withAlpha(Theme.errorRed, 60)

                    Icon {
                        objectName: "errorMark"
                        x: 12
                        y: 11
                        name: "error-outline"
                        size: 18
                        color: Theme.errorRed
                    }
                    Text {
                        id: bannerText
                        objectName: "errorText"
                        x: 12 + 18 + 8
                        y: 11
                        width: banner.width - x - 12
                        wrapMode: Text.Wrap
                        text: tab.hasError ? tab.client.tunnel._errorText : "" // qmllint disable unqualified
                        color: Theme.errorRed
                        font.pixelSize: 13
                        lineHeight: 1.15
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                }
            } }
            }

            VizConnectionWidget {
                objectName: "connectButton"
                width: column.width
                isConnected: tab.connected
                tappable: !tab.connecting
                fadeController: tab.client._connectCtrl
                radarCycle: tab.client.radarCycleMs
                // Under the button and the status area lies the screen's background alone.
                backdrop: Theme.screenBackground
                onToggle: tab.requestToggle()
            }

            // Status area: three layers on top of each other; the one whose condition holds
            // is shown and takes taps, the others are transparent (hidden) and let taps through.
            Item {
                objectName: "statusArea"
                width: column.width
                height: 76

                Item {
                    id: disconnectedLayer
                    objectName: "disconnectedLayer"
                    readonly property bool active: !tab.connected && !tab.connecting
                    anchors.fill: parent
                    opacity: active ? 1 : 0
                    enabled: active
                    visible: active // a transparent layer is out of the accessibility tree too

                    Text {
                        objectName: "disconnectedText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 0
                        text: "ОТКЛЮЧЕНО"
                        color: Theme.mutedText
                        font.pixelSize: 13
                        font.weight: 700
                        font.letterSpacing: 2
                    }

                    Item {
                        id: connectPill
                        objectName: "connectPill"
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 28
                        width: 188
                        height: 42

                        // A soft green shadow under the pill.
                        Rectangle {
                            x: -3; y: 3
                            width: parent.width + 6; height: parent.height + 3
                            radius: height / 2
                            color: Theme.withAlpha(Theme.accentGreen, 28)
                        }
                        Rectangle {
                            x: 1; y: 5
                            width: parent.width - 2; height: parent.height
                            radius: height / 2
                            color: Theme.withAlpha(Theme.accentGreen, 40)
                        }
                        GradientBox {
                            anchors.fill: parent
                            radius: height / 2
                            horizontal: true
                            startColor: Theme.deepGreen
                            endColor: Theme.paleGreen
                        }
                        Text {
                            objectName: "connectPillText"
                            anchors.centerIn: parent
                            text: "ПОДКЛЮЧИТЬ"
                            color: Theme.white
                            font.pixelSize: 14
                            font.weight: 800
                            font.letterSpacing: 1.2
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: tab.requestToggle()
                        }
                        Accessible.role: Accessible.Button
                        Accessible.name: "ПОДКЛЮЧИТЬ"
                        Accessible.onPressAction: if (enabled && disconnectedLayer.active) tab.requestToggle()
                    }
                }

                // Made on the tap that starts a connection, so that the connected look does not
                // wait for it; a disconnected tab holds none of it.
                Loader {
                    id: connectedLayer
                    objectName: "connectedLayer"
                    readonly property bool shown: tab.connected && !tab.connecting
                    anchors.fill: parent
                    active: tab.connected || tab.connecting
                    opacity: shown ? 1 : 0
                    enabled: shown
                    visible: shown // a transparent layer is out of the accessibility tree too
                    sourceComponent: Component { Item {
                    Text {
                        objectName: "connectedText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 0
                        text: "ПОДКЛЮЧЕНО"
                        color: Theme.text
                        font.pixelSize: 13
                        font.weight: 700
                        font.letterSpacing: 2
                    }

                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 30
                        spacing: 12

                        Text {
                            objectName: "sessionTimeText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab._shownSessionTime // qmllint disable unqualified
                            color: Theme.text
                            font.family: Theme.monoFamily
                            font.pixelSize: 16
                            font.weight: 600
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        Rectangle {
                            id: chip
                            objectName: "disconnectChip"
                            width: chipRow.implicitWidth + 2 * 12
                            height: 32
                            radius: 10
                            color: Theme.tileSurface
                            border.width: 1
                            border.color: Theme.border

                            Row {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: 5
                                Icon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "bolt"
                                    size: 15
                                    color: Theme.mutedText
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Отключить"
                                    color: Theme.text
                                    font.pixelSize: 13
                                    font.weight: 600
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: tab.connected // qmllint disable unqualified
                                cursorShape: Qt.PointingHandCursor
                                onClicked: tab.requestToggle() // qmllint disable unqualified
                            }
                            Accessible.role: Accessible.Button
                            Accessible.name: "Отключить"
                            Accessible.onPressAction: if (enabled && connectedLayer.shown) tab.requestToggle() // qmllint disable unqualified
                        }
                    }
                    } }
                }

                Loader {
                    objectName: "connectingLayer"
                    anchors.fill: parent
                    active: tab.connecting
                    opacity: tab.connecting ? 1 : 0
                    visible: tab.connecting

                    sourceComponent: Component { Item {
                        Text {
                            objectName: "connectingText"
                            anchors.centerIn: parent
                            text: "Подключение..."
                            color: Theme.accentGreen
                            font.pixelSize: 13
                            font.weight: 700
                        }
                    } }
                }
            }

            ServerCard {
                anchors.horizontalCenter: parent.horizontalCenter
                width: column.width - 40
                connectCtrl: tab.client._connectCtrl
                tunnel: tab.client.tunnel
                latency: tab.client.latency
                traffic: tab.client.traffic
            }

            Item { width: 1; height: 6 }

            FeatureCards {
                width: column.width
                v: tab.v
            }

            Item { width: 1; height: 10 }
        }
    }
}
