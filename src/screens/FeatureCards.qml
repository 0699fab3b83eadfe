import QtQuick
import Zavru

// The three fixed feature cards, of equal width, 20 in from both edges, 8 apart.
Item {
    id: cards
    objectName: "featureCards"
    property real v: 0
    readonly property real cardWidth: (width - 40 - 2 * 8) / 3
    height: row.height

    Row {
        id: row
        x: 20
        spacing: 8
        FeatureCard { width: cards.cardWidth; v: cards.v; icon: "masks"; title: "Без логов"; subtitle: "Не храним историю" }
        FeatureCard { width: cards.cardWidth; v: cards.v; icon: "bolt"; title: "Скорость"; subtitle: "Быстрые сервера" }
        FeatureCard { width: cards.cardWidth; v: cards.v; icon: "lock"; title: "Шифрование"; subtitle: "VLESS + TLS" }
    }
}
