#pragma once

#include <QString>

namespace monitoring {
/// Display text of a byte rate: below 1024 in "Б/с" with no decimals, below 1048576 in "КБ/с"
/// with one, above in "МБ/с" with two; fixed point, "." as separator, halves away from zero.
QString _formatSpeed(double bytesPerSecond);
} // namespace monitoring

/// `value` in fixed point with `decimals` decimals, "." as separator, no grouping, a value
/// exactly halfway between two results going to the one farther from zero.
QString formatFixedHalfAwayFromZero(double value, int decimals);
