import QtQuick
import Zavru

// A symbol by name: a glyph of the bundled icon fonts (see Theme::iconGlyph), or one of the
// few line-drawn symbols below that the fonts lack. The symbol is the glyph's own text item,
// with nothing around it: the window holds over a dozen of them, and the scene graph visits
// every item on every frame that anything moves.
Text {
    id: icon
    property string name
    property real size: 24

    // 24 × 24 outlines, filled with the even-odd rule.
    readonly property var vectors: ({
        "home-outline": "M12 5.69l5 4.5V18h-2v-6H9v6H7v-7.81l5-4.5M12 3L2 12h3v8h6v-6h2v6h6v-8h3L12 3z"
    })
    readonly property string vector: vectors[name] || ""

    width: size
    height: size
    Accessible.ignored: true

    text: vector === "" ? Theme.iconGlyph(name) : ""
    font.family: Theme.iconFamily(name)
    font.pixelSize: size
    color: Theme.text
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter

    // The outline's shape is made only while a drawn symbol shows: most are glyphs. It is
    // made from its file, so that Qt Quick's shapes are loaded only once an outline shows; its
    // type is not named here, which would load them with this file.
    property Item _outline: null
    function _showOutline() {
        if (vector !== "" && _outline === null) {
            _outline = Qt.createComponent("OutlineShape.qml").createObject(icon, { "icon": icon });
        } else if (vector === "" && _outline !== null) {
            _outline.destroy();
            _outline = null;
        }
    }
    onVectorChanged: _showOutline()
    Component.onCompleted: _showOutline()
}
