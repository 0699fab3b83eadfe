// The monitors driven through their real flows: the traffic meter with the fake powershell.exe
// on a test-only PATH, the latency probe against loopback listeners and a refusing port, and
// the session clock.
#include "child_processes.h"
#include "fake_tool_logs.h"
#include "loopback_deployment.h"
#include "monitoring/format_speed.h"
#include "monitoring/latency_probe.h"
#include "monitoring/session_clock.h"
#include "monitoring/traffic_meter.h"
#include "service/tunnel_service.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kWaitMs = 5000;
const QString kLoopback = loopbackDeployment(0).serverAddress; ///< the probe's host
} // namespace

class TestMonitors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void traffic_samplesOfOneSession();
    void traffic_droppedSamplesKeepEverything_data();
    void traffic_droppedSamplesKeepEverything();
    void traffic_timerSamplesAndStopKeepsTotals();
    void traffic_hangingSamplesAreBounded();

    void latency_loopbackListener();
    void latency_refusedKeepsThePreviousValue();
    void latency_silentHostTimesOutEachAttempt();
    void latency_secondCallIsDropped();
    void latency_timerMeasuresAtOnceAndKeepsOneTimer();
    void latency_connectAndTimeOutInOneTurn();

    void clock_countsTicksAndStops();

private:
    void setCounters(const QByteArray &output);
    static void poll(TrafficMeter &meter);
    static int acceptedConnections(QTcpServer &server);

    QTemporaryDir m_psDir;
    QByteArray m_path;
    Timings m_timings;
};

void TestMonitors::initTestCase()
{
    QVERIFY(m_psDir.isValid());
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(m_psDir.path()));
    m_path = fake_logs::pathWithFakes();
    m_timings.speedPeriod = std::chrono::milliseconds(50);
    m_timings.sessionTick = std::chrono::milliseconds(20);
    m_timings.pingPeriod = std::chrono::milliseconds(60000);
    m_timings.pingAttemptTimeout = std::chrono::milliseconds(300);
    m_timings.pingPause = std::chrono::milliseconds(20);
}

void TestMonitors::init()
{
    qputenv("PATH", m_path);
    QDir dir(m_psDir.path());
    for (const QString &name : dir.entryList(QDir::Files))
        dir.remove(name);
}

void TestMonitors::setCounters(const QByteArray &output)
{
    QFile file(m_psDir.filePath(QStringLiteral("counters.out")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(output);
}

void TestMonitors::poll(TrafficMeter &meter)
{
    QCoro::waitFor(meter._pollSpeed());
}

int TestMonitors::acceptedConnections(QTcpServer &server)
{
    int accepted = 0;
    while (server.hasPendingConnections()) {
        delete server.nextPendingConnection();
        ++accepted;
    }
    return accepted;
}

void TestMonitors::traffic_samplesOfOneSession()
{
    TunnelService steps(loopbackDeployment(1), m_timings);
    TrafficMeter meter(m_timings, [&steps] { return steps.sampleCounters(); });
    // A session before this one, then the disconnect: its totals stay until the second sample.
    setCounters("0\n0\n");
    poll(meter);
    setCounters("777\n0\n");
    poll(meter);
    meter.stop();
    QCOMPARE(meter.sessionRx(), 777);
    QSignalSpy down(&meter, &TrafficMeter::_downSpeedChanged);
    QSignalSpy rx(&meter, &TrafficMeter::_sessionRxChanged);
    QSignalSpy samples(&meter, &TrafficMeter::sampled);

    // First sample: only the bases, nothing shown changes; the sample itself is reported.
    setCounters("\r\n\r\n 10000 \r\n\r\n 5000 \r\n");
    poll(meter);
    QCOMPARE(samples.count(), 1);
    QCOMPARE(samples.at(0), (QVariantList{qint64(10000), qint64(5000)}));
    QCOMPARE(down.count(), 0);
    QCOMPARE(rx.count(), 0);
    QCOMPARE(meter.sessionRx(), 777);

    // 3000 bytes more in one period: 1500 bytes per second; the totals count from the bases.
    setCounters("13000\n5400\n");
    poll(meter);
    QCOMPARE(meter.downSpeed(), 1500.0);
    QCOMPARE(monitoring::_formatSpeed(meter.downSpeed()), QStringLiteral("1.5 КБ/с"));
    QCOMPARE(meter.upSpeed(), 200.0);
    QCOMPARE(meter.sessionRx(), 3000);
    QCOMPARE(meter.sessionTx(), 400);

    // The adapter was created anew: the counter went down. That sample's rate shows as 0, the
    // counter becomes the previous value, the totals come from the old bases.
    setCounters("1000\n5500\n");
    poll(meter);
    QCOMPARE(meter.downSpeed(), 0.0);
    QCOMPARE(meter.upSpeed(), 50.0);
    QCOMPARE(meter.sessionRx(), -9000);

    // And the next sample gives a correct rate again, from the counter that went down.
    setCounters("3000\n5500\n");
    poll(meter);
    QCOMPARE(meter.downSpeed(), 1000.0);
    QCOMPARE(meter.upSpeed(), 0.0);
    QCOMPARE(samples.count(), 4);
}

void TestMonitors::traffic_droppedSamplesKeepEverything_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("noPowerShell");
    QTest::newRow("single number") << QByteArray("13000\r\n") << false;
    QTest::newRow("no adapter: empty output") << QByteArray() << false;
    QTest::newRow("not an integer") << QByteArray("13000\nabc\n") << false;
    // Counters are never negative; taking one made the differences overflow.
    QTest::newRow("negative counter") << QByteArray("-9223372036854775808\n6000\n") << false;
    QTest::newRow("junk after a NUL") << QByteArray("13000\0junk\n6000\n", 16) << false;
    QTest::newRow("PowerShell cannot be run") << QByteArray("13000\n6000\n") << true;
}

void TestMonitors::traffic_droppedSamplesKeepEverything()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, noPowerShell);
    TunnelService steps(loopbackDeployment(1), m_timings);
    TrafficMeter meter(m_timings, [&steps] { return steps.sampleCounters(); });
    setCounters("10000\n5000\n");
    poll(meter);
    setCounters("12000\n6000\n");
    poll(meter);
    QCOMPARE(meter.downSpeed(), 1000.0);
    QSignalSpy samples(&meter, &TrafficMeter::sampled);

    setCounters(output);
    if (noPowerShell)
        qputenv("PATH", QFile::encodeName(m_psDir.path())); // a folder without the program
    poll(meter);
    QCOMPARE(samples.count(), 0);
    QCOMPARE(meter.downSpeed(), 1000.0);
    QCOMPARE(meter.upSpeed(), 500.0);
    QCOMPARE(meter.sessionRx(), 2000);
    QCOMPARE(meter.sessionTx(), 1000);

    // The next sample that is read counts from the last one that was.
    qputenv("PATH", m_path);
    setCounters("14000\n8000\n");
    poll(meter);
    QCOMPARE(meter.downSpeed(), 1000.0);
    QCOMPARE(meter.upSpeed(), 1000.0);
    QCOMPARE(meter.sessionRx(), 4000);
    QCOMPARE(meter.sessionTx(), 3000);
}

void TestMonitors::traffic_timerSamplesAndStopKeepsTotals()
{
    TunnelService steps(loopbackDeployment(1), m_timings);
    TrafficMeter meter(m_timings, [&steps] { return steps.sampleCounters(); });
    QSignalSpy samples(&meter, &TrafficMeter::sampled);
    setCounters("100\n100\n");
    meter.start();
    QVERIFY(meter.isRunning());
    QCOMPARE(samples.count(), 0); // no sample at once
    QTRY_VERIFY_WITH_TIMEOUT(samples.count() >= 1, kWaitMs);
    setCounters("300\n500\n");
    QTRY_COMPARE_WITH_TIMEOUT(meter.sessionTx(), 400, kWaitMs);

    // A later sample of the same counters may already have brought the rate to 0 (a loaded
    // machine); otherwise the stop does, and says so.
    const bool moving = meter.downSpeed() != 0.0;
    QSignalSpy down(&meter, &TrafficMeter::_downSpeedChanged);
    meter.stop();
    QVERIFY(!meter.isRunning());
    QCOMPARE(meter.downSpeed(), 0.0);
    QCOMPARE(meter.upSpeed(), 0.0);
    QCOMPARE(meter.sessionRx(), 200);
    QCOMPARE(meter.sessionTx(), 400);
    QCOMPARE(down.count() >= 1, moving);

    // The counters are forgotten: the next sample is only a base, and the totals stay.
    setCounters("900\n900\n");
    poll(meter);
    QCOMPARE(meter.sessionRx(), 200);
    QCOMPARE(meter.sessionTx(), 400);
    QCOMPARE(meter.downSpeed(), 0.0);
}

void TestMonitors::traffic_hangingSamplesAreBounded()
{
    // Samples that never return may overlap, but each ends at its limit, and a stop ends the rest.
    QFile delay(m_psDir.filePath(QStringLiteral("counters.delay")));
    QVERIFY(delay.open(QIODevice::WriteOnly));
    delay.write("600000");
    delay.close();
    Timings timings = m_timings;
    timings.psCountersLimit = std::chrono::milliseconds(200);
    TunnelService steps(loopbackDeployment(1), timings);
    TrafficMeter meter(timings, [&steps] { return steps.sampleCounters(); });
    const QString powerShell = fake_logs::fakeBinDir() + QStringLiteral("/powershell.exe");

    meter.start();
    qsizetype most = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        most = std::max(most, runningChildren(powerShell).size());
        QTest::qWait(20);
    }
    // A 200 ms limit at a 50 ms period keeps about four; without one, some thirty pile up.
    QVERIFY2(most >= 1 && most <= 10, qPrintable(QString::number(most)));
    meter.stop();
    QTRY_VERIFY_WITH_TIMEOUT(runningChildren(powerShell).isEmpty(), kWaitMs);
}

void TestMonitors::latency_loopbackListener()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    LatencyProbe probe(kLoopback, server.serverPort(), m_timings);
    QSignalSpy measuring(&probe, &LatencyProbe::_pingMeasuringChanged);
    probe._measurePing();
    QVERIFY(probe.pingMeasuring());
    QTRY_VERIFY_WITH_TIMEOUT(!probe.pingMeasuring(), kWaitMs);
    QCOMPARE(measuring.count(), 2);
    QVERIFY(probe.pingMs().has_value());
    QVERIFY(*probe.pingMs() >= 1 && *probe.pingMs() < 1000);
    QCOMPARE(probe.property("_pingMs").toLongLong(), *probe.pingMs());
    // Three attempts, each a connection that is closed at once.
    QCOMPARE(acceptedConnections(server), 3);
}

void TestMonitors::latency_refusedKeepsThePreviousValue()
{
    // The product's waits: 3 s per attempt, 200 ms between attempts. A refusal ends its attempt
    // at once, so a measurement lasts little more than the two pauses, never three time-outs.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    LatencyProbe measured(kLoopback, port, Timings{});
    measured._measurePing();
    QTRY_VERIFY_WITH_TIMEOUT(!measured.pingMeasuring(), kWaitMs);
    QVERIFY(measured.pingMs().has_value());
    server.close(); // nobody listens there any more: every attempt is refused at once

    LatencyProbe unmeasured(kLoopback, port, Timings{});
    for (LatencyProbe *probe : {&unmeasured, &measured}) {
        const std::optional<qint64> before = probe->pingMs();
        QSignalSpy ping(probe, &LatencyProbe::_pingMsChanged);
        QElapsedTimer clock;
        clock.start();
        probe->_measurePing();
        QTRY_VERIFY_WITH_TIMEOUT(!probe->pingMeasuring(), 15000);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(probe->pingMs(), before);
        QCOMPARE(ping.count(), 0);
    }
}

void TestMonitors::latency_silentHostTimesOutEachAttempt()
{
    // A loopback listener whose accept queue is full drops further handshakes: for the
    // connecting side it is silent, so every attempt ends at its time-out.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    socklen_t length = sizeof(address);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const quint16 port = ntohs(address.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
        fillers.back()->waitForConnected(300);
    }
    QTcpSocket check;
    check.connectToHost(QHostAddress::LocalHost, port);
    if (check.waitForConnected(300))
        QSKIP("this kernel accepts beyond the listen queue; no silent loopback host here");
    check.abort();

    LatencyProbe probe(kLoopback, port, m_timings);
    QSignalSpy ping(&probe, &LatencyProbe::_pingMsChanged);
    QElapsedTimer elapsed;
    elapsed.start();
    probe._measurePing();
    QTRY_VERIFY_WITH_TIMEOUT(!probe.pingMeasuring(), kWaitMs);
    QVERIFY(!probe.pingMs().has_value());
    QCOMPARE(ping.count(), 0);
    // Three whole time-outs went by (a lower bound only; the machine may be slow).
    QVERIFY(elapsed.elapsed() >= 3 * m_timings.pingAttemptTimeout.count());
}

void TestMonitors::latency_secondCallIsDropped()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    LatencyProbe probe(kLoopback, server.serverPort(), m_timings);
    QSignalSpy measuring(&probe, &LatencyProbe::_pingMeasuringChanged);
    auto first = probe._measurePingAsync();
    auto second = probe._measurePingAsync();
    QVERIFY(second.isReady());
    QVERIFY(!first.isReady());
    QCoro::waitFor(first);
    QCOMPARE(measuring.count(), 2); // one measurement: on, then off
    QCOMPARE(acceptedConnections(server), 3);
}

void TestMonitors::latency_timerMeasuresAtOnceAndKeepsOneTimer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    LatencyProbe probe(kLoopback, server.serverPort(), m_timings);
    probe.start();
    QVERIFY(probe.isRunning());
    QVERIFY(probe.pingMeasuring()); // the first measurement runs at once
    QSignalSpy measuring(&probe, &LatencyProbe::_pingMeasuringChanged);
    probe.start(); // its own measurement is dropped: one is running
    QVERIFY(probe.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!probe.pingMeasuring(), kWaitMs);
    QCOMPARE(measuring.count(), 1); // the first one ended; no second one began
    QCOMPARE(acceptedConnections(server), 3);
    QVERIFY(probe.pingMs().has_value());
    probe.stop();
    QVERIFY(!probe.isRunning());
    QVERIFY(probe.pingMs().has_value()); // the last value stays
}

void TestMonitors::latency_connectAndTimeOutInOneTurn()
{
    // A busy client: the event loop stalls while an attempt connects, so the connect completes
    // and the attempt's time-out comes due in the same turn. The attempt must end once, leaving
    // nothing queued that would later resume a wait that is gone.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    Timings timings = m_timings;
    timings.pingAttemptTimeout = std::chrono::milliseconds(20);
    timings.pingPause = std::chrono::milliseconds(1);
    LatencyProbe probe(kLoopback, listener.serverPort(), timings);
    for (int i = 0; i < 10; ++i) {
        probe._measurePing(); // the first attempt's connect is under way
        QThread::msleep(60);  // stalled past the attempt's time-out
        QTRY_VERIFY_WITH_TIMEOUT(!probe.pingMeasuring(), kWaitMs);
        QTest::qWait(5); // whatever was queued meanwhile is delivered
    }
}

void TestMonitors::clock_countsTicksAndStops()
{
    SessionClock clock(m_timings);
    QSignalSpy seconds(&clock, &SessionClock::_sessionSecondsChanged);
    clock.start();
    QVERIFY(clock.isRunning());
    QCOMPARE(clock._sessionTime(), QStringLiteral("00:00:00"));
    QVERIFY(seconds.wait(kWaitMs)); // one tick
    QCOMPARE(clock._sessionTime(), QStringLiteral("00:00:01"));
    QCOMPARE(clock.property("_sessionTime").toString(), QStringLiteral("00:00:01"));
    QCOMPARE(clock.property("_sessionSeconds").toLongLong(), 1);

    seconds.clear();
    clock.start(); // again: the count restarts
    QCOMPARE(clock.sessionSeconds(), 0);
    QCOMPARE(seconds.count(), 1); // the reset notifies the bound views too
    QTRY_VERIFY_WITH_TIMEOUT(clock.sessionSeconds() >= 2, kWaitMs);
    clock.stop();
    QVERIFY(!clock.isRunning());
    QCOMPARE(clock.sessionSeconds(), 0);
    QCOMPARE(clock._sessionTime(), QStringLiteral("00:00:00"));
}

QTEST_GUILESS_MAIN(TestMonitors)
#include "tst_monitors.moc"
