#include "traffic_meter.h"

#include "home_screen_state.h"
#include "run_ps.h"
#include "tunnel_recovery.h"

namespace {
/// Rates are the difference divided by the product's sampling period (2 s), not by the time
/// measured between the samples, nor by a period that a test shrank.
constexpr double kRateDivisorSeconds = 2.0;
} // namespace

// The command and the reading of its output are in traffic_texts.cpp.

void HomeScreenState::_startSpeedMeter()
{
    _baseRx.reset();
    _baseTx.reset();
    _lastRx.reset();
    _lastTx.reset();
    _speedTimer = std::make_unique<QTimer>();
    _speedTimer->setInterval(timings.speedPeriod);
    connect(_speedTimer.get(), &QTimer::timeout, this, [this] { _pollSpeed(); });
    _speedTimer->start();
}

QCoro::Task<> HomeScreenState::_pollSpeed()
{
    QPointer<HomeScreenState> self(this);
    const auto output = co_await tunnel::_runPs(kAdapterCountersCommand, PsKind::Counters, timings.psCountersLimit);
    if (!self || !output)
        co_return;
    const auto counters = parseAdapterCounters(*output);
    if (!counters)
        co_return;
    const auto [received, sent] = *counters;
    m_recovery->trafficSample(received, sent); // the health watchdog reads the same samples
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
    if (m_disposed)
        co_return;
    assign(_downSpeed, down < 0 ? 0.0 : down, &HomeScreenState::_downSpeedChanged);
    assign(_upSpeed, up < 0 ? 0.0 : up, &HomeScreenState::_upSpeedChanged);
    assign(_sessionRx, received - _baseRx.value_or(0), &HomeScreenState::_sessionRxChanged);
    assign(_sessionTx, sent - _baseTx.value_or(0), &HomeScreenState::_sessionTxChanged);
}

void HomeScreenState::_stopSpeedMeter()
{
    if (_speedTimer)
        _speedTimer->stop();
    endPsRuns(PsKind::Counters);
    _baseRx.reset();
    _baseTx.reset();
    _lastRx.reset();
    _lastTx.reset();
    if (m_disposed)
        return;
    assign(_downSpeed, 0.0, &HomeScreenState::_downSpeedChanged);
    assign(_upSpeed, 0.0, &HomeScreenState::_upSpeedChanged);
}
