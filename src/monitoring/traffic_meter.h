#pragma once

#include "core/timings.h"
#include "channel/adapter_counters.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <qcorotask.h>

#include <functional>
#include <optional>

/// The traffic through the tunnel: samples the adapter's byte counters once a period while the
/// tunnel is up, and gives the rates of the last period and the totals of the session. The
/// first sample of a session only sets the bases; a sample that cannot be taken or read is
/// dropped and changes nothing.
class TrafficMeter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The state record owns its traffic meter")
    Q_PROPERTY(double _downSpeed READ downSpeed NOTIFY _downSpeedChanged)
    Q_PROPERTY(double _upSpeed READ upSpeed NOTIFY _upSpeedChanged)
    Q_PROPERTY(qint64 _sessionRx READ sessionRx NOTIFY _sessionRxChanged)
    Q_PROPERTY(qint64 _sessionTx READ sessionTx NOTIFY _sessionTxChanged)

public:
    /// Takes one sample of the adapter's counters: nothing when it could not be taken or read.
    using Sampler = std::function<QCoro::Task<std::optional<AdapterCounters>>()>;

    /// `sample` takes the samples (through the service's channel).
    TrafficMeter(const Timings &timings, Sampler sample, QObject *parent = nullptr);

    /// A new session: forgets the bases and samples once a period, the first time one period
    /// from now.
    void start();
    /// Stops sampling, ends the samples under way and shows zero rates; the totals stay.
    void stop();
    bool isRunning() const { return _speedTimer.isActive(); }

    /// Takes one sample.
    QCoro::Task<> _pollSpeed();

    double downSpeed() const { return _downSpeed; }
    double upSpeed() const { return _upSpeed; }
    qint64 sessionRx() const { return _sessionRx; }
    qint64 sessionTx() const { return _sessionTx; }

    /// Test and tour seam: given rates and totals on screen, without the samples behind them.
    void setFiguresForTest(double downSpeed, double upSpeed, qint64 sessionRx, qint64 sessionTx);

signals:
    /// A sample was read: the adapter's received and sent counters (the first of a session too).
    void sampled(qint64 received, qint64 sent);
    void _downSpeedChanged();
    void _upSpeedChanged();
    void _sessionRxChanged();
    void _sessionTxChanged();

private:
    void forgetCounters();

    Sampler m_sample;
    /// Counts the sessions: start and stop each begin a new one.
    quint64 m_sessions = 0;
    double _downSpeed = 0.0;
    double _upSpeed = 0.0;
    std::optional<qint64> _baseRx;
    std::optional<qint64> _baseTx;
    std::optional<qint64> _lastRx;
    std::optional<qint64> _lastTx;
    qint64 _sessionRx = 0;
    qint64 _sessionTx = 0;
    QTimer _speedTimer;
};
