import QtQuick
import Zavru

// The servers tab: the one server as the selected entry, its latency in large figures with a
// grade, and a refresh control that starts a measurement (disabled while one runs).
Item {
    id: tab
    objectName: "serversTab"
    required property LatencyProbe latency
    readonly property bool measuring: latency._pingMeasuring
    readonly property var pingMs: latency._pingMs

    // A tap of the refresh control, just before it reaches _measurePing.
    signal measureRequested()
    function requestMeasure() {
        measureRequested();
        latency._measurePing();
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

            Item {
                width: parent.width
                height: 38
                Text {
                    objectName: "serversTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Серверы"
                    color: Theme.text
                    font.pixelSize: 22
                    font.weight: 700
                }
                Rectangle {
                    id: refresh
                    objectName: "refreshControl"
                    anchors.right: parent.right
                    width: 38
                    height: 38
                    radius: 11
                    color: Theme.tileSurface
                    border.width: 1
                    border.color: tab.measuring ? Theme.withAlpha(Theme.accentGreen, 80) : Theme.border

                    Icon {
                        objectName: "refreshIcon"
                        anchors.centerIn: parent
                        visible: !tab.measuring
                        name: "refresh"
                        size: 18
                        color: Theme.mutedText
                    }
                    Spinner {
                        objectName: "refreshSpinner"
                        anchors.centerIn: parent
                        visible: tab.measuring
                        size: 16
                        lineWidth: 1.5
                    }
                    MouseArea {
                        objectName: "refreshTapArea"
                        anchors.fill: parent
                        enabled: !tab.measuring
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: tab.requestMeasure()
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: "Измерить пинг"
                    Accessible.onPressAction: if (enabled && !tab.measuring) tab.requestMeasure()
                }
            }

            Rectangle {
                id: card
                objectName: "selectedServerCard"
                width: parent.width
                height: cardColumn.height + 2 * 18
                radius: 20
                color: Theme.withAlpha(Theme.accentGreen, 12)
                border.width: 1
                border.color: Theme.withAlpha(Theme.accentGreen, 70)

                Column {
                    id: cardColumn
                    x: 18
                    y: 18
                    width: card.width - 36
                    spacing: 0

                    Item {
                        width: parent.width
                        height: 48
                        Rectangle {
                            id: flagTile
                            width: 48
                            height: 48
                            radius: 13
                            color: Theme.tileSurface
                            border.width: 1
                            border.color: Theme.border
                            Text {
                                objectName: "serversFlag"
                                anchors.centerIn: parent
                                text: "🇫🇷"
                                font.family: Theme.emojiFamily
                                font.pixelSize: 26
                            }
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 48 + 12
                            width: parent.width - x - 28 - 8
                            spacing: 2
                            Text {
                                text: "Франция"
                                color: Theme.text
                                font.pixelSize: 16
                                font.weight: 700
                            }
                            Text {
                                text: "Париж, сервер"
                                color: Theme.mutedText
                                font.pixelSize: 12
                            }
                        }
                        Rectangle {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 28
                            height: 28
                            radius: 14
                            color: Theme.withAlpha(Theme.accentGreen, 30)
                            Icon {
                                anchors.centerIn: parent
                                name: "check"
                                size: 16
                                color: Theme.accentGreen
                            }
                        }
                    }

                    Item { width: 1; height: 14 }
                    Rectangle { width: parent.width; height: 1; color: Theme.border }
                    Item { width: 1; height: 14 }

                    // Latency row, centred.
                    Item {
                        width: parent.width
                        height: 40
                        Row {
                            id: latencyRow
                            objectName: "latencyRow"
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8

                            Icon {
                                objectName: "gradeIcon"
                                anchors.verticalCenter: parent.verticalCenter
                                name: "signal"
                                size: 20
                                color: ScreenTexts.gradeColor(tab.pingMs)
                            }
                            Row {
                                visible: tab.measuring
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 8
                                Spinner {
                                    objectName: "measureSpinner"
                                    anchors.verticalCenter: parent.verticalCenter
                                    size: 14
                                    lineWidth: 1.5
                                }
                                Text {
                                    objectName: "measuringText"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Измерение..."
                                    color: Theme.mutedText
                                    font.pixelSize: 14
                                }
                            }
                            Row {
                                visible: !tab.measuring
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                Text {
                                    id: figure
                                    objectName: "pingFigure"
                                    text: ScreenTexts.pingFigure(tab.pingMs)
                                    color: ScreenTexts.gradeColor(tab.pingMs)
                                    font.family: Theme.monoFamily
                                    font.pixelSize: 28
                                    font.weight: 800
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text + " мс"
                                }
                                Text {
                                    objectName: "pingUnit"
                                    anchors.baseline: figure.baseline
                                    text: "мс"
                                    color: Theme.withAlpha(ScreenTexts.gradeColor(tab.pingMs), 180)
                                    font.pixelSize: 14
                                    font.weight: 500
                                }
                            }
                        }
                    }

                    Item { width: 1; height: 10 }
                    Text {
                        objectName: "gradeText"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: ScreenTexts.gradeText(tab.pingMs)
                        color: ScreenTexts.gradeTextColor(tab.pingMs)
                        font.pixelSize: 12
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Item { width: 1; height: 4 }
                    Text {
                        objectName: "pingNote"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Обновляется каждые 10 секунд при подключении"
                        color: Theme.dim
                        font.pixelSize: 10
                    }
                }
            }
        }
    }
}
