import QtQuick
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

    // The outline's shape is made only for the symbols that are drawn: most are glyphs. It is
    // loaded by file, so that Qt Quick's shapes are loaded only once an outline shows.
    Loader {
        active: icon.vector !== ""
        source: "OutlineShape.qml"
        // Its type is not named here: that would load Qt Quick's shapes with this file.
        onLoaded: item.icon = icon
    }
}
