/*
 * Measures latency as the time a TCP connection to the server takes to open. start() measures at
 * once and then on each tick of _pingTimer, through a coroutine that makes its attempts one after
 * another. ConnectAwaiter suspends the coroutine until an attempt ends, and latencyFromSamples()
 * turns the successful times into the one value kept in _pingMs. The probe may be destroyed while
 * the coroutine is suspended, so the coroutine works on copies and checks for that before it
 * publishes.
 */
#include "monitoring/latency_probe.h"

#include "core/assign.h"
#include "core/lifetime.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <memory>
#include <numeric>

namespace {
constexpr int kAttempts = 3;
constexpr qint64 kMinLatencyMs = 1;
constexpr qint64 kMaxLatencyMs = 9999;

/// Suspends until a connection attempt of `socket` has ended: connected, failed (a refused or
/// unreachable host fails at once) or out of time. Resumes with whether it connected.
class ConnectAwaiter {
public:
    ConnectAwaiter(QTcpSocket &socket, std::chrono::milliseconds timeout) : m_socket(&socket), m_timeout(timeout) {}
    // An attempt that has already ended would send no further signal to wake the waiter, so the
    // coroutine goes straight on.
    bool await_ready() const { return !attempting(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // Whichever of the three signals comes first removes the other handlers, so the waiter is
        // resumed once. Resuming comes last because the coroutine may destroy this awaiter as it
        // runs on.
        auto finish = [this, waiter] {
            QObject::disconnect(m_connected);
            QObject::disconnect(m_failed);
            m_deadline->stop();
            m_deadline->disconnect();
            waiter.resume();
        };
        m_connected = QObject::connect(m_socket, &QAbstractSocket::connected, m_socket, finish);
        m_failed = QObject::connect(m_socket, &QAbstractSocket::errorOccurred, m_socket, finish);
        m_deadline = std::make_unique<QTimer>();
        m_deadline->setSingleShot(true);
        QObject::connect(m_deadline.get(), &QTimer::timeout, m_socket, finish);
        m_deadline->start(m_timeout);
    }
    // The socket's state decides, not the signal that woke the waiter: at the deadline it is still
    // connecting, which counts as a failure.
    bool await_resume() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

private:
    bool attempting() const
    {
        return m_socket->state() == QAbstractSocket::HostLookupState ||
               m_socket->state() == QAbstractSocket::ConnectingState;
    }

    QTcpSocket *m_socket;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QTimer> m_deadline; // made on suspending: the awaiter is moved before that
    QMetaObject::Connection m_connected;
    QMetaObject::Connection m_failed;
};
} // namespace

std::optional<qint64> latencyFromSamples(const std::vector<qint64> &samplesMs)
{
    if (samplesMs.empty())
        return std::nullopt;
    const double mean = static_cast<double>(std::accumulate(samplesMs.begin(), samplesMs.end(), qint64{0})) /
                        static_cast<double>(samplesMs.size());
    // Halves go up: samples 20 and 21 have the mean 20.5 and give 21. The clamp then lifts a 0 ms
    // result to 1.
    const auto rounded = static_cast<qint64>(std::floor(mean + 0.5));
    return std::clamp(rounded, kMinLatencyMs, kMaxLatencyMs);
}

LatencyProbe::LatencyProbe(QString host, quint16 port, const Timings &timings, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_attemptTimeout(timings.pingAttemptTimeout),
      m_pause(timings.pingPause)
{
    _pingTimer.setInterval(timings.pingPeriod);
    connect(&_pingTimer, &QTimer::timeout, this, &LatencyProbe::_measurePing);
}

void LatencyProbe::start()
{
    _measurePing();
    _pingTimer.start();
}

void LatencyProbe::stop()
{
    // Ends the periodic rounds only; a round under way is not cancelled here.
    _pingTimer.stop();
}

void LatencyProbe::_measurePing()
{
    // A QCoro task starts running when called and goes on after its Task object is dropped.
    _measurePingAsync();
}

QCoro::Task<> LatencyProbe::_measurePingAsync()
{
    if (_pingMeasuring)
        co_return; // dropped, not queued
    QPointer<LatencyProbe> self(this);
    assign(*this, _pingMeasuring, true, &LatencyProbe::_pingMeasuringChanged);

    // Copied: until the end, the frame touches only what it owns.
    const QString host = m_host;
    const quint16 port = m_port;
    const auto attemptTimeout = m_attemptTimeout;
    const auto pause = m_pause;
    std::vector<qint64> samples;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FrameOwned<QTcpSocket> owned(new QTcpSocket); // owned by this frame, not by the probe
        QTcpSocket &socket = *owned;
        QElapsedTimer stopwatch;
        stopwatch.start();
        socket.connectToHost(host, port);
        const bool connected = co_await ConnectAwaiter(socket, attemptTimeout);
        // Read before the socket is closed. The stopwatch started before connectToHost(), so a
        // host name lookup counts towards the time.
        const qint64 elapsed = stopwatch.elapsed();
        // Closed at once in both directions, nothing sent or read.
        socket.abort();
        if (connected)
            samples.push_back(elapsed);
        // Pauses only between attempts: three attempts have two pauses.
        if (attempt + 1 < kAttempts)
            co_await QCoro::sleepFor(pause);
    }

    if (!alive(self))
        co_return;
    // If no attempt connected there is no value, and the previous _pingMs stays.
    if (const auto latency = latencyFromSamples(samples))
        assign(*this, _pingMs, std::optional<qint64>(*latency), &LatencyProbe::_pingMsChanged);
    assign(*this, _pingMeasuring, false, &LatencyProbe::_pingMeasuringChanged);
}

void LatencyProbe::setPingForTest(std::optional<qint64> pingMs, bool measuring)
{
    assign(*this, _pingMs, pingMs, &LatencyProbe::_pingMsChanged);
    assign(*this, _pingMeasuring, measuring, &LatencyProbe::_pingMeasuringChanged);
}
