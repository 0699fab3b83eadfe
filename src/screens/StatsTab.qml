import QtQuick
import Zavru

// The statistics tab: the session clock, the session totals and latency, and a fixed chart.
Item {
    id: tab
    objectName: "statsTab"
    required property HomeScreenState client
    readonly property real v: client._connectCtrl.value

    // The session's figures as shown: while nobody can see the window, the clock's ticks and
    // the meter's samples reach no QML; they catch up the moment the window is seen.
    property string _shownSessionTime
    property real _shownRx
    property real _shownTx
    function _showSessionTime() {
        _shownSessionTime = client.clock._sessionTime;
    }
    function _showTotals() {
        // qint64 properties: Qt 6.4's qmllint has no type for them.
        _shownRx = client.traffic._sessionRx; // qmllint disable type
        _shownTx = client.traffic._sessionTx; // qmllint disable type
    }
    Component.onCompleted: {
        _showSessionTime();
        _showTotals();
    }
    Seen.onSeenChanged: {
        if (Seen.seen) {
            _showSessionTime();
            _showTotals();
        }
    }
    Connections {
        target: tab.client.clock
        enabled: tab.Seen.seen
        function on_SessionSecondsChanged() { tab._showSessionTime(); }
    }
    Connections {
        target: tab.client.traffic
        enabled: tab.Seen.seen
        function on_SessionRxChanged() { tab._showTotals(); }
        function on_SessionTxChanged() { tab._showTotals(); }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height + 20
        boundsBehavior: Flickable.DragAndOvershootBounds
        clip: true

        Column {
            id: column
            x: 20
            y: 12
            width: flick.width - 40
            spacing: 16

            Text {
                height: 38
                verticalAlignment: Text.AlignVCenter
                text: "Статистика"
                color: Theme.text
                font.pixelSize: 22
                font.weight: 700
            }

            Rectangle {
                id: card
                objectName: "statsCard"
                width: parent.width
                height: cardColumn.height + 2 * 20
                radius: 20
                color: Theme.cardSurface
                border.width: 1
                border.color: Theme.border

                Column {
                    id: cardColumn
                    x: 16
                    y: 20
                    width: card.width - 32
                    spacing: 0

                    Text {
                        objectName: "sessionClock"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: ScreenTexts.sessionClockText(tab.client.tunnel._connected, tab._shownSessionTime)
                        color: Theme.mix(Theme.mutedText, Theme.accentGreen, tab.v)
                        font.family: Theme.monoFamily
                        font.pixelSize: 38
                        font.weight: 700
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Время сессии " + text
                    }
                    Item { width: 1; height: 4 }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "ВРЕМЯ СЕССИИ"
                        color: Theme.mutedText
                        font.pixelSize: 10
                        font.letterSpacing: 1.5
                    }
                    Item { width: 1; height: 20 }

                    Row {
                        id: figures
                        width: parent.width
                        readonly property real blockWidth: (width - 2) / 3
                        StatBlock {
                            name: "rx"
                            width: figures.blockWidth
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "↓"
                            value: ScreenTexts.sessionTotalText(tab._shownRx)
                            caption: "Скачано"
                            valueColor: Theme.brightGreen
                        }
                        Rectangle { width: 1; height: 40; color: Theme.border; anchors.verticalCenter: parent.verticalCenter }
                        StatBlock {
                            name: "tx"
                            width: figures.blockWidth
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "↑"
                            value: ScreenTexts.sessionTotalText(tab._shownTx)
                            caption: "Отдано"
                            valueColor: Theme.accentGreen
                        }
                        Rectangle { width: 1; height: 40; color: Theme.border; anchors.verticalCenter: parent.verticalCenter }
                        StatBlock {
                            name: "ping"
                            width: figures.blockWidth
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "⚡"
                            emoji: true
                            value: ScreenTexts.statsPingText(tab.client.latency._pingMs)
                            caption: "Ping"
                            valueColor: ScreenTexts.statsPingColor(tab.client.latency._pingMs)
                        }
                    }

                    Item { width: 1; height: 22 }

                    // The fixed chart: seven bars on one base line.
                    Item {
                        width: parent.width
                        height: 50
                        Row {
                            objectName: "barChart"
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.bottom: parent.bottom
                            Repeater {
                                model: [35, 52, 42, 68, 58, 82, 100]
                                delegate: Item {
                                    id: bar
                                    required property int modelData
                                    required property int index
                                    width: 30
                                    height: 50
                                    ChartBar {
                                        objectName: "chartBar" + bar.index
                                        x: 3
                                        anchors.bottom: parent.bottom
                                        width: 24
                                        height: bar.modelData * 0.5
                                        topColor: ScreenTexts.barTopColor(bar.modelData)
                                        bottomColor: ScreenTexts.barBottomColor(bar.modelData)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
