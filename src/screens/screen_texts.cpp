/*
 * Turns plain values such as a latency, a byte count or a tariff key into the Russian texts and
 * the colours shown on the tabs. The functions keep no state. A latency goes through pingGrade()
 * first, and its grade then selects text and colour, so the bounds are tested in one place; the
 * statistics tab has a bound of its own. Absent values become dashes, dots or a prompt.
 */
#include "screens/screen_texts.h"

#include "account/tariffs.h"
#include "core/palette.h"
#include "monitoring/format_speed.h"

#include <cmath>

namespace screens {
namespace {
constexpr double kKibi = 1024.0;
constexpr double kMebi = 1024.0 * 1024.0;
constexpr double kGibi = 1024.0 * 1024.0 * 1024.0;
constexpr int kGradeTextAlpha = 180;
} // namespace

QString latencyReadout(bool connected, std::optional<qint64> pingMs)
{
    // The connection is tested first, so a latency left from an earlier session is not shown while
    // disconnected.
    if (!connected)
        return QStringLiteral("-- мс");
    if (!pingMs)
        return QStringLiteral("... мс");
    return QString::number(*pingMs) + QStringLiteral(" мс");
}

PingGrade pingGrade(std::optional<qint64> pingMs)
{
    if (!pingMs)
        return PingGrade::Unmeasured;
    // Each bound belongs to the slower grade: 79 is Excellent, 80 and 149 are Good, 150 is High.
    if (*pingMs < kGoodFromMs)
        return PingGrade::Excellent;
    if (*pingMs < kHighFromMs)
        return PingGrade::Good;
    return PingGrade::High;
}

QRgb gradeColor(PingGrade grade)
{
    switch (grade) {
    case PingGrade::Excellent:
        return palette::brightGreen;
    case PingGrade::Good:
        return palette::amber;
    // Both share the muted colour; gradeText() and gradeTextColor() tell them apart.
    case PingGrade::Unmeasured:
    case PingGrade::High:
        break;
    }
    return palette::mutedText;
}

QString gradeText(PingGrade grade)
{
    switch (grade) {
    case PingGrade::Excellent:
        return QStringLiteral("Отличное соединение");
    case PingGrade::Good:
        return QStringLiteral("Хорошее соединение");
    case PingGrade::High:
        return QStringLiteral("Высокая задержка");
    case PingGrade::Unmeasured:
        break;
    }
    return QStringLiteral("Нажмите, чтобы измерить пинг");
}

QRgb gradeTextColor(PingGrade grade)
{
    // Unmeasured keeps the muted colour as it is, while High gets the same colour at alpha 180.
    if (grade == PingGrade::Unmeasured)
        return palette::mutedText;
    return palette::withAlpha(gradeColor(grade), kGradeTextAlpha);
}

QString pingFigure(std::optional<qint64> pingMs)
{
    return pingMs ? QString::number(*pingMs) : QStringLiteral("--");
}

QString rateText(double bytesPerSecond)
{
    if (!(bytesPerSecond > 0.0)) // NaN fails the comparison too
        return QStringLiteral("-- Б/с");
    return monitoring::_formatSpeed(bytesPerSecond);
}

QString sessionTotalText(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("--");
    // The unit is chosen before rounding: 1536 bytes give "1.5 КБ", and 1048575 bytes, still below
    // 1 MiB, give "1024.0 КБ".
    const auto b = static_cast<double>(bytes);
    if (b < kKibi)
        return formatFixedHalfAwayFromZero(b, 0) + QStringLiteral(" Б");
    if (b < kMebi)
        return formatFixedHalfAwayFromZero(b / kKibi, 1) + QStringLiteral(" КБ");
    if (b < kGibi)
        return formatFixedHalfAwayFromZero(b / kMebi, 2) + QStringLiteral(" МБ");
    return formatFixedHalfAwayFromZero(b / kGibi, 2) + QStringLiteral(" ГБ");
}

QString sessionClockText(bool connected, const QString &sessionTime)
{
    return connected ? sessionTime : QStringLiteral("--:--:--");
}

QString statsPingText(std::optional<qint64> pingMs)
{
    return pingMs ? QString::number(*pingMs) + QStringLiteral(" мс") : QStringLiteral("--");
}

QRgb statsPingColor(std::optional<qint64> pingMs)
{
    // && binds tighter than ?:, so an absent latency is never dereferenced and falls to the muted
    // colour.
    return pingMs && *pingMs < kStatsFastBelowMs ? palette::brightGreen : palette::mutedText;
}

// From 100 up a bar is opaque green, from 61 to 99 translucent, and up to 60 it is dim with no
// gradient.
BarGradient barGradient(int h)
{
    constexpr int kFull = 100;
    constexpr int kLitFrom = 61;
    if (h >= kFull)
        return {palette::accentGreen, palette::deepGreen};
    if (h >= kLitFrom)
        return {palette::withAlpha(palette::accentGreen, 150), palette::withAlpha(palette::accentGreen, 80)};
    return {palette::dim, palette::dim};
}

QString balanceText(double balance)
{
    return formatFixedHalfAwayFromZero(balance, 2) + QStringLiteral(" ₽");
}

// The number is not clamped: 0 gives "0 дн.".
QString daysLeftText(qint64 days)
{
    return QString::number(days) + QStringLiteral(" дн.");
}

QString tariffMark(const QString &tariff)
{
    return tariffOrDefault(tariff).emoji;
}

QString tariffName(const QString &tariff)
{
    return tariffOrDefault(tariff).name;
}

QString tariffChipText(const QString &tariff, qint64 price)
{
    // The price is a whole number, printed without decimals, unlike the balance.
    return tariffName(tariff) + QStringLiteral(" — ") + QString::number(price) + QStringLiteral(" ₽/сут");
}

QString shortIdText(std::optional<qint64> shortId)
{
    return shortId ? QStringLiteral("#") + QString::number(*shortId) : QStringLiteral("...");
}

} // namespace screens
