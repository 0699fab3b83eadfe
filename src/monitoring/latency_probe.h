#pragma once

#include "core/timings.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <qcorotask.h>

#include <optional>
#include <vector>

/// The stored latency of one measurement: the mean of the successful attempts' times in
/// milliseconds, rounded half up and limited to 1..9999; nothing when no attempt succeeded.
std::optional<qint64> latencyFromSamples(const std::vector<qint64> &samplesMs);

/// The latency to the server: three timed TCP connects to its port, now and then on a timer while
/// the tunnel is up, and whenever the servers tab asks. A measurement that finds no attempt
/// succeeding keeps the figure of the one before.
class LatencyProbe : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The state record owns its latency probe")
    Q_PROPERTY(QVariant _pingMs READ pingMsValue NOTIFY _pingMsChanged)
    Q_PROPERTY(bool _pingMeasuring READ pingMeasuring NOTIFY _pingMeasuringChanged)

public:
    /// Measures the connects to `host` on `port`.
    LatencyProbe(QString host, quint16 port, const Timings &timings, QObject *parent = nullptr);

    /// Measures at once, then once a period.
    void start();
    /// Stops the timer; a measurement under way ends by itself and is kept, as is the last figure.
    void stop();
    bool isRunning() const { return _pingTimer.isActive(); }

    /// Starts a measurement and returns at once; dropped, not queued, while one runs.
    Q_INVOKABLE void _measurePing();
    QCoro::Task<> _measurePingAsync();

    std::optional<qint64> pingMs() const { return _pingMs; }
    QVariant pingMsValue() const { return _pingMs ? QVariant(*_pingMs) : QVariant(); }
    bool pingMeasuring() const { return _pingMeasuring; }

    /// Test and tour seam: a given figure and measuring flag on screen, without the network.
    void setPingForTest(std::optional<qint64> pingMs, bool measuring = false);

signals:
    void _pingMsChanged();
    void _pingMeasuringChanged();

private:
    const QString m_host;
    const quint16 m_port;
    const std::chrono::milliseconds m_attemptTimeout;
    const std::chrono::milliseconds m_pause;
    std::optional<qint64> _pingMs;
    bool _pingMeasuring = false;
    QTimer _pingTimer;
};
