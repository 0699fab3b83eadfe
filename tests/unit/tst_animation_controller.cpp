// The animation controller: linear motion at the full-range rate, turns midway, cycling that
// wraps and resumes, and stop that freezes.
#include "home/animation_controller.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Drives AnimationController in real time and checks what a caller sees: value, direction,
// isRunning and the completed signal. Each test builds its own controller, so no state passes
// between them. Timed tests let the event loop run through QSignalSpy::wait, qWait or
// QTRY_VERIFY_WITH_TIMEOUT. The clamping test is data-driven and needs no waiting.
class TestAnimationController : public QObject {
    Q_OBJECT
private slots:
    void forwardRunsToOneInItsDuration();
    void reverseMidwayTakesProportionalTime();
    void forwardAtTargetCompletesAtOnce();
    void repeatWrapsAndResumesWhereItStopped();
    void stopFreezesTheValue();
    void setValueClamps_data();
    void setValueClamps();
};

void TestAnimationController::forwardRunsToOneInItsDuration()
{
    AnimationController ctrl(200ms, 0.0);
    QSignalSpy completed(&ctrl, &AnimationController::completed);
    QElapsedTimer clock;
    clock.start();
    ctrl.forward();
    QVERIFY(ctrl.isRunning());
    QCOMPARE(ctrl.direction(), AnimationController::Direction::Forward);
    QVERIFY(completed.wait(2000));
    QCOMPARE(ctrl.value(), 1.0);
    QVERIFY(!ctrl.isRunning());
    // The limit sits 50 ms under the nominal 200 ms, as tolerance for timing.
    QVERIFY2(clock.elapsed() >= 150, "forward finished far too early");
}

void TestAnimationController::reverseMidwayTakesProportionalTime()
{
    AnimationController ctrl(400ms, 0.0);
    ctrl.forward();
    QTRY_VERIFY_WITH_TIMEOUT(ctrl.value() >= 0.25, 2000);
    const double turnedAt = ctrl.value();
    QVERIFY(turnedAt < 1.0);

    // Created after the forward leg, so the completion awaited below belongs to the reverse run.
    QSignalSpy completed(&ctrl, &AnimationController::completed);
    // Turning at 0.25 gives a limit of 400 * 0.25 + 250 = 350 ms, less than a full 400 ms run.
    QElapsedTimer clock;
    clock.start();
    ctrl.reverse();
    // Values fall from where it turned, never jumping back up to 1.
    QVERIFY(ctrl.value() <= turnedAt);
    QVERIFY(completed.wait(2000));
    QCOMPARE(ctrl.value(), 0.0);
    // A full run takes 400 ms; from turnedAt it takes about turnedAt * 400 ms.
    QVERIFY2(clock.elapsed() < 400 * turnedAt + 250, qPrintable(QString::number(clock.elapsed())));
}

void TestAnimationController::forwardAtTargetCompletesAtOnce()
{
    AnimationController ctrl(200ms, 1.0);
    QSignalSpy completed(&ctrl, &AnimationController::completed);
    ctrl.forward();
    // Counted without returning to the event loop, so the signal has to come from within forward()
    // itself.
    QCOMPARE(completed.size(), 1);
    QVERIFY(!ctrl.isRunning());
    QCOMPARE(ctrl.value(), 1.0);
}

void TestAnimationController::repeatWrapsAndResumesWhereItStopped()
{
    AnimationController ctrl(200ms, 0.0);
    ctrl.setValue(0.7);
    ctrl.repeat();
    // It rises from 0.7 and wraps past 1 to small values, never running backwards before the wrap.
    double previous = ctrl.value();
    bool wrapped = false;
    QElapsedTimer clock;
    clock.start();
    // From 0.7 the wrap is due after 0.3 * 200 = 60 ms; the 2000 ms limit ends the loop if it
    // never comes.
    while (!wrapped && clock.elapsed() < 2000) {
        QTest::qWait(5);
        const double v = ctrl.value();
        // 1.0 is excluded: while repeating, the end of one cycle is the 0.0 of the next.
        QVERIFY(v >= 0.0 && v < 1.0);
        if (v < previous)
            wrapped = true;
        previous = v;
    }
    QVERIFY(wrapped);
    QVERIFY(ctrl.isRunning());

    ctrl.stop();
    const double stoppedAt = ctrl.value();
    // 60 ms is 0.3 of a cycle, so a controller still running would show a clearly different value.
    QTest::qWait(60);
    QCOMPARE(ctrl.value(), stoppedAt);

    ctrl.repeat();
    QVERIFY(qAbs(ctrl.value() - stoppedAt) < 1e-9); // resumes from the frozen phase
    QTRY_VERIFY_WITH_TIMEOUT(ctrl.value() != stoppedAt, 1000);
}

void TestAnimationController::stopFreezesTheValue()
{
    AnimationController ctrl(300ms, 0.0);
    ctrl.forward();
    QTRY_VERIFY_WITH_TIMEOUT(ctrl.value() > 0.1, 2000);
    ctrl.stop();
    const double v = ctrl.value();
    QVERIFY(!ctrl.isRunning());
    QTest::qWait(60);
    QCOMPARE(ctrl.value(), v);
}

void TestAnimationController::setValueClamps_data()
{
    QTest::addColumn<double>("input");
    QTest::addColumn<double>("expected");
    QTest::newRow("below") << -0.5 << 0.0;
    QTest::newRow("inside") << 0.25 << 0.25;
    QTest::newRow("above") << 3.0 << 1.0;
    // NaN fails every ordered comparison, so it needs its own row: the result must be 0.
    QTest::newRow("nan") << qQNaN() << 0.0;
}

void TestAnimationController::setValueClamps()
{
    QFETCH(double, input);
    QFETCH(double, expected);
    // Starting at 0.5, which no row expects, makes a setValue() that does nothing fail every row.
    AnimationController ctrl(100ms, 0.5);
    ctrl.setValue(input);
    QCOMPARE(ctrl.value(), expected);
}

QTEST_GUILESS_MAIN(TestAnimationController)
#include "tst_animation_controller.moc"
