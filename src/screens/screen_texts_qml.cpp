/*
 * Adapts the functions of the screens namespace to types that QML can pass and show. Optional
 * numbers come in as QVariant and go through optionalInt(), packed colours go out as QColor, and
 * the remaining arguments pass straight through. Decisions about bounds and wording stay in
 * screens.
 */
#include "screens/screen_texts_qml.h"

#include "screens/screen_texts.h"

namespace {
// Null is tested before converting, because a null variant of a number type could convert to 0,
// which would be graded as an excellent latency. A value that is no number, such as "abc", also
// counts as absent.
std::optional<qint64> optionalInt(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}
} // namespace

ScreenTexts::ScreenTexts(QObject *parent) : QObject(parent) {}

QString ScreenTexts::latencyReadout(bool connected, const QVariant &pingMs)
{
    return screens::latencyReadout(connected, optionalInt(pingMs));
}

QColor ScreenTexts::gradeColor(const QVariant &pingMs)
{
    return QColor::fromRgba(screens::gradeColor(screens::pingGrade(optionalInt(pingMs))));
}

QString ScreenTexts::gradeText(const QVariant &pingMs)
{
    return screens::gradeText(screens::pingGrade(optionalInt(pingMs)));
}

QColor ScreenTexts::gradeTextColor(const QVariant &pingMs)
{
    // fromRgba() keeps the alpha of 180; the QColor constructor that takes a QRgb would make the
    // colour opaque.
    return QColor::fromRgba(screens::gradeTextColor(screens::pingGrade(optionalInt(pingMs))));
}

QString ScreenTexts::pingFigure(const QVariant &pingMs)
{
    return screens::pingFigure(optionalInt(pingMs));
}

QString ScreenTexts::rateText(double bytesPerSecond)
{
    return screens::rateText(bytesPerSecond);
}

QString ScreenTexts::sessionTotalText(qint64 bytes)
{
    return screens::sessionTotalText(bytes);
}

QString ScreenTexts::sessionClockText(bool connected, const QString &sessionTime)
{
    return screens::sessionClockText(connected, sessionTime);
}

QString ScreenTexts::statsPingText(const QVariant &pingMs)
{
    return screens::statsPingText(optionalInt(pingMs));
}

QColor ScreenTexts::statsPingColor(const QVariant &pingMs)
{
    return QColor::fromRgba(screens::statsPingColor(optionalInt(pingMs)));
}

QColor ScreenTexts::barTopColor(int h)
{
    // QML takes the two ends of the gradient by separate calls, so each computes the pair and
    // keeps one half. For h = 70 the top has alpha 150 and the bottom 80.
    return QColor::fromRgba(screens::barGradient(h).top);
}

QColor ScreenTexts::barBottomColor(int h)
{
    return QColor::fromRgba(screens::barGradient(h).bottom);
}

QString ScreenTexts::balanceText(double balance)
{
    return screens::balanceText(balance);
}

QString ScreenTexts::daysLeftText(qint64 days)
{
    return screens::daysLeftText(days);
}

QString ScreenTexts::tariffMark(const QString &tariff)
{
    return screens::tariffMark(tariff);
}

QString ScreenTexts::tariffChipText(const QString &tariff, qint64 price)
{
    return screens::tariffChipText(tariff, price);
}

QString ScreenTexts::shortIdText(const QVariant &shortId)
{
    return screens::shortIdText(optionalInt(shortId));
}
