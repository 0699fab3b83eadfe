#include "session_clock.h"

#include "home_screen_state.h"

namespace {
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerMinute = 60;

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}
} // namespace

QString sessionClockText(qint64 seconds)
{
    return twoDigits(seconds / kSecondsPerHour) + QLatin1Char(':') +
           twoDigits(seconds % kSecondsPerHour / kSecondsPerMinute) + QLatin1Char(':') +
           twoDigits(seconds % kSecondsPerMinute);
}

QString HomeScreenState::_sessionTime() const
{
    return sessionClockText(_sessionSeconds);
}

void HomeScreenState::_startSessionTimer()
{
    assign(_sessionSeconds, qint64{0}, &HomeScreenState::_sessionSecondsChanged);
    _sessionTimer = std::make_unique<QTimer>();
    _sessionTimer->setInterval(timings.sessionTick);
    connect(_sessionTimer.get(), &QTimer::timeout, this, [this] {
        if (m_disposed)
            return;
        ++_sessionSeconds;
        emit _sessionSecondsChanged();
    });
    _sessionTimer->start();
}

void HomeScreenState::_stopSessionTimer()
{
    if (_sessionTimer)
        _sessionTimer->stop();
    // The disconnect that calls this redraws anyway; the signal keeps the bound views right.
    assign(_sessionSeconds, qint64{0}, &HomeScreenState::_sessionSecondsChanged);
}
