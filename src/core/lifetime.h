#pragma once

// How a coroutine lives beside the objects it works for: what it awaits is owned by its frame,
// after each wait it asks whether its object still exists, and it sleeps on a precise timer.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcorotask.h>
#include <qcorotimer.h>

#include <chrono>
#include <memory>

/// Deletes a QObject later, never at once: a coroutine may resume, and end, inside one of that
/// object's own signals, and a view still bound to it lets go first.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

/// A QObject owned by a coroutine frame: what the frame awaits (a process, a socket) or hands to
/// a view for as long as it runs, never a child of an object that may die first.
template <typename T> using FrameOwned = std::unique_ptr<T, DeleteLater>;

/// "If the screen still exists", after a wait: the object that `guard` watched before the wait,
/// or null when it is gone. Every coroutine asks this after each wait before it touches its
/// object. An object whose destructor resumes coroutines says when it has begun (tearingDown()):
/// QPointers to it still answer until its QObject part is destroyed, and alive() counts it as
/// gone from then on.
template <typename T> T *alive(const QPointer<T> &guard)
{
    T *object = guard.data();
    if constexpr (requires { object->tearingDown(); }) {
        if (object != nullptr && object->tearingDown())
            return nullptr;
    }
    return object;
}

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
