#include "monitoring/traffic_meter.h"

#include "core/assign.h"
#include "core/lifetime.h"

namespace {
/// Rates are the difference divided by the product's sampling period (2 s), not by the time
/// measured between the samples, nor by a period that a test shrank.
constexpr double kRateDivisorSeconds = 2.0;
} // namespace

// The service runs the counter command and reads its output.

TrafficMeter::TrafficMeter(const Timings &timings, Sampler sample, QObject *parent)
    : QObject(parent), m_sample(std::move(sample))
{
    _speedTimer.setInterval(timings.speedPeriod);
    connect(&_speedTimer, &QTimer::timeout, this, [this] { _pollSpeed(); });
}

void TrafficMeter::start()
{
    ++m_sessions;
    forgetCounters();
    _speedTimer.start();
}

QCoro::Task<> TrafficMeter::_pollSpeed()
{
    QPointer<TrafficMeter> self(this);
    const quint64 session = m_sessions;
    const std::optional<AdapterCounters> counters = co_await m_sample();
    // A sample that was under way when the session ended belongs to none.
    if (!alive(self) || !counters || session != m_sessions)
        co_return;
    const auto [received, sent] = *counters;
    emit sampled(received, sent); // the health watchdog reads the same samples
    if (!_lastRx || !_lastTx) {
        // First sample of the session: only the bases.
        _baseRx = _lastRx = received;
        _baseTx = _lastTx = sent;
        co_return;
    }
    const double down = static_cast<double>(received - *_lastRx) / kRateDivisorSeconds;
    const double up = static_cast<double>(sent - *_lastTx) / kRateDivisorSeconds;
    _lastRx = received;
    _lastTx = sent;
    assign(*this, _downSpeed, down < 0 ? 0.0 : down, &TrafficMeter::_downSpeedChanged);
    assign(*this, _upSpeed, up < 0 ? 0.0 : up, &TrafficMeter::_upSpeedChanged);
    assign(*this, _sessionRx, received - _baseRx.value_or(0), &TrafficMeter::_sessionRxChanged);
    assign(*this, _sessionTx, sent - _baseTx.value_or(0), &TrafficMeter::_sessionTxChanged);
}

void TrafficMeter::stop()
{
    _speedTimer.stop();
    ++m_sessions;
    forgetCounters();
    assign(*this, _downSpeed, 0.0, &TrafficMeter::_downSpeedChanged);
    assign(*this, _upSpeed, 0.0, &TrafficMeter::_upSpeedChanged);
}

void TrafficMeter::forgetCounters()
{
    _baseRx.reset();
    _baseTx.reset();
    _lastRx.reset();
    _lastTx.reset();
}

void TrafficMeter::setFiguresForTest(double downSpeed, double upSpeed, qint64 sessionRx, qint64 sessionTx)
{
    assign(*this, _downSpeed, downSpeed, &TrafficMeter::_downSpeedChanged);
    assign(*this, _upSpeed, upSpeed, &TrafficMeter::_upSpeedChanged);
    assign(*this, _sessionRx, sessionRx, &TrafficMeter::_sessionRxChanged);
    assign(*this, _sessionTx, sessionTx, &TrafficMeter::_sessionTxChanged);
}
