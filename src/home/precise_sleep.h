#pragma once

#include <QTimer>
#include <qcorotask.h>
#include <qcorotimer.h>

#include <chrono>

/// Like QCoro::sleepFor, on a precise timer: Qt's default coarse timers may fire up to 5 % of
/// the interval early or late, which is too loose for a wait the user sits through.
inline QCoro::Task<> preciseSleepFor(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}
