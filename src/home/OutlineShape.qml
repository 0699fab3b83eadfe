import QtQuick
import QtQuick.Shapes
import Zavru

// The outline of a line-drawn symbol: its 24 × 24 path filled with the even-odd rule, scaled to
// the symbol's size. A file of its own, loaded by the symbol only for the outlines it draws:
// a window that shows none of them does not load Qt Quick's shapes at all.
Shape {
    id: outline
    // The symbol that shows it, set by the symbol's loader as soon as it is made.
    property Icon icon

    width: 24
    height: 24
    scale: outline.icon ? outline.icon.size / 24 : 1
    transformOrigin: Item.TopLeft
    ShapePath {
        strokeWidth: -1
        fillColor: outline.icon ? outline.icon.color : "transparent"
        fillRule: ShapePath.OddEvenFill
        PathSvg { path: outline.icon ? outline.icon.vector : "" }
    }
}
