/*
 * Gives QML its colour arithmetic and its icon symbols. A symbol name is looked up in one constant
 * table that yields both the font family and the code point, so a view has to take iconFamily()
 * and iconGlyph() for the same name and use them together. Both make sure the bundled fonts are
 * registered before they answer. Colour blending and alpha changes are passed on to the palette
 * functions.
 */
#include "home/theme.h"

#include "platform/platform.h"

#include <QFontDatabase>
#include <QHash>
#include <cmath>

namespace {
constexpr auto kMaterial = "Material Icons";
constexpr auto kCommunity = "Material Design Icons";

struct Glyph {
    const char *family;
    char32_t code;
};

// Symbols by the names the views use. Filled and outlined variants come from two bundled
// icon fonts; where neither has an outlined form, a line-drawn glyph of the same subject serves.
const QHash<QString, Glyph> &glyphs()
{
    // Built on the first call and constant afterwards, so iterators taken from separate glyphs()
    // calls can be compared with each other.
    static const QHash<QString, Glyph> table{
        {QStringLiteral("home"), {kMaterial, 0xe88a}},
        {QStringLiteral("globe"), {kMaterial, 0xe80b}},
        {QStringLiteral("globe-outline"), {kMaterial, 0xe894}},
        {QStringLiteral("bar-chart"), {kMaterial, 0xe26b}},
        {QStringLiteral("person"), {kMaterial, 0xe7fd}},
        {QStringLiteral("person-outline"), {kMaterial, 0xe7ff}},
        {QStringLiteral("shield"), {kCommunity, 0xf498}},
        {QStringLiteral("shield-outline"), {kCommunity, 0xf499}},
        {QStringLiteral("error-outline"), {kMaterial, 0xe001}},
        {QStringLiteral("masks"), {kMaterial, 0xea66}},
        {QStringLiteral("bolt"), {kMaterial, 0xea0b}},
        {QStringLiteral("lock"), {kMaterial, 0xe897}},
        {QStringLiteral("check"), {kMaterial, 0xe5ca}},
        {QStringLiteral("check-circle"), {kMaterial, 0xe86c}},
        {QStringLiteral("arrow-down"), {kMaterial, 0xe5db}},
        {QStringLiteral("arrow-up"), {kMaterial, 0xe5d8}},
        {QStringLiteral("signal"), {kMaterial, 0xe202}},
        {QStringLiteral("refresh"), {kMaterial, 0xe5d5}},
        {QStringLiteral("copy"), {kMaterial, 0xe14d}},
        {QStringLiteral("chevron-right"), {kMaterial, 0xe5cc}},
        {QStringLiteral("expand-more"), {kMaterial, 0xe5cf}},
        {QStringLiteral("link"), {kMaterial, 0xe157}},
        {QStringLiteral("help"), {kMaterial, 0xe8fd}},
        {QStringLiteral("info"), {kMaterial, 0xe88f}},
        {QStringLiteral("mail-outline"), {kMaterial, 0xe0e1}},
        {QStringLiteral("telegram"), {kMaterial, 0xea6b}},
    };
    return table;
}
} // namespace

QColor palette::mix(QColor a, QColor b, double v)
{
    // Written as a negation because every ordered comparison with NaN is false: `v <= 0.0` would
    // let NaN through to lround().
    if (!(v > 0.0))
        v = 0.0; // also catches NaN
    if (v > 1.0)
        v = 1.0;
    // Rounds to the nearest step: from 0 to 255 at v = 0.5 gives 127.5, hence 128. With v held to
    // 0..1 the result stays between x and y, so it is a valid channel value.
    auto lerp = [v](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * v)); };
    return QColor(lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()),
                  lerp(a.alpha(), b.alpha()));
}

Theme::Theme(QObject *parent) : QObject(parent) {}

QString Theme::emojiFamily()
{
    return platform::emojiFontFamily();
}

QString Theme::monoFamily()
{
    return platform::monospaceFontFamily();
}

QColor Theme::withAlpha(const QColor &colour, int alpha)
{
    return QColor::fromRgba(palette::withAlpha(colour.rgba(), alpha));
}

QColor Theme::mix(const QColor &a, const QColor &b, double v)
{
    return palette::mix(a, b, v);
}

QString Theme::iconFamily(const QString &name)
{
    loadFonts();
    const auto it = glyphs().constFind(name);
    // An unknown name gives an empty family, matching the empty glyph from iconGlyph().
    return it == glyphs().cend() ? QString() : QString::fromLatin1(it->family);
}

QStringList Theme::iconNames()
{
    // The order is unspecified, as the names are the keys of a QHash.
    return glyphs().keys();
}

QString Theme::iconGlyph(const QString &name)
{
    loadFonts();
    const auto it = glyphs().constFind(name);
    if (it == glyphs().cend())
        return {};
    const char32_t code = it->code;
    // The length is passed because a single code has no terminator. fromUcs4() does the conversion
    // to UTF-16, so a code above 0xFFFF would work in the table too.
    return QString::fromUcs4(&code, 1);
}

void Theme::loadFonts()
{
    static bool loaded = false;
    if (loaded)
        return;
    // Set before the fonts are added, so registration is tried once per process, whatever its
    // outcome.
    loaded = true;
    QFontDatabase::addApplicationFont(QStringLiteral(":/qt/qml/Zavru/assets/fonts/MaterialIcons-Regular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/qt/qml/Zavru/assets/fonts/materialdesignicons-webfont.ttf"));
}
