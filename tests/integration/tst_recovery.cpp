// Recovery through the real flows: network changes from an injected source, the health watchdog
// fed by the real meter, and the route record in the preference store, with the fake core in
// xray/ beside this binary and the fake powershell.exe on a test-only PATH.
#include "account/account_session.h"
#include "child_processes.h"
#include "core/pending_cleanups.h"
#include "fake_tool_logs.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "loopback_server.h"
#include "monitoring/network_change_source.h"
#include "service/route_script.h"
#include "service/route_record.h"
#include "tunnel/tunnel_controller.h"
#include "tunnel/tunnel_recovery.h"
#include "service/core_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {
using namespace std::chrono_literals;
// Passed to routeScript() and route_record::load(), so the host route in the expected clean-up is
// the one for this loopback address.
const QString kServer = QStringLiteral("127.0.0.1");
const QString kFullCleanup = QStringLiteral(
    "route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; "
    "route delete 127.0.0.1");
const QString kNoReplyBanner = QStringLiteral("Нет ответа от сервера. Проверьте подключение к интернету.");
// The request whose count shows whether the account's start has gone out yet.
const QByteArray kRegister = "/api/device/register";
// An upper bound: the waits that poll end as soon as their condition holds, so a large value costs
// time only when a test fails.
constexpr int kWaitMs = 5000;

/// A change source the test drives: it emits changed() itself and says whether it is online.
class FakeChanges : public NetworkChangeSource {
public:
    bool isOnline = true;
    // Keeps the last setActive() call, which lets a test see whether recovery is listening.
    bool active = false;
    void setActive(bool on) override { active = on; }
    bool online() const override { return isOnline; }
};

// Where in the watchdog's restart the SIGKILL lands: while the old core still runs and its routes
// are being deleted, or once the second core has started but the tunnel is still connecting.
enum class KillDuring { StopHalf, StartHalf };

// Situations in which a network change must not start another core. Offline goes one step further:
// its test then brings the network back and expects the restart.
enum class Quiet { Disconnected, AfterUserDisconnect, UserDisconnectsWhileSettling, RightAfterConnect, Offline };
} // namespace

// Each test builds its own HomeScreenState, but the fake tools' folders, the preference store and
// the environment are shared by the whole run. init() and cleanup() keep one test's files, record
// and late scripts out of the next.
class TestRecovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void networkChanges_restartOnce();
    void networkChanges_noRestart_data();
    void networkChanges_noRestart();
    void watchdog_restartsThenShowsTheBanner();
    void watchdogRestart_coreKilledMidway_leavesOneCore_data();
    void watchdogRestart_coreKilledMidway_leavesOneCore();
    void routeRecord_followsTheRoutes_data();
    void routeRecord_followsTheRoutes();
    void leftRecord_isDeletedBeforeAnythingElse_data();
    void leftRecord_isDeletedBeforeAnythingElse();
    void killedWhileConnected_nextStartDeletesTheRoutesFirst();

private:
    std::unique_ptr<HomeScreenState> makeState(const Timings &timings, int apiPort = 80);
    bool connectNow(HomeScreenState &state);
    // Reads the log anew on each call, so it can be polled inside the QTRY macros.
    QStringList psScripts() const { return fake_logs::psScripts(m_psDir.path()); }
    // Counts starts since init() emptied the folder, including cores that have ended: a connection
    // followed by one restart gives 2.
    qsizetype coreStarts() const { return fake_logs::coreStarts(m_coreDir.path()).size(); }
    // QVERIFY leaves only this helper when it fails: the test is marked as failed, but the caller
    // runs on.
    void write(const QString &name, const QByteArray &content)
    {
        QVERIFY(fake_logs::writeFile(m_psDir.path(), name, content));
    }
    // The cast holds only for a state from makeState(), which installs a FakeChanges; with another
    // source it would be undefined behaviour.
    FakeChanges *changes(HomeScreenState &state)
    {
        return static_cast<FakeChanges *>(state.recovery()->changeSource());
    }

    QTemporaryDir m_psDir;
    QTemporaryDir m_coreDir;
    QTemporaryDir m_settings;
    QTcpServer m_pingTarget;
    // The short timings set once in initTestCase(). A test that needs other values changes a copy,
    // because later tests read this one.
    Timings m_timings;
};

void TestRecovery::initTestCase()
{
    QVERIFY(m_psDir.isValid() && m_coreDir.isValid() && m_settings.isValid());
    QVERIFY2(QFile::exists(kXrayExePath()), qPrintable(kXrayExePath()));
    // Child processes inherit these variables, so they must be set before the first fake tool is
    // started.
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(m_psDir.path()));
    qputenv("ZAVRU_FAKE_XRAY_DIR", QFile::encodeName(m_coreDir.path()));
    qputenv("PATH", fake_logs::pathWithFakes());
    // The preference store lives in a temporary folder, never the user's own.
    QCoreApplication::setOrganizationName(QStringLiteral("ZavruTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_recovery"));
    // QSettings objects made without arguments use this format. Without it they would use the
    // native one, which the setPath() call for IniFormat does not redirect.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
    // No port is given, so the system picks a free one; makeState() hands it on to the deployment.
    QVERIFY(m_pingTarget.listen(QHostAddress::LocalHost));

    m_timings.startCheckDelay = 100ms;
    m_timings.reconnectPeriod = 600ms;
    m_timings.pingAttemptTimeout = 500ms;
    m_timings.pingPause = 5ms;
    m_timings.speedPeriod = 1h; // the tests take the meter's samples themselves
    m_timings.connectAnimation = 20ms;
    m_timings.networkSettleDelay = 150ms;
    // With no window, a change counts even just after the tunnel came up, as the restart tests
    // need. The row about the tunnel's own changes sets 10 s instead.
    m_timings.networkCoalesceWindow = 0ms;
}

// Qt Test runs this before each test function and each data row, so script and core counts start
// from zero every time.
void TestRecovery::init()
{
    // Also removes control files such as cleanup.delay, which would otherwise slow the fake tools
    // in the next test.
    for (QTemporaryDir *dir : {&m_psDir, &m_coreDir}) {
        QDir d(dir->path());
        for (const QString &name : d.entryList(QDir::Files))
            d.remove(name);
    }
    // A record left by an earlier test would make the next initState() delete routes that the test
    // does not expect.
    route_record::clear();
    // The gateway and the tunnel's interface index, with spaces and CRLF around them. The tests
    // expect plain "17" back, so the padding has to be trimmed on the way.
    write(QStringLiteral("route.out"), " 192.168.1.1 \r\n 17 \r\n");
}

// Runs once the test's local state is gone. A clean-up can outlive that state, and without this
// wait its script could be logged after init() has emptied the folder for the next test.
void TestRecovery::cleanup()
{
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
}

std::unique_ptr<HomeScreenState> TestRecovery::makeState(const Timings &timings, int apiPort)
{
    auto state = std::make_unique<HomeScreenState>(loopbackDeployment(m_pingTarget.serverPort(), apiPort), timings);
    // An active account is what lets the tunnel reconnect after its core exits; the test that
    // wants no reconnect turns this off again.
    state->account()->setStateForTest([](auto &a) { a.isActive = true; });
    state->account()->setFingerprintSourceForTest([] { return platform::Fingerprint{QStringLiteral("fp-1"), {}}; });
    state->recovery()->setChangeSource(new FakeChanges);
    return state;
}

// Call it on a disconnected state only, since the same toggle disconnects a connected one. It
// returns false if the toggle does not switch to connecting at once, or if the connection is not
// up within kWaitMs.
bool TestRecovery::connectNow(HomeScreenState &state)
{
    state.tunnel()->_toggleConnect();
    return state.tunnel()->_connecting() && QTest::qWaitFor([&] { return state.tunnel()->_connected(); }, kWaitMs);
}

void TestRecovery::networkChanges_restartOnce()
{
    Timings timings = m_timings;
    // Much longer than the burst, which takes about 3 × 40 = 120 ms, so that the check that
    // nothing restarts yet does not race with the timer on a slow machine.
    timings.networkSettleDelay = 1s;
    auto state = makeState(timings);
    QVERIFY(!changes(*state)->active); // nobody listens while disconnected
    QVERIFY(connectNow(*state));
    QVERIFY(changes(*state)->active);
    const qint64 firstCore = state->tunnel()->core()->processId();

    // A burst: the Wi-Fi goes, another network comes, its medium is reported. The restart
    // waits until it has settled.
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(40);
        emit changes(*state)->changed();
    }
    QVERIFY(!state->recovery()->restarting());
    QVERIFY(state->tunnel()->_connected());
    // The second start is awaited before the connected state: the tunnel still counts as connected
    // until the restart begins, so the other order could pass with the old core.
    QTRY_COMPARE_WITH_TIMEOUT(coreStarts(), 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->_connected(), kWaitMs);
    // The stop sequence, then the start sequence: the old routes go before the new script runs.
    QCOMPARE(psScripts(), QStringList({routeScript(kServer), kFullCleanup, routeScript(kServer)}));
    QVERIFY(state->tunnel()->core()->processId() != firstCore);
    QVERIFY(!state->tunnel()->errorText());
    // The restart runs the stop sequence too, but must not be taken for the user's own disconnect.
    QVERIFY(!state->tunnel()->userStopped());

    // Two more settle delays, 2 s, in which a second restart from the same burst would show up.
    QTest::qWait(static_cast<int>(2 * timings.networkSettleDelay.count()));
    QCOMPARE(coreStarts(), 2); // one restart for the burst
}

void TestRecovery::networkChanges_noRestart_data()
{
    QTest::addColumn<Quiet>("situation");
    QTest::newRow("disconnected") << Quiet::Disconnected;
    QTest::newRow("after the user's disconnect") << Quiet::AfterUserDisconnect;
    QTest::newRow("the user disconnects while it settles") << Quiet::UserDisconnectsWhileSettling;
    QTest::newRow("the tunnel's own changes, right after it came up") << Quiet::RightAfterConnect;
    QTest::newRow("no network: none until it is back") << Quiet::Offline;
}

void TestRecovery::networkChanges_noRestart()
{
    QFETCH(Quiet, situation);
    Timings timings = m_timings;
    // The 10 s window is far longer than the 600 ms this test waits, so the change falls inside
    // it.
    if (situation == Quiet::RightAfterConnect)
        timings.networkCoalesceWindow = 10s;
    auto state = makeState(timings);
    FakeChanges *source = changes(*state);
    // The core starts expected from the test's own connection: none in the disconnected row, one
    // in the others. Any more would be a restart.
    const int starts = situation == Quiet::Disconnected ? 0 : 1;
    if (starts)
        QVERIFY(connectNow(*state));
    if (situation == Quiet::AfterUserDisconnect) {
        state->tunnel()->_toggleConnect();
        QTRY_VERIFY_WITH_TIMEOUT(!state->tunnel()->_connected(), kWaitMs);
        QVERIFY(!source->active);
    }
    // Set only after connecting, so the offline row starts from a tunnel that is up.
    source->isOnline = situation != Quiet::Offline;

    emit source->changed();
    // No event loop runs between the signal and this toggle, so the settle timer cannot fire
    // before the user's disconnect.
    if (situation == Quiet::UserDisconnectsWhileSettling)
        state->tunnel()->_toggleConnect();
    // Four settle delays, 4 × 150 = 600 ms, leave time for an unwanted restart to happen.
    QTest::qWait(static_cast<int>(4 * timings.networkSettleDelay.count()));
    QCOMPARE(coreStarts(), starts);
    // Clean-up scripts are left out of the count because the rows with a user's disconnect run
    // them rightly.
    QCOMPARE(psScripts().count(routeScript(kServer)), starts);

    // Shows that being offline was what held the restart back: the same signal with the network
    // present leads to a second core.
    if (situation == Quiet::Offline) {
        source->isOnline = true;
        emit source->changed(); // the network is back
        QTRY_COMPARE_WITH_TIMEOUT(coreStarts(), 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->_connected(), kWaitMs);
    }
}

void TestRecovery::watchdog_restartsThenShowsTheBanner()
{
    auto state = makeState(m_timings);
    QVERIFY(connectNow(*state));
    // Four samples of the real meter: a base, then three that sent bytes and received none.
    const auto stall = [&] {
        for (const char *sent : {"1000", "2000", "3000", "4000"}) {
            // The first line is the received count, the second the sent one. Received stays at 500
            // while sent grows by 1000 a sample.
            write(QStringLiteral("counters.out"), QByteArray("500\n") + sent + "\n");
            // Runs the event loop until the sample is finished, so the next pass does not
            // overwrite the counters while they are being read.
            QCoro::waitFor(state->traffic()->_pollSpeed());
        }
    };

    stall();
    QTRY_COMPARE_WITH_TIMEOUT(coreStarts(), 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->_connected(), kWaitMs);
    QVERIFY(psScripts().contains(kFullCleanup));
    // The first stall is handled silently; the banner is for a stall that a restart has not cured.
    QVERIFY(!state->tunnel()->errorText());

    // Within the minute it happens again: the banner, and no further restart.
    stall();
    // Needs no polling: the samples taken in stall() have finished by the time it returns.
    QCOMPARE(state->tunnel()->errorText(), std::optional<QString>(kNoReplyBanner));
    stall();
    QTest::qWait(200);
    QCOMPARE(coreStarts(), 2);
    QVERIFY(state->tunnel()->_connected());
    QCOMPARE(state->tunnel()->errorText(), std::optional<QString>(kNoReplyBanner));
}

void TestRecovery::watchdogRestart_coreKilledMidway_leavesOneCore_data()
{
    QTest::addColumn<KillDuring>("during");
    QTest::addColumn<int>("startCheckMs");
    QTest::addColumn<QByteArray>("cleanupDelayMs");
    QTest::addColumn<QByteArray>("routeDelayMs");
    // The slow clean-up holds the stop half open for 400 ms, long enough for the test to see the
    // script in the log and kill the old core.
    QTest::newRow("the stop half") << KillDuring::StopHalf << 100 << QByteArray("400") << QByteArray("0");
    // Here the slow route script keeps the tunnel connecting after the second core has started, so
    // that the kill lands before the connection is up.
    QTest::newRow("the start half") << KillDuring::StartHalf << 100 << QByteArray("0") << QByteArray("300");
    // The product's 800 ms start check, and PowerShell runs as long as they take on a real machine.
    QTest::newRow("the stop half, realistic timings")
        << KillDuring::StopHalf << 800 << QByteArray("700") << QByteArray("1500");
    QTest::newRow("the start half, realistic timings")
        << KillDuring::StartHalf << 800 << QByteArray("700") << QByteArray("1500");
}

void TestRecovery::watchdogRestart_coreKilledMidway_leavesOneCore()
{
    QFETCH(KillDuring, during);
    QFETCH(int, startCheckMs);
    QFETCH(QByteArray, cleanupDelayMs);
    QFETCH(QByteArray, routeDelayMs);
    Timings timings = m_timings;
    timings.startCheckDelay = std::chrono::milliseconds(startCheckMs);
    auto state = makeState(timings);
    TunnelController *tunnel = state->tunnel();
    QVERIFY(connectNow(*state));
    // Written only after the first connection, so the delays slow the restart and not the set-up.
    write(QStringLiteral("cleanup.delay"), cleanupDelayMs);
    write(QStringLiteral("route.delay"), routeDelayMs);

    // Never two cores at once, from here to the end.
    int mostCores = 0;
    QTimer watch;
    // The lambda holds references to locals; the timer is declared after mostCores and so is
    // destroyed before it. Samples are taken only while an event loop runs, as it does in the QTRY
    // and qWait calls.
    connect(&watch, &QTimer::timeout, this,
            [&] { mostCores = std::max(mostCores, int(runningChildren(kXrayExePath()).size())); });
    watch.start(5);

    // The tunnel stalls: the real meter's samples send bytes and receive none, until the watchdog
    // restarts it.
    for (const char *sent : {"1000", "2000", "3000", "4000"}) {
        write(QStringLiteral("counters.out"), QByteArray("500\n") + sent + "\n");
        QCoro::waitFor(state->traffic()->_pollSpeed());
    }
    QTRY_VERIFY_WITH_TIMEOUT(state->recovery()->restarting(), kWaitMs);
    if (during == KillDuring::StopHalf) {
        // The routes are being deleted; the old core still runs.
        QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs);
        // The kill below dereferences core(), so it must not be null in either branch.
        QVERIFY(tunnel->core());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(coreStarts(), 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(tunnel->core(), kWaitMs);
        // Makes sure the kill hits the start half and not a tunnel that has already come up.
        QVERIFY(tunnel->_connecting());
    }
    ::kill(static_cast<pid_t>(tunnel->core()->processId()), SIGKILL);

    // Whatever took over (the restart's start or the reconnect), the tunnel comes back once,
    // with the routes of the core that runs recorded and no notice beside the connected look.
    QTRY_VERIFY_WITH_TIMEOUT(!state->recovery()->restarting() && tunnel->_connected() && !tunnel->_connecting(),
                             4 * kWaitMs);
    // 600 + 300 = 900 ms, so a reconnect timer still armed by the kill would have fired before the
    // checks that follow.
    QTest::qWait(static_cast<int>(timings.reconnectPeriod.count()) + 300); // a stale handler would act by now
    QVERIFY(tunnel->_connected());
    // Exactly one child, and it is the one the controller holds: a forgotten core would make the
    // list longer or show another id.
    QCOMPARE(runningChildren(kXrayExePath()), QList<qint64>{tunnel->core()->processId()});
    QVERIFY(!tunnel->errorText());
    QVERIFY(!tunnel->reconnectPending());
    QCOMPARE(tunnel->tunIfIndex(), std::optional<QString>(QStringLiteral("17")));
    const std::optional<RecordedRoutes> recorded = route_record::load(kServer);
    QVERIFY(recorded && recorded->tunIfIndex == tunnel->tunIfIndex());

    // The user disconnects: no core is left.
    tunnel->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!tunnel->_connected(), 4 * kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(runningChildren(kXrayExePath()).isEmpty(), kWaitMs);
    watch.stop();
    // Compared with 1 rather than an upper limit, so a watch that never saw a core fails as well.
    QCOMPARE(mostCores, 1);
}

void TestRecovery::routeRecord_followsTheRoutes_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the user disconnects") << "disconnect";
    QTest::newRow("the core exits") << "exit";
    QTest::newRow("the screen goes away") << "disposal";
}

void TestRecovery::routeRecord_followsTheRoutes()
{
    QFETCH(QString, end);
    auto state = makeState(m_timings);
    QVERIFY(connectNow(*state));
    const std::optional<RecordedRoutes> recorded = route_record::load(kServer);
    QVERIFY(recorded);
    QCOMPARE(recorded->tunIfIndex, std::optional<QString>(QStringLiteral("17")));
    QCOMPARE(recorded->bypassRouteHost, std::optional<QString>(kServer));

    if (end == QLatin1String("disconnect")) {
        state->tunnel()->_toggleConnect();
    } else if (end == QLatin1String("exit")) {
        // No reconnect that would record routes again.
        state->account()->setStateForTest([](auto &a) { a.isActive = false; });
        ::kill(static_cast<pid_t>(state->tunnel()->core()->processId()), SIGKILL);
    } else {
        state.reset();
        // The controller is gone by now, so the clean-up it left behind can be awaited only
        // through the shared PendingCleanups.
        QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!route_record::load(kServer), kWaitMs);
}

void TestRecovery::leftRecord_isDeletedBeforeAnythingElse_data()
{
    // An invalid QVariant means that the key is not written at all, which differs from an empty
    // value.
    QTest::addColumn<QVariant>("index");
    QTest::addColumn<QVariant>("host");
    // Empty when no script may run; the account's start then must not wait either.
    QTest::addColumn<QString>("cleanup");
    QTest::newRow("both routes") << QVariant(QStringLiteral("17")) << QVariant(kServer) << kFullCleanup;
    QTest::newRow("the host route only") << QVariant() << QVariant(kServer) << "route delete 127.0.0.1";
    // The client records no host but its server: a record of any other runs nothing.
    QTest::newRow("another host") << QVariant() << QVariant(QStringLiteral("203.0.113.9")) << QString();
    // The index alone would be usable, but a host other than the server rules out the whole
    // record.
    QTest::newRow("the default routes' address")
        << QVariant(QStringLiteral("17")) << QVariant(QStringLiteral("0.0.0.0")) << QString();
    // Only the index is refused. The host is the server, so its route is still deleted and a
    // single command remains.
    QTest::newRow("an index that carries a command")
        << QVariant(QStringLiteral("17; Stop-Computer")) << QVariant(kServer) << "route delete 127.0.0.1";
    QTest::newRow("no record") << QVariant() << QVariant() << QString();
}

void TestRecovery::leftRecord_isDeletedBeforeAnythingElse()
{
    QFETCH(QVariant, index);
    QFETCH(QVariant, host);
    QFETCH(QString, cleanup);
    {
        // The inner block ends this object, which writes its values to the store before the state
        // under test reads them.
        QSettings settings;
        if (index.isValid())
            settings.setValue(QString::fromLatin1(route_record::kTunIfIndexKey), index);
        if (host.isValid())
            settings.setValue(QString::fromLatin1(route_record::kBypassRouteHostKey), host);
    }
    // Keeps the deletion going for 300 ms, so the waiting status can still be seen right after
    // initState() returns.
    write(QStringLiteral("cleanup.delay"), "300");
    LoopbackServer server;
    server.on("POST", kRegister, {404, {}});
    auto state = makeState(m_timings, server.port());

    state->initState();
    // While the routes are deleted, the account's start waits.
    QCOMPARE(state->account()->statusText() == QStringLiteral("Запуск..."), !cleanup.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(server.count("POST", kRegister), 1, kWaitMs);
    // Compares the whole list, so a repeated clean-up or a stray route script fails too.
    QCOMPARE(psScripts(), cleanup.isEmpty() ? QStringList() : QStringList{cleanup}); // once
    QVERIFY(!route_record::load(kServer));
}

void TestRecovery::killedWhileConnected_nextStartDeletesTheRoutesFirst()
{
    // Both client processes get this folder as their configuration home, so the second finds the
    // record that the first left.
    QTemporaryDir store;
    QVERIFY(store.isValid());
    LoopbackServer server;
    server.on("POST", kRegister, {404, {}});
    // The environment is copied from this process, so the clients also get the fake tools' folders
    // and PATH set in initTestCase().
    const auto startClient = [&](const QString &mode) {
        auto client = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), store.path());
        client->setProcessEnvironment(environment);
        client->start(QStringLiteral(ZAVRU_TEST_BIN_DIR "/client_driver"),
                      {mode, QString::number(server.port()), QString::number(m_pingTarget.serverPort())});
        return client;
    };
    const QString storeFile = store.filePath(QStringLiteral("ZavruTests/client_driver.conf"));
    // True if either key is left, so a negative result means that both were removed. It opens the
    // file by path because the clients' store is not this process's own.
    const auto recorded = [&] {
        const QSettings settings(storeFile, QSettings::IniFormat);
        return settings.contains(route_record::kTunIfIndexKey) || settings.contains(route_record::kBypassRouteHostKey);
    };

    auto first = startClient(QStringLiteral("connect"));
    QTRY_VERIFY_WITH_TIMEOUT(first->canReadLine(), kWaitMs);
    QCOMPARE(first->readLine().trimmed(), QByteArray("connected"));
    QCOMPARE(QSettings(storeFile, QSettings::IniFormat).value(route_record::kTunIfIndexKey).toString(),
             QStringLiteral("17"));
    first->kill(); // no clean-up of any kind
    QVERIFY(first->waitForFinished());
    QVERIFY(recorded());

    // Drops the first client's calls, including its route script, so the later comparison sees the
    // second client's scripts alone.
    QFile::remove(QDir(m_psDir.path()).filePath(QStringLiteral("calls.log")));
    write(QStringLiteral("cleanup.delay"), "2000");
    auto second = startClient(QStringLiteral("start"));
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs);
    // 500 ms lies well inside the 2000 ms clean-up delay, so a request sent too early would
    // already have been counted.
    QTest::qWait(500);
    QCOMPARE(server.count("POST", kRegister), 0); // nothing goes out while the routes are deleted
    QTRY_COMPARE_WITH_TIMEOUT(server.count("POST", kRegister), 1, kWaitMs);
    QCOMPARE(psScripts(), QStringList{kFullCleanup});
    QVERIFY(!recorded());
    // Ended and awaited here, so the client is gone before its store folder and the server are
    // destroyed.
    second->kill();
    QVERIFY(second->waitForFinished());
}

// The tests need an event loop but no window, so a main without a GUI application is enough.
QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
