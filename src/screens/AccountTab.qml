import QtQuick
import Zavru

// The account tab: who this computer belongs to, balance, days left and tariff, and the
// entries to tariff change, top-up, device linking, support and the about sheet.
Item {
    id: tab
    objectName: "accountTab"
    required property AccountSession account
    required property FrameServices frame

    // A control's action, named, just before it runs on the record.
    signal actionRequested(string action)
    function run(action) {
        actionRequested(action);
        switch (action) {
        case "copy": account._copyAccountId(); break;
        case "tariff": account._showTariffDialog(); break;
        case "topUp": account._openUrl(); break;
        case "link": account._showLinkDeviceDialog(); break;
        case "help": frame._showHelpDialog(); break;
        case "about": frame._showAboutDialog(); break;
        }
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
            spacing: 14

            Text {
                height: 38
                verticalAlignment: Text.AlignVCenter
                text: "Аккаунт"
                color: Theme.text
                font.pixelSize: 22
                font.weight: 700
            }

            // Profile card.
            Rectangle {
                objectName: "profileCard"
                width: parent.width
                height: 80
                radius: 20
                color: Theme.cardSurface
                border.width: 1
                border.color: Theme.border

                GradientBox {
                    id: avatar
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 48
                    height: 48
                    radius: 24
                    startColor: Theme.deepGreen
                    endColor: Theme.accentGreen
                    Text {
                        anchors.centerIn: parent
                        text: "Z"
                        color: Theme.white
                        font.pixelSize: 22
                        font.weight: 800
                    }
                }
                Column {
                    x: avatar.x + avatar.width + 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: copyButton.x - x - 8
                    spacing: 3
                    Text {
                        text: "Zavru VPN"
                        color: Theme.text
                        font.pixelSize: 16
                        font.weight: 700
                    }
                    Text {
                        objectName: "accountIdText"
                        width: parent.width
                        elide: Text.ElideRight
                        text: ScreenTexts.shortIdText(tab.account._shortId)
                        color: Theme.mutedText
                        font.family: Theme.monoFamily
                        font.pixelSize: 13
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "ID " + text
                    }
                }
                Rectangle {
                    id: copyButton
                    objectName: "copyIdButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 38
                    height: 38
                    radius: 11
                    color: Theme.tileSurface
                    border.width: 1
                    border.color: Theme.border
                    Icon {
                        anchors.centerIn: parent
                        name: "copy"
                        size: 18
                        color: Theme.mutedText
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: tab.run("copy")
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: "Скопировать ID"
                    Accessible.onPressAction: if (enabled) tab.run("copy")
                }
            }

            // Balance card.
            Rectangle {
                objectName: "balanceCard"
                width: parent.width
                height: balanceColumn.height + 2 * 18
                radius: 20
                color: Theme.cardSurface
                border.width: 1
                border.color: Theme.border

                Column {
                    id: balanceColumn
                    x: 18
                    y: 18
                    width: parent.width - 36
                    spacing: 14

                    Row {
                        width: parent.width
                        Column {
                            width: parent.width / 2
                            spacing: 4
                            Text {
                                text: "БАЛАНС"
                                color: Theme.mutedText
                                font.pixelSize: 10
                                font.weight: 600
                                font.letterSpacing: 1.2
                            }
                            Text {
                                objectName: "balanceText"
                                text: ScreenTexts.balanceText(tab.account._balance)
                                color: Theme.text
                                font.pixelSize: 24
                                font.weight: 800
                                Accessible.role: Accessible.StaticText
                                Accessible.name: "Баланс " + text
                            }
                        }
                        Column {
                            width: parent.width / 2
                            spacing: 4
                            Text {
                                text: "ОСТАЛОСЬ ДНЕЙ"
                                color: Theme.mutedText
                                font.pixelSize: 10
                                font.weight: 600
                                font.letterSpacing: 1.2
                            }
                            Text {
                                objectName: "daysLeftText"
                                text: ScreenTexts.daysLeftText(tab.account._daysLeft) // qmllint disable type
                                color: Theme.brightGreen
                                font.pixelSize: 24
                                font.weight: 800
                                Accessible.role: Accessible.StaticText
                                Accessible.name: "Осталось дней " + text
                            }
                        }
                    }

                    Rectangle { width: parent.width; height: 1; color: Theme.border }

                    Item {
                        width: parent.width
                        height: 36

                        Rectangle {
                            id: chip
                            objectName: "tariffChip"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(chipRow.implicitWidth + 2 * 10, topUp.x - 8)
                            height: 34
                            radius: 10
                            color: Theme.withAlpha(Theme.accentGreen, 22)
                            border.width: 1
                            border.color: Theme.withAlpha(Theme.accentGreen, 45)
                            clip: true
                            Row {
                                id: chipRow
                                x: 10
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 0
                                Text {
                                    objectName: "tariffMark"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: ScreenTexts.tariffMark(tab.account._tariff)
                                    font.family: Theme.emojiFamily
                                    font.pixelSize: 13
                                }
                                Text {
                                    id: tariffText
                                    objectName: "tariffText"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: " " + ScreenTexts.tariffChipText(tab.account._tariff, tab.account._tariffPrice) // qmllint disable type
                                    color: Theme.accentGreen
                                    font.pixelSize: 13
                                    font.weight: 600
                                }
                                Icon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "expand-more"
                                    size: 18
                                    color: Theme.accentGreen
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: tab.run("tariff")
                            }
                            Accessible.role: Accessible.Button
                            Accessible.name: "Тариф " + tariffText.text.trim()
                            Accessible.onPressAction: if (enabled) tab.run("tariff")
                        }

                        GradientBox {
                            id: topUp
                            objectName: "topUpButton"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: topUpText.implicitWidth + 2 * 16
                            height: 34
                            radius: 10
                            horizontal: true
                            startColor: Theme.deepGreen
                            endColor: Theme.accentGreen
                            Text {
                                id: topUpText
                                anchors.centerIn: parent
                                text: "Пополнить"
                                color: Theme.white
                                font.pixelSize: 13
                                font.weight: 700
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: tab.run("topUp")
                            }
                            Accessible.role: Accessible.Button
                            Accessible.name: "Пополнить"
                            Accessible.onPressAction: if (enabled) tab.run("topUp")
                        }
                    }
                }
            }

            // Menu card.
            Rectangle {
                objectName: "menuCard"
                width: parent.width
                height: menu.height
                radius: 20
                color: Theme.cardSurface
                border.width: 1
                border.color: Theme.border
                Column {
                    id: menu
                    width: parent.width
                    AccountMenuItem {
                        objectName: "menuLink"
                        width: menu.width
                        icon: "link"
                        label: "Привязать устройство к аккаунту"
                        onTapped: tab.run("link")
                    }
                    AccountMenuItem {
                        objectName: "menuHelp"
                        width: menu.width
                        icon: "help"
                        label: "Поддержка"
                        onTapped: tab.run("help")
                    }
                    AccountMenuItem {
                        objectName: "menuAbout"
                        width: menu.width
                        icon: "info"
                        label: "О приложении"
                        isLast: true
                        onTapped: tab.run("about")
                    }
                }
            }
        }
    }
}
