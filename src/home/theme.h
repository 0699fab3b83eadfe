#pragma once

#include "core/palette.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// The palette and the font choices, for QML: `Theme.accentGreen`, `Theme.withAlpha(c, 25)`.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor screenBackground READ screenBackground CONSTANT)
    Q_PROPERTY(QColor navigationBackground READ navigationBackground CONSTANT)
    Q_PROPERTY(QColor cardSurface READ cardSurface CONSTANT)
    Q_PROPERTY(QColor tileSurface READ tileSurface CONSTANT)
    Q_PROPERTY(QColor dim READ dim CONSTANT)
    Q_PROPERTY(QColor border READ border CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor mutedText READ mutedText CONSTANT)
    Q_PROPERTY(QColor accentGreen READ accentGreen CONSTANT)
    Q_PROPERTY(QColor brightGreen READ brightGreen CONSTANT)
    Q_PROPERTY(QColor deepGreen READ deepGreen CONSTANT)
    Q_PROPERTY(QColor paleGreen READ paleGreen CONSTANT)
    Q_PROPERTY(QColor radarGreen READ radarGreen CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor errorRed READ errorRed CONSTANT)
    Q_PROPERTY(QColor white READ white CONSTANT)

    Q_PROPERTY(QString emojiFamily READ emojiFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)

public:
    explicit Theme(QObject *parent = nullptr);

    static QColor screenBackground() { return QColor::fromRgba(palette::screenBackground); }
    static QColor navigationBackground() { return QColor::fromRgba(palette::navigationBackground); }
    static QColor cardSurface() { return QColor::fromRgba(palette::cardSurface); }
    static QColor tileSurface() { return QColor::fromRgba(palette::tileSurface); }
    static QColor dim() { return QColor::fromRgba(palette::dim); }
    static QColor border() { return QColor::fromRgba(palette::border); }
    static QColor text() { return QColor::fromRgba(palette::text); }
    static QColor mutedText() { return QColor::fromRgba(palette::mutedText); }
    static QColor accentGreen() { return QColor::fromRgba(palette::accentGreen); }
    static QColor brightGreen() { return QColor::fromRgba(palette::brightGreen); }
    static QColor deepGreen() { return QColor::fromRgba(palette::deepGreen); }
    static QColor paleGreen() { return QColor::fromRgba(palette::paleGreen); }
    static QColor radarGreen() { return QColor::fromRgba(palette::radarGreen); }
    static QColor amber() { return QColor::fromRgba(palette::amber); }
    static QColor errorRed() { return QColor::fromRgba(palette::errorRed); }
    static QColor white() { return QColor::fromRgba(palette::white); }

    /// Colour family for emoji texts ("Segoe UI Emoji" on Windows).
    static QString emojiFamily();
    /// Monospace family.
    static QString monoFamily();

    /// `colour` with its alpha byte replaced by `alpha` (0..255).
    Q_INVOKABLE static QColor withAlpha(const QColor &colour, int alpha);
    /// Linear blend, channel by channel: `a` at v = 0, `b` at v = 1.
    Q_INVOKABLE static QColor mix(const QColor &a, const QColor &b, double v);

    /// Font family of the named symbol ("home", "home-outline", "globe", ... see theme.cpp).
    /// This and iconGlyph() load the bundled fonts on first use when nothing has yet.
    Q_INVOKABLE static QString iconFamily(const QString &name);
    /// The glyph of the named symbol; empty for an unknown name.
    Q_INVOKABLE static QString iconGlyph(const QString &name);

    /// The names of all symbols (of the bundled fonts; the line-drawn ones are the views' own).
    static QStringList iconNames();

    /// Loads the bundled symbol fonts once. The client calls it before its views load, so that
    /// no text is laid out before them; otherwise the first call of iconFamily or iconGlyph does.
    static void loadFonts();
};
