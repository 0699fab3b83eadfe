import QtQuick
import Zavru

// The current server: fixed name and flag, the latency readout, the live rates while
// connected (the strip grows and shrinks over 400 ms) and the dotted map strip. No taps.
Rectangle {
    id: card
    objectName: "serverCard"
    required property AnimationController connectCtrl
    required property TunnelController tunnel
    required property LatencyProbe latency
    required property TrafficMeter traffic
    readonly property real v: connectCtrl.value
    readonly property bool connected: tunnel._connected
    readonly property real inner: width - 2 * 16

    // One rate of the speed strip: the left (index 0) or the right half of the tile.
    component RateTile: Item {
        id: tile
        required property int index
        required property string icon
        required property string label
        required property color colour
        required property string name
        required property TrafficMeter traffic
        // The rate as shown: while nobody can see the window the samples reach no QML; the
        // rate catches up the moment the window is seen.
        property real rate
        function showRate() {
            rate = index === 0 ? traffic._downSpeed : traffic._upSpeed;
        }
        Component.onCompleted: showRate()
        Seen.onSeenChanged: if (Seen.seen) showRate()
        Connections {
            target: tile.traffic
            enabled: tile.Seen.seen
            function on_DownSpeedChanged() { tile.showRate(); }
            function on_UpSpeedChanged() { tile.showRate(); }
        }
        x: tile.index * tile.parent.width / 2
        width: tile.parent.width / 2
        height: tile.parent.height

        Rectangle {
            id: badge
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 30
            radius: 9
            color: Theme.withAlpha(tile.colour, 20)
            Icon {
                anchors.centerIn: parent
                name: tile.icon
                size: 18
                color: tile.colour
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            x: badge.x + badge.width + 10
            width: parent.width - x - 8
            spacing: 2
            Text {
                text: tile.label
                color: Theme.mutedText
                font.pixelSize: 11
            }
            Text {
                objectName: tile.name
                width: parent.width
                elide: Text.ElideRight
                text: ScreenTexts.rateText(tile.rate)
                color: tile.colour
                font.family: Theme.monoFamily
                font.pixelSize: 13
                font.weight: 700
                Accessible.role: Accessible.StaticText
                Accessible.name: tile.label + " " + text
            }
        }
    }

    height: content.height + 2 * 16
    radius: 20
    color: Theme.cardSurface
    border.width: 1
    border.color: Theme.border

    Column {
        id: content
        x: 16
        y: 16
        width: card.inner
        spacing: 0

        Text {
            objectName: "serverHeading"
            text: "ТЕКУЩИЙ СЕРВЕР"
            color: Theme.accentGreen
            font.pixelSize: 11
            font.weight: 700
            font.letterSpacing: 1.2
        }

        Item { width: 1; height: 12 }

        Item {
            width: parent.width
            height: 44

            Rectangle {
                id: flagTile
                objectName: "serverFlagTile"
                anchors.verticalCenter: parent.verticalCenter
                width: 44
                height: 44
                radius: 12
                color: Theme.tileSurface
                border.width: 1
                border.color: Theme.border
                Text {
                    objectName: "serverFlag"
                    anchors.centerIn: parent
                    text: "🇫🇷"
                    font.family: Theme.emojiFamily
                    font.pixelSize: 22
                }
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                x: flagTile.width + 12
                width: parent.width - x - readout.width - 8
                spacing: 2
                Text {
                    objectName: "serverCountry"
                    text: "Франция"
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: 700
                }
                Text {
                    objectName: "serverSubtitle"
                    width: parent.width
                    elide: Text.ElideRight
                    text: card.connected ? "Париж — под защитой" : "Париж, сервер"
                    color: Theme.mutedText
                    font.pixelSize: 12
                }
            }

            Row {
                id: readout
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                Icon {
                    objectName: "latencyIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "signal"
                    size: 16
                    color: Theme.mix(Theme.mutedText, Theme.brightGreen, card.v)
                }
                Text {
                    objectName: "latencyText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: ScreenTexts.latencyReadout(card.connected, card.latency._pingMs)
                    color: Theme.mix(Theme.mutedText, Theme.brightGreen, card.v)
                    font.family: Theme.monoFamily
                    font.pixelSize: 13
                    font.weight: 600
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Задержка " + text
                }
            }
        }

        // The speed strip: present only while connected; its height animates.
        Item {
            id: strip
            objectName: "speedStrip"
            width: parent.width
            height: card.connected ? 10 + speedTile.height : 0
            clip: true
            visible: height > 0
            Behavior on height { enabled: strip.Seen.seen; NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }

            Rectangle {
                id: speedTile
                y: 10
                width: parent.width
                height: 60
                radius: 12
                color: Theme.tileSurface
                border.width: 1
                border.color: Theme.border

                // The two rates exist only while the strip shows: a disconnected card holds none
                // of their texts.
                Loader {
                    anchors.fill: parent
                    active: strip.visible
                    sourceComponent: Item {
                        RateTile {
                            index: 0
                            icon: "arrow-down"
                            label: "Скачивание"
                            colour: Theme.brightGreen
                            name: "downRate"
                            // The root (card) from inside the component: Qt 6.4's qmllint does not follow it there.
                            traffic: card.traffic // qmllint disable unqualified
                        }
                        RateTile {
                            index: 1
                            icon: "arrow-up"
                            label: "Отдача"
                            colour: Theme.accentGreen
                            name: "upRate"
                            traffic: card.traffic // qmllint disable unqualified
                        }
                    }
                }

                Rectangle {
                    objectName: "speedRule"
                    x: parent.width / 2
                    y: 12
                    width: 1
                    height: parent.height - 24
                    color: Theme.border
                }
            }
        }

        Item { width: 1; height: 8 }

        Rectangle {
            width: parent.width
            height: 44
            radius: 10
            color: Theme.withAlpha(Theme.screenBackground, 140)
            WorldMapPainter {
                objectName: "mapStrip"
                anchors.fill: parent
                cornerRadius: 10
                progress: card.v
            }
        }
    }
}
