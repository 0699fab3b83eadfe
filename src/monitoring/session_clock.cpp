/*
 * Counts timer ticks as seconds and formats the count as text. start() and stop() both zero the
 * count, and ticks raise it only while the timer runs between them; one signal announces the
 * number and the text alike.
 */
#include "monitoring/session_clock.h"

#include "core/assign.h"

namespace {
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerMinute = 60;

QString twoDigits(qint64 value)
{
    // Pads but never cuts: 5 becomes "05", while 100 hours stay "100".
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}
} // namespace

QString sessionClockText(qint64 seconds)
{
    // For 3725 s: 3725 / 3600 = 1, the remaining 125 / 60 = 2, and 3725 % 60 = 5, so "01:02:05".
    return twoDigits(seconds / kSecondsPerHour) + QLatin1Char(':') +
           twoDigits(seconds % kSecondsPerHour / kSecondsPerMinute) + QLatin1Char(':') +
           twoDigits(seconds % kSecondsPerMinute);
}

SessionClock::SessionClock(const Timings &timings, QObject *parent) : QObject(parent)
{
    _sessionTimer.setInterval(timings.sessionTick);
    connect(&_sessionTimer, &QTimer::timeout, this, [this] {
        ++_sessionSeconds;
        emit _sessionSecondsChanged();
    });
}

QString SessionClock::_sessionTime() const
{
    return sessionClockText(_sessionSeconds);
}

void SessionClock::start()
{
    assign(*this, _sessionSeconds, qint64{0}, &SessionClock::_sessionSecondsChanged);
    _sessionTimer.start();
}

void SessionClock::stop()
{
    _sessionTimer.stop();
    // The disconnect that calls this redraws anyway; the signal keeps the bound views right.
    assign(*this, _sessionSeconds, qint64{0}, &SessionClock::_sessionSecondsChanged);
}

void SessionClock::setSessionSecondsForTest(qint64 seconds)
{
    assign(*this, _sessionSeconds, seconds, &SessionClock::_sessionSecondsChanged);
}
