/*
 * Counts stalled samples in a row and turns a full run into Restart, or into GiveUp when the last
 * restart is less than m_repeatWindow ago.
 */
#include "monitoring/tunnel_watchdog.h"

#include <utility>

TunnelWatchdog::Verdict TunnelWatchdog::sample(qint64 received, qint64 sent, Clock::time_point now)
{
    const std::optional<Counters> previous = std::exchange(m_previous, Counters{received, sent});
    if (!previous)
        return Verdict::Healthy;
    // An idle tunnel that sends nothing is no stall, and one such sample ends the run.
    const bool stalled = sent > previous->sent && received == previous->received;
    m_stalled = stalled ? m_stalled + 1 : 0;
    if (m_stalled < m_stallSamples || m_gaveUp)
        return Verdict::Healthy;
    m_stalled = 0;
    if (m_restartedAt && now - *m_restartedAt < m_repeatWindow) {
        m_gaveUp = true;
        return Verdict::GiveUp;
    }
    m_restartedAt = now;
    return Verdict::Restart;
}

// Keeps m_restartedAt and m_gaveUp, so a stall after the restart still counts as a repeat.
void TunnelWatchdog::newSession()
{
    m_previous.reset();
    m_stalled = 0;
}

void TunnelWatchdog::newConnection()
{
    newSession();
    m_restartedAt.reset();
    m_gaveUp = false;
}
