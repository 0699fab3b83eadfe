#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

/// Tells from the traffic meter's samples whether the tunnel still carries anything: packets
/// that leave while nothing comes back, sample after sample, mean a dead tunnel. Decides only;
/// the caller restarts the tunnel or shows the banner.
class TunnelWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict {
        Healthy, ///< nothing to do
        Restart, ///< a stall: restart the tunnel once
        GiveUp,  ///< a stall again soon after the restart: tell the user, restart no more
    };

    TunnelWatchdog(int stallSamples, std::chrono::milliseconds repeatWindow)
        : m_stallSamples(stallSamples), m_repeatWindow(repeatWindow)
    {
    }

    /// One sample of the adapter's received and sent counters, taken at `now`.
    Verdict sample(qint64 received, qint64 sent, Clock::time_point now);
    /// The meter begins a new session (the counters start over): the next sample is a base.
    void newSession();
    /// A connection the user (or the automatic reconnect) made: forgets the restart and the banner.
    void newConnection();

private:
    struct Counters {
        qint64 received;
        qint64 sent;
    };

    int m_stallSamples;
    std::chrono::milliseconds m_repeatWindow;
    std::optional<Counters> m_previous;
    int m_stalled = 0; ///< consecutive samples that sent bytes and received none
    std::optional<Clock::time_point> m_restartedAt;
    bool m_gaveUp = false;
};
