#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>

/// A hang detector: a timer ticks on the event loop every `period` while a fault plays out, and
/// the watch keeps the largest gap between two ticks (the time since the last tick included).
/// A blocked event loop shows as a gap far longer than the period; it is no speed measure.
class EventLoopWatch {
public:
    /// The gap that counts as a hang: seconds, not the period. The sanitizer build on a busy
    /// two-core machine has seen a healthy loop pause for just over a second while another test
    /// ran beside it; a loop blocked on a reply, a process or a pipe stays blocked far longer.
    static constexpr qint64 kHangBoundMs = 3000;

    explicit EventLoopWatch(std::chrono::milliseconds period = std::chrono::milliseconds(20))
    {
        m_timer.setInterval(period);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        restart();
    }

    /// Forgets the gaps so far and starts watching from now.
    void restart()
    {
        m_largest = 0;
        m_sinceTick.start();
        m_timer.start();
    }

    /// The largest gap between ticks since restart(), in milliseconds.
    qint64 largestGapMs() const { return std::max(m_largest, m_sinceTick.elapsed()); }

private:
    void tick() { m_largest = std::max(m_largest, m_sinceTick.restart()); }

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_largest = 0;
};
