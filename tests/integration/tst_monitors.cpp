// The monitors driven through their real flows: the traffic meter with the fake powershell.exe
// on a test-only PATH, the latency probe against loopback listeners and a refusing port, and
// the session clock.
#include "child_processes.h"
#include "fake_tool_logs.h"
#include "format_speed.h"
#include "home_screen_state.h"
#include "loopback_deployment.h"
#include "traffic_meter.h"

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
    std::unique_ptr<HomeScreenState> makeState(quint16 pingPort = 0) { return makeState(pingPort, m_timings); }
    static std::unique_ptr<HomeScreenState> makeState(quint16 pingPort, const Timings &timings);
    void setCounters(const QByteArray &output);
    void poll(HomeScreenState &state);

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

std::unique_ptr<HomeScreenState> TestMonitors::makeState(quint16 pingPort, const Timings &timings)
{
    return std::make_unique<HomeScreenState>(loopbackDeployment(pingPort), timings);
}

void TestMonitors::setCounters(const QByteArray &output)
{
    QFile file(m_psDir.filePath(QStringLiteral("counters.out")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(output);
}

void TestMonitors::poll(HomeScreenState &state)
{
    QCoro::waitFor(state._pollSpeed());
}

void TestMonitors::traffic_samplesOfOneSession()
{
    auto state = makeState();
    state->_sessionRx = 777; // the last session's totals stay until the second sample
    QSignalSpy down(state.get(), &HomeScreenState::_downSpeedChanged);
    QSignalSpy rx(state.get(), &HomeScreenState::_sessionRxChanged);

    // First sample: only the bases, nothing shown changes.
    setCounters("\r\n\r\n 10000 \r\n\r\n 5000 \r\n");
    poll(*state);
    QCOMPARE(state->_baseRx, std::optional<qint64>(10000));
    QCOMPARE(state->_lastTx, std::optional<qint64>(5000));
    QCOMPARE(down.count(), 0);
    QCOMPARE(rx.count(), 0);
    QCOMPARE(state->_sessionRx, 777);

    // 3000 bytes more in one period: 1500 bytes per second.
    setCounters("13000\n5400\n");
    poll(*state);
    QCOMPARE(state->_downSpeed, 1500.0);
    QCOMPARE(monitoring::_formatSpeed(state->_downSpeed), QStringLiteral("1.5 КБ/с"));
    QCOMPARE(state->_upSpeed, 200.0);
    QCOMPARE(state->_sessionRx, 3000);
    QCOMPARE(state->_sessionTx, 400);

    // The adapter was created anew: the counter went down. That sample's rate shows as 0, the
    // counter becomes the previous value, the totals come from the old bases.
    setCounters("1000\n5500\n");
    poll(*state);
    QCOMPARE(state->_downSpeed, 0.0);
    QCOMPARE(state->_upSpeed, 50.0);
    QCOMPARE(state->_lastRx, std::optional<qint64>(1000));
    QCOMPARE(state->_sessionRx, -9000);

    // And the next sample gives a correct rate again.
    setCounters("3000\n5500\n");
    poll(*state);
    QCOMPARE(state->_downSpeed, 1000.0);
    QCOMPARE(state->_upSpeed, 0.0);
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
    auto state = makeState();
    setCounters("10000\n5000\n");
    poll(*state);
    setCounters("12000\n6000\n");
    poll(*state);
    QCOMPARE(state->_downSpeed, 1000.0);

    setCounters(output);
    if (noPowerShell)
        qputenv("PATH", QFile::encodeName(m_psDir.path())); // a folder without the program
    poll(*state);
    QCOMPARE(state->_downSpeed, 1000.0);
    QCOMPARE(state->_upSpeed, 500.0);
    QCOMPARE(state->_lastRx, std::optional<qint64>(12000));
    QCOMPARE(state->_sessionRx, 2000);
    QCOMPARE(state->_sessionTx, 1000);
}

void TestMonitors::traffic_timerSamplesAndStopKeepsTotals()
{
    auto state = makeState();
    state->_downSpeed = 5; // a stale figure, replaced only by real rates
    setCounters("100\n100\n");
    state->_startSpeedMeter();
    QVERIFY(!state->_lastRx); // no sample at once
    QTRY_COMPARE_WITH_TIMEOUT(state->_baseRx, std::optional<qint64>(100), kWaitMs);
    setCounters("300\n500\n");
    QTRY_COMPARE_WITH_TIMEOUT(state->_sessionTx, 400, kWaitMs);

    QSignalSpy down(state.get(), &HomeScreenState::_downSpeedChanged);
    state->_stopSpeedMeter();
    QVERIFY(!state->_speedTimer->isActive());
    QCOMPARE(state->_downSpeed, 0.0);
    QCOMPARE(state->_upSpeed, 0.0);
    QVERIFY(!state->_baseRx && !state->_baseTx && !state->_lastRx && !state->_lastTx);
    QCOMPARE(state->_sessionRx, 200);
    QCOMPARE(state->_sessionTx, 400);
    QVERIFY(down.count() >= 1);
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
    auto state = std::make_unique<HomeScreenState>(Deployment{}, timings);
    const QString powerShell = fake_logs::fakeBinDir() + QStringLiteral("/powershell.exe");

    state->_startSpeedMeter();
    qsizetype most = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        most = std::max(most, runningChildren(powerShell).size());
        QTest::qWait(20);
    }
    // A 200 ms limit at a 50 ms period keeps about four; without one, some thirty pile up.
    QVERIFY2(most >= 1 && most <= 10, qPrintable(QString::number(most)));
    state->_stopSpeedMeter();
    QTRY_VERIFY_WITH_TIMEOUT(runningChildren(powerShell).isEmpty(), kWaitMs);
}

void TestMonitors::latency_loopbackListener()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto state = makeState(server.serverPort());
    QSignalSpy measuring(state.get(), &HomeScreenState::_pingMeasuringChanged);
    state->_measurePing();
    QVERIFY(state->_pingMeasuring);
    QTRY_VERIFY_WITH_TIMEOUT(!state->_pingMeasuring, kWaitMs);
    QCOMPARE(measuring.count(), 2);
    QVERIFY(state->_pingMs.has_value());
    QVERIFY(*state->_pingMs >= 1 && *state->_pingMs < 1000);
    // Three attempts, each a connection that is closed at once.
    int accepted = 0;
    while (server.hasPendingConnections()) {
        delete server.nextPendingConnection();
        ++accepted;
    }
    QCOMPARE(accepted, 3);
}

void TestMonitors::latency_refusedKeepsThePreviousValue()
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    } // nobody listens there any more: every attempt is refused at once
    // The product's waits: 3 s per attempt, 200 ms between attempts. A refusal ends its attempt
    // at once, so a measurement lasts little more than the two pauses, never three time-outs.
    auto state = makeState(closedPort, Timings{});
    for (const std::optional<qint64> &before : {std::optional<qint64>(), std::optional<qint64>(77)}) {
        state->_pingMs = before;
        QSignalSpy ping(state.get(), &HomeScreenState::_pingMsChanged);
        QElapsedTimer clock;
        clock.start();
        state->_measurePing();
        QTRY_VERIFY_WITH_TIMEOUT(!state->_pingMeasuring, 15000);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(state->_pingMs, before);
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

    auto state = makeState(port);
    state->_pingMs = 55;
    QElapsedTimer elapsed;
    elapsed.start();
    state->_measurePing();
    QTRY_VERIFY_WITH_TIMEOUT(!state->_pingMeasuring, kWaitMs);
    QCOMPARE(state->_pingMs, std::optional<qint64>(55));
    // Three whole time-outs went by (a lower bound only; the machine may be slow).
    QVERIFY(elapsed.elapsed() >= 3 * m_timings.pingAttemptTimeout.count());
}

void TestMonitors::latency_secondCallIsDropped()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto state = makeState(server.serverPort());
    QSignalSpy measuring(state.get(), &HomeScreenState::_pingMeasuringChanged);
    auto first = state->_measurePingAsync();
    auto second = state->_measurePingAsync();
    QVERIFY(second.isReady());
    QVERIFY(!first.isReady());
    QCoro::waitFor(first);
    QCOMPARE(measuring.count(), 2); // one measurement: on, then off
    int accepted = 0;
    while (server.hasPendingConnections()) {
        delete server.nextPendingConnection();
        ++accepted;
    }
    QCOMPARE(accepted, 3);
}

void TestMonitors::latency_timerMeasuresAtOnceAndKeepsOneTimer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto state = makeState(server.serverPort());
    state->_startPingTimer();
    QVERIFY(state->_pingMeasuring); // the first measurement runs at once
    QPointer<QTimer> first = state->_pingTimer.get();
    state->_startPingTimer(); // its own measurement is dropped: one is running
    QVERIFY(first.isNull());
    QVERIFY(state->_pingTimer->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!state->_pingMeasuring, kWaitMs);
    QVERIFY(state->_pingMs.has_value());
    state->_stopPingTimer();
    QVERIFY(!state->_pingTimer->isActive());
    QVERIFY(state->_pingMs.has_value()); // the last value stays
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
    auto state = std::make_unique<HomeScreenState>(loopbackDeployment(listener.serverPort()), timings);
    for (int i = 0; i < 10; ++i) {
        state->_measurePing(); // the first attempt's connect is under way
        QThread::msleep(60);   // stalled past the attempt's time-out
        QTRY_VERIFY_WITH_TIMEOUT(!state->_pingMeasuring, kWaitMs);
        QTest::qWait(5); // whatever was queued meanwhile is delivered
    }
}

void TestMonitors::clock_countsTicksAndStops()
{
    auto state = makeState();
    QSignalSpy seconds(state.get(), &HomeScreenState::_sessionSecondsChanged);
    state->_sessionSeconds = 42;
    state->_startSessionTimer();
    QCOMPARE(state->_sessionTime(), QStringLiteral("00:00:00"));
    QCOMPARE(seconds.count(), 1);   // the reset notifies the bound views too
    QVERIFY(seconds.wait(kWaitMs)); // one tick
    QCOMPARE(state->_sessionTime(), QStringLiteral("00:00:01"));
    QCOMPARE(state->property("_sessionTime").toString(), QStringLiteral("00:00:01"));

    QPointer<QTimer> first = state->_sessionTimer.get();
    state->_startSessionTimer(); // again: the count restarts with a single timer
    QVERIFY(first.isNull());
    QCOMPARE(state->_sessionSeconds, 0);
    QTRY_VERIFY_WITH_TIMEOUT(state->_sessionSeconds >= 2, kWaitMs);
    state->_stopSessionTimer();
    QCOMPARE(state->_sessionSeconds, 0);
    QCOMPARE(state->_sessionTime(), QStringLiteral("00:00:00"));
    QVERIFY(!state->_sessionTimer->isActive());
}

QTEST_GUILESS_MAIN(TestMonitors)
#include "tst_monitors.moc"
