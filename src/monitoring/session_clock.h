#pragma once

#include "core/timings.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

/// The session clock's text: hours, minutes and seconds, each at least two digits, joined by
/// ":"; hours are not limited (360000 s reads 100:00:00).
QString sessionClockText(qint64 seconds);

/// The seconds of the connected session, counted by a tick while the tunnel is up; the record
/// starts it on connecting and stops it on disconnecting.
class SessionClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The state record owns its session clock")
    Q_PROPERTY(qint64 _sessionSeconds READ sessionSeconds NOTIFY _sessionSecondsChanged)
    Q_PROPERTY(QString _sessionTime READ _sessionTime NOTIFY _sessionSecondsChanged)

public:
    explicit SessionClock(const Timings &timings, QObject *parent = nullptr);

    /// Counts from 0 again, one second a tick.
    void start();
    /// Stops counting and shows 0 again.
    void stop();
    bool isRunning() const { return _sessionTimer.isActive(); }

    qint64 sessionSeconds() const { return _sessionSeconds; }
    /// The count as sessionClockText().
    QString _sessionTime() const;

    /// Test and tour seam: a given count on screen, without the ticks that lead to it.
    void setSessionSecondsForTest(qint64 seconds);

signals:
    void _sessionSecondsChanged();

private:
    qint64 _sessionSeconds = 0;
    QTimer _sessionTimer;
};
