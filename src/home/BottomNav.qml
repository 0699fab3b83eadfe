import QtQuick
import Zavru

// The navigation bar: four items of equal width.
Rectangle {
    id: nav
    objectName: "bottomNav"
    required property FrameServices frame

    color: Theme.navigationBackground
    implicitHeight: row.implicitHeight + 8 + 12

    Rectangle {
        objectName: "bottomNavLine"
        width: parent.width
        height: 1
        color: Theme.border
    }

    Row {
        id: row
        x: 8
        y: 8
        width: nav.width - 16

        NavItem { index: 0; selectedIcon: "home"; icon: "home-outline"; label: "Главная"; frame: nav.frame; width: row.width / 4 }
        NavItem { index: 1; selectedIcon: "globe"; icon: "globe-outline"; label: "Серверы"; frame: nav.frame; width: row.width / 4 }
        NavItem { index: 2; selectedIcon: "bar-chart"; icon: "bar-chart"; label: "Статистика"; frame: nav.frame; width: row.width / 4 }
        NavItem { index: 3; selectedIcon: "person"; icon: "person-outline"; label: "Аккаунт"; frame: nav.frame; width: row.width / 4 }
    }
}
