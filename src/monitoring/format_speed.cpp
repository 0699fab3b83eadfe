/*
 * Turns a byte rate into display text, picking the unit first and rounding afterwards.
 */
#include "monitoring/format_speed.h"

#include <cmath>

namespace {
constexpr double kKibi = 1024.0;
constexpr double kMebi = 1048576.0;
} // namespace

QString formatFixedHalfAwayFromZero(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // std::round rounds halves away from zero; the formatting below then has nothing left to round.
    const double rounded = std::round(value * scale) / scale;
    // Negative zero compares equal to 0.0 and is replaced, so -0.4 without decimals prints "0",
    // not "-0".
    return QString::number(rounded == 0.0 ? 0.0 : rounded, 'f', decimals);
}

QString monitoring::_formatSpeed(double bytesPerSecond)
{
    if (bytesPerSecond < kKibi)
        return formatFixedHalfAwayFromZero(bytesPerSecond, 0) + QStringLiteral(" Б/с");
    // Example: 1536 is 1.5 in this unit.
    if (bytesPerSecond < kMebi)
        return formatFixedHalfAwayFromZero(bytesPerSecond / kKibi, 1) + QStringLiteral(" КБ/с");
    return formatFixedHalfAwayFromZero(bytesPerSecond / kMebi, 2) + QStringLiteral(" МБ/с");
}
