#pragma once

#include <QAbstractAnimation>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <chrono>

/// A value between 0 and 1 that moves linearly in time, driven by Qt's animation timer.
///
/// - forward() and reverse() run from the current value to 1 or 0 at the rate of the full
///   range per duration, so a turn midway takes proportionally less time.
/// - repeat() raises the value from where it is to 1, wraps to 0 and goes on, one full cycle
///   per duration; stop() freezes it, and a later repeat() resumes from there.
/// - stop() leaves the value where it is.
class AnimationController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int duration READ durationMs WRITE setDurationMs NOTIFY durationChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(Direction direction READ direction NOTIFY runningChanged)

public:
    enum class Direction { Idle, Forward, Reverse, Repeat };
    Q_ENUM(Direction)

    explicit AnimationController(QObject *parent = nullptr);
    AnimationController(std::chrono::milliseconds duration, double initialValue, QObject *parent = nullptr);
    ~AnimationController() override;

    double value() const { return m_value; }
    /// Sets the value at once (clamped to 0..1); a running motion goes on from there.
    void setValue(double value);

    int durationMs() const { return static_cast<int>(m_duration.count()); }
    void setDurationMs(int ms);
    std::chrono::milliseconds duration() const { return m_duration; }

    bool isRunning() const { return m_direction != Direction::Idle; }
    Direction direction() const { return m_direction; }

    Q_INVOKABLE void forward();
    Q_INVOKABLE void reverse();
    Q_INVOKABLE void repeat();
    Q_INVOKABLE void stop();
    /// A running forward() or reverse() jumps to its end at once (and completes); a cycle or an
    /// idle controller is left as it is. For a motion that nobody would see.
    Q_INVOKABLE void finish();

signals:
    void valueChanged();
    void durationChanged();
    void runningChanged();
    /// forward() reached 1 or reverse() reached 0.
    void completed();

private:
    class Driver;
    friend class Driver;

    void start(Direction direction);
    void advance(int elapsedMs);
    void assignValue(double value);

    Driver *m_driver;
    std::chrono::milliseconds m_duration{700};
    double m_value = 0.0;
    double m_startValue = 0.0;
    Direction m_direction = Direction::Idle;
};
