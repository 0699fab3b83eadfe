import QtQuick
import QtQuick.Shapes
import Zavru

// A symbol by name: a glyph of the bundled icon fonts (see Theme::iconGlyph), or one of the
// few line-drawn symbols below that the fonts lack.
Item {
    id: icon
    property string name
    property real size: 24
    property color color: Theme.text

    // 24 × 24 outlines, filled with the even-odd rule.
    readonly property var vectors: ({
        "home-outline": "M12 5.69l5 4.5V18h-2v-6H9v6H7v-7.81l5-4.5M12 3L2 12h3v8h6v-6h2v6h6v-8h3L12 3z"
    })
    readonly property string vector: vectors[name] || ""

    width: size
    height: size
    Accessible.ignored: true

    Text {
        anchors.fill: parent
        visible: icon.vector === ""
        text: Theme.iconGlyph(icon.name)
        font.family: Theme.iconFamily(icon.name)
        font.pixelSize: icon.size
        color: icon.color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    // The outline's shape is made only for the symbols that are drawn: most are glyphs. The
    // root (icon) from inside the component: Qt 6.4's qmllint does not follow it there.
    Loader {
        active: icon.vector !== ""
        sourceComponent: Component {
            Shape {
                width: 24
                height: 24
                scale: icon.size / 24 // qmllint disable unqualified
                transformOrigin: Item.TopLeft
                ShapePath {
                    strokeWidth: -1
                    fillColor: icon.color // qmllint disable unqualified
                    fillRule: ShapePath.OddEvenFill
                    PathSvg { path: icon.vector } // qmllint disable unqualified
                }
            }
        }
    }
}
