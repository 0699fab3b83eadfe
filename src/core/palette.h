#pragma once

#include <QColor>
#include <QRgb>

/// The client's colour palette, 0xAARRGGBB, by role. QML reads it through the Theme singleton.
namespace palette {
inline constexpr QRgb screenBackground = 0xFF050F0B;
inline constexpr QRgb navigationBackground = 0xFF02100B;
inline constexpr QRgb cardSurface = 0xFF0F1F18;
inline constexpr QRgb tileSurface = 0xFF13241D;
inline constexpr QRgb dim = 0xFF1E332A;
inline constexpr QRgb border = 0xFF20362C;
inline constexpr QRgb text = 0xFFE8EDF8;
inline constexpr QRgb mutedText = 0xFF7A9488;
inline constexpr QRgb accentGreen = 0xFF22C55E;
inline constexpr QRgb brightGreen = 0xFF4ADE80;
inline constexpr QRgb deepGreen = 0xFF15803D;
inline constexpr QRgb paleGreen = 0xFF86EFAC;
inline constexpr QRgb radarGreen = 0xFF3DDC97;
inline constexpr QRgb amber = 0xFFFBBF24;
inline constexpr QRgb errorRed = 0xFFFF5252;
inline constexpr QRgb white = 0xFFFFFFFF;

/// The colour with its alpha byte replaced by `alpha` (0..255).
constexpr QRgb withAlpha(QRgb colour, int alpha)
{
    const auto a = static_cast<QRgb>(alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha));
    return (colour & 0x00FFFFFFu) | (a << 24);
}

/// Linear blend of a and b by v (0 gives a, 1 gives b), channel by channel, alpha included.
QColor mix(QColor a, QColor b, double v);
} // namespace palette
