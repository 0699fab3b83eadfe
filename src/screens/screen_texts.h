#pragma once

#include <QColor>
#include <QRgb>
#include <QString>
#include <optional>

/// The texts and colours of the tabs that involve a decision, as plain functions of the
/// record's fields. The views bind to them through the ScreenTexts singleton.
namespace screens {

/// Latency grade of the servers tab; its bounds are 80 and 150 ms.
enum class PingGrade { Unmeasured, Excellent, Good, High };

inline constexpr qint64 kGoodFromMs = 80;
inline constexpr qint64 kHighFromMs = 150;
/// The statistics tab shows a latency below this in bright green.
inline constexpr qint64 kStatsFastBelowMs = 100;

/// Server card: "-- мс" while disconnected, "... мс" before the first result, else "42 мс".
QString latencyReadout(bool connected, std::optional<qint64> pingMs);

PingGrade pingGrade(std::optional<qint64> pingMs);
/// Colour of the signal symbol, the figure and (at alpha 180) the unit.
QRgb gradeColor(PingGrade grade);
QString gradeText(PingGrade grade);
/// Muted text while unmeasured, otherwise the grade colour at alpha 180.
QRgb gradeTextColor(PingGrade grade);
/// The large figure: the milliseconds, or "--".
QString pingFigure(std::optional<qint64> pingMs);

/// A rate of the speed strip: `_formatSpeed` for a positive value, else "-- Б/с" (NaN too).
QString rateText(double bytesPerSecond);

/// A session total: "--" below 1 byte; otherwise whole bytes in " Б" below 1024, " КБ" with one
/// decimal below 1 MiB, " МБ" with two below 1 GiB and " ГБ" with two from 1 GiB up.
QString sessionTotalText(qint64 bytes);
/// The statistics clock: the session time while connected, "--:--:--" otherwise.
QString sessionClockText(bool connected, const QString &sessionTime);
/// The statistics latency: "--" or "42 мс".
QString statsPingText(std::optional<qint64> pingMs);
/// Bright green below 100 ms, muted text when absent or 100 and more.
QRgb statsPingColor(std::optional<qint64> pingMs);

/// Gradient of one fixed bar of the chart, top and bottom colours, by its value h.
struct BarGradient {
    QRgb top;
    QRgb bottom;
};
BarGradient barGradient(int h);

/// "12.50 ₽": two decimals, halves away from zero (99.999 gives "100.00 ₽").
QString balanceText(double balance);
/// "25 дн."
QString daysLeftText(qint64 days);
/// The tariff's mark from the tariff table: "🟣", "🔵", or "🟢" for any other key.
QString tariffMark(const QString &tariff);
/// The tariff's name from the tariff table: "Premium", "Standard", or "Lite" for any other key.
QString tariffName(const QString &tariff);
/// The chip's text after the mark and its space: "Premium — 12 ₽/сут".
QString tariffChipText(const QString &tariff, qint64 price);
/// The profile card's id line: "#100002", or "..." without a short id.
QString shortIdText(std::optional<qint64> shortId);

} // namespace screens
