#include "home/animation_controller.h"

#include <algorithm>
#include <cmath>

/// Ticks the controller from QUnifiedTimer, the same clock that drives every Qt animation.
class AnimationController::Driver : public QAbstractAnimation {
public:
    explicit Driver(AnimationController *owner) : QAbstractAnimation(owner), m_owner(owner) {}
    int duration() const override { return -1; } // runs until stopped

protected:
    void updateCurrentTime(int currentTime) override { m_owner->advance(currentTime); }

private:
    AnimationController *m_owner;
};

AnimationController::AnimationController(QObject *parent) : QObject(parent), m_driver(new Driver(this)) {}

AnimationController::AnimationController(std::chrono::milliseconds duration, double initialValue, QObject *parent)
    : QObject(parent), m_driver(new Driver(this)), m_duration(duration), m_value(std::clamp(initialValue, 0.0, 1.0))
{
}

AnimationController::~AnimationController()
{
    // The Driver is a child and is deleted only by the QObject destructor; stopped here, it cannot
    // tick in between.
    m_driver->stop();
}

void AnimationController::setValue(double value)
{
    // NaN would pass through std::clamp unchanged, since its comparisons are all false.
    if (std::isnan(value))
        value = 0.0;
    assignValue(std::clamp(value, 0.0, 1.0));
    if (isRunning()) {
        // The motion is rebased on the new value, or the next tick would jump back to the old
        // course. Setting the time calls advance(0), so a value of 1 during forward() completes it
        // at once.
        m_startValue = m_value;
        m_driver->setCurrentTime(0);
    }
}

void AnimationController::setDurationMs(int ms)
{
    // At least 1 ms, because advance() divides by the duration.
    const auto duration = std::chrono::milliseconds(std::max(1, ms));
    if (duration == m_duration)
        return;
    m_duration = duration;
    emit durationChanged();
}

void AnimationController::forward()
{
    start(Direction::Forward);
}
void AnimationController::reverse()
{
    start(Direction::Reverse);
}
void AnimationController::repeat()
{
    start(Direction::Repeat);
}

void AnimationController::stop()
{
    m_driver->stop();
    if (m_direction == Direction::Idle)
        return;
    m_direction = Direction::Idle;
    emit runningChanged();
}

void AnimationController::finish()
{
    if (m_direction != Direction::Forward && m_direction != Direction::Reverse)
        return;
    const double target = m_direction == Direction::Forward ? 1.0 : 0.0;
    m_driver->stop();
    assignValue(target);
    stop();
    emit completed();
}

void AnimationController::start(Direction direction)
{
    m_driver->stop();
    // Already at the goal: completed() is emitted from within the call, without a tick, so a
    // caller waiting for it is still served.
    if ((direction == Direction::Forward && m_value >= 1.0) || (direction == Direction::Reverse && m_value <= 0.0)) {
        const bool wasRunning = isRunning();
        m_direction = Direction::Idle;
        if (wasRunning)
            emit runningChanged();
        emit completed();
        return;
    }
    if (direction == Direction::Repeat && m_value >= 1.0)
        assignValue(0.0);
    m_startValue = m_value;
    const bool changed = m_direction != direction;
    // Direction and start value are set before the Driver starts, as starting it may already tick.
    m_direction = direction;
    m_driver->start();
    if (changed)
        emit runningChanged();
}

void AnimationController::advance(int elapsedMs)
{
    // With a duration of 700 ms, 175 ms give 0.25: forward from 0.5 is then at 0.75, reverse at
    // 0.25, and repeat from 0.9 wraps to 0.15.
    const double progress = static_cast<double>(elapsedMs) / static_cast<double>(m_duration.count());
    switch (m_direction) {
    case Direction::Forward: {
        const double v = std::min(1.0, m_startValue + progress);
        assignValue(v);
        if (v >= 1.0) {
            // Stopped before completed() is emitted, so a slot may start the next motion without
            // it being stopped again.
            stop();
            emit completed();
        }
        break;
    }
    case Direction::Reverse: {
        const double v = std::max(0.0, m_startValue - progress);
        assignValue(v);
        if (v <= 0.0) {
            stop();
            emit completed();
        }
        break;
    }
    case Direction::Repeat:
        assignValue(std::fmod(m_startValue + progress, 1.0));
        break;
    case Direction::Idle:
        break;
    }
}

void AnimationController::assignValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    emit valueChanged();
}
