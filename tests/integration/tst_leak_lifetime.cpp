// Leak protection's lifetime through the real flows, with the service's steps in-process and a
// recording engine: each step the engine is given is kept with what the fakes had done by then
// (the core's starts, the PowerShell runs, whether the core still ran), so that the order of the
// filters against the core and the route script shows. A window of its own process, killed,
// shows the session's end over the channel.
#include "account/account_session.h"
#include "core/pending_cleanups.h"
#include "fake_tool_logs.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "service/core_paths.h"
#include "service/recording_leak_engine.h"
#include "service/route_script.h"
#include "service/service_server.h"
#include "service/tunnel_service.h"
#include "tunnel/tunnel_controller.h"
#include "tunnel/tunnel_recovery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {
constexpr int kWaitMs = 5000;
const QString kFullCleanup = QStringLiteral(
    "route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; "
    "route delete 127.0.0.1");

bool processRuns(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

bool hasRow(const leak::Plan &plan, leak::Row row)
{
    for (const leak::Filter &filter : plan.filters) {
        if (filter.row == row)
            return true;
    }
    return false;
}

/// One step of the engine, with what the fakes had done when it came.
struct Step {
    bool close = false;
    bool armed = false;  ///< the plan blocks all IPv4 (only an armed plan does)
    bool tunnel = false; ///< the plan has the tunnel's rows
    qsizetype coreStarts = 0;
    QStringList scripts;
    bool coreRuns = false; ///< the latest core still ran
};

/// The recorder, and a note of the fakes' logs at each of its steps.
class TimelineEngine : public leak::LeakEngine {
public:
    /// `refuse`: the next transaction that adds filters is refused, as the system may.
    TimelineEngine(QString psDir, QString coreDir, std::vector<Step> &steps, bool &refuse)
        : m_psDir(std::move(psDir)), m_coreDir(std::move(coreDir)), m_steps(steps), m_refuse(refuse)
    {
    }
    std::string apply(const leak::Plan &plan) override
    {
        if (std::exchange(m_refuse, false))
            return "Access is denied.";
        std::string error = m_recorder.apply(plan);
        if (error.empty())
            note(false, plan);
        return error;
    }
    void close() override
    {
        m_recorder.close();
        note(true, {});
    }
    const leak::Plan &held() const override { return m_recorder.held(); }

private:
    void note(bool close, const leak::Plan &plan)
    {
        const QList<QJsonObject> starts = fake_logs::coreStarts(m_coreDir);
        const qint64 pid = starts.isEmpty() ? 0 : starts.last().value(QLatin1String("pid")).toInteger();
        m_steps.push_back(Step{close, hasRow(plan, leak::Row::AllIpv4), hasRow(plan, leak::Row::TunnelInterface),
                               starts.size(), fake_logs::psScripts(m_psDir), processRuns(pid)});
    }

    leak::RecordingLeakEngine m_recorder;
    QString m_psDir;
    QString m_coreDir;
    std::vector<Step> &m_steps;
    bool &m_refuse;
};
} // namespace

class TestLeakLifetime : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void armedBeforeTheCore_tunnelRowsAfterTheRoutes();
    void userDisconnect_disarmsAfterTheRoutesAndTheCore();
    void killedCore_keepsTheBlock_untilTheReconnect();
    void watchdogRestart_neverDisarms();
    void inactiveAccount_disarms();
    void switchOff_liftsTheBlockAtOnce();
    void switchOffAtStart_nothingArmed();
    void refusedFilters_failTheStart();
    void killedWindow_leavesNothingArmed();
    void disarmWaitingForTheStop_ends_data();
    void disarmWaitingForTheStop_ends();

private:
    std::unique_ptr<HomeScreenState> makeState();
    bool connectNow(HomeScreenState &state);
    /// The last step, or a default one when there is none.
    Step last() const { return m_steps.empty() ? Step{} : m_steps.back(); }
    bool anyDisarm(size_t from = 0) const;
    bool anyArmed() const;

    QTemporaryDir m_psDir;
    QTemporaryDir m_coreDir;
    QTcpServer m_pingTarget;
    Timings m_timings;
    std::vector<Step> m_steps;
    bool m_refuseNext = false;
};

void TestLeakLifetime::initTestCase()
{
    QVERIFY(m_psDir.isValid() && m_coreDir.isValid());
    QVERIFY2(QFile::exists(kXrayExePath()), qPrintable(kXrayExePath()));
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(m_psDir.path()));
    qputenv("ZAVRU_FAKE_XRAY_DIR", QFile::encodeName(m_coreDir.path()));
    qputenv("PATH", fake_logs::pathWithFakes());
    QVERIFY(m_pingTarget.listen(QHostAddress::LocalHost));
    m_timings.startCheckDelay = std::chrono::milliseconds(300);
    m_timings.reconnectPeriod = std::chrono::milliseconds(400);
    m_timings.pingAttemptTimeout = std::chrono::milliseconds(500);
    m_timings.pingPause = std::chrono::milliseconds(5);
    m_timings.speedPeriod = std::chrono::milliseconds(50);
    m_timings.connectAnimation = std::chrono::milliseconds(20);
    // The service's steps with the timeline's engine.
    tunnel_steps::setFactory([this](const Deployment &deployment, const Timings &timings, QObject *parent) {
        return new TunnelService(
            deployment, timings, parent,
            std::make_unique<TimelineEngine>(m_psDir.path(), m_coreDir.path(), m_steps, m_refuseNext));
    });
}

void TestLeakLifetime::init()
{
    for (QTemporaryDir *dir : {&m_psDir, &m_coreDir}) {
        QDir d(dir->path());
        for (const QString &name : d.entryList(QDir::Files))
            d.remove(name);
    }
    QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("route.out"), " 192.168.1.1 \r\n 17 \r\n"));
    m_steps.clear();
    m_refuseNext = false;
}

void TestLeakLifetime::cleanup()
{
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
}

std::unique_ptr<HomeScreenState> TestLeakLifetime::makeState()
{
    auto state = std::make_unique<HomeScreenState>(loopbackDeployment(m_pingTarget.serverPort()), m_timings);
    state->account()->setStateForTest([](auto &a) {
        a.isActive = true;
        a.uuid3xui = QStringLiteral("client-id");
    });
    return state;
}

bool TestLeakLifetime::connectNow(HomeScreenState &state)
{
    state.tunnel()->_toggleConnect();
    return QTest::qWaitFor([&] { return state.tunnel()->_connected(); }, kWaitMs);
}

bool TestLeakLifetime::anyDisarm(size_t from) const
{
    for (size_t i = from; i < m_steps.size(); ++i) {
        if (m_steps[i].close || !m_steps[i].armed)
            return true;
    }
    return false;
}

bool TestLeakLifetime::anyArmed() const
{
    for (const Step &step : m_steps) {
        if (step.armed)
            return true;
    }
    return false;
}

void TestLeakLifetime::armedBeforeTheCore_tunnelRowsAfterTheRoutes()
{
    auto state = makeState();
    QVERIFY(state->tunnel()->leakProtectionSwitch()); // on by default
    QVERIFY(connectNow(*state));
    QVERIFY(state->tunnel()->blocked());
    QCOMPARE(m_steps.size(), size_t(2));
    // Armed, before any core and any script.
    QVERIFY(m_steps[0].armed && !m_steps[0].tunnel && !m_steps[0].close);
    QCOMPARE(m_steps[0].coreStarts, 0);
    QVERIFY(m_steps[0].scripts.isEmpty());
    // The tunnel's rows once the route script has run, with the core running; the block stays.
    QVERIFY(m_steps[1].armed && m_steps[1].tunnel);
    QCOMPARE(m_steps[1].coreStarts, 1);
    QCOMPARE(m_steps[1].scripts, QStringList{routeScript(QStringLiteral("127.0.0.1"))});
    QVERIFY(m_steps[1].coreRuns);
}

void TestLeakLifetime::userDisconnect_disarmsAfterTheRoutesAndTheCore()
{
    auto state = makeState();
    QVERIFY(connectNow(*state));
    const size_t before = m_steps.size();
    // Long enough that a disarm before the routes' deletion would show.
    QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("cleanup.delay"), "300"));
    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(last().close, kWaitMs);
    QVERIFY(!state->tunnel()->blocked());
    // Nothing lifted the block before the routes went and the core was gone: the tunnel's rows
    // went with the core, then the engine closed.
    for (size_t i = before; i + 1 < m_steps.size(); ++i)
        QVERIFY2(m_steps[i].armed && !m_steps[i].close, qPrintable(QString::number(i)));
    QVERIFY(m_steps.back().scripts.contains(kFullCleanup));
    QVERIFY(!m_steps.back().coreRuns);
    QVERIFY(!state->tunnel()->reconnectPending());
}

void TestLeakLifetime::killedCore_keepsTheBlock_untilTheReconnect()
{
    auto state = makeState();
    QVERIFY(connectNow(*state));
    const qint64 pid = state->tunnel()->core()->processId();
    const size_t before = m_steps.size();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->reconnectPending(), kWaitMs);
    // The tunnel's rows went (its adapter went with the core); the block stayed.
    QVERIFY(m_steps.size() > before);
    QVERIFY(m_steps[before].armed && !m_steps[before].tunnel);
    QVERIFY(state->tunnel()->blocked());
    // The reconnect: armed already, the tunnel's rows come back after its routes; never disarmed.
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->_connected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(last().tunnel, kWaitMs);
    QCOMPARE(fake_logs::coreStarts(m_coreDir.path()).size(), 2);
    QVERIFY(!anyDisarm(before));
}

void TestLeakLifetime::watchdogRestart_neverDisarms()
{
    auto state = makeState();
    QVERIFY(connectNow(*state));
    const size_t before = m_steps.size();
    bool done = false;
    [](TunnelRecovery *recovery, bool *finished) -> QCoro::Task<> {
        co_await recovery->restartOnce();
        *finished = true;
    }(state->recovery(), &done);
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->_connected(), kWaitMs);
    // The stop took the tunnel's rows, the new start's routes brought them back.
    QTRY_VERIFY_WITH_TIMEOUT(m_steps.size() >= before + 2 && last().tunnel, kWaitMs);
    QVERIFY(!m_steps[before].tunnel);
    QCOMPARE(fake_logs::coreStarts(m_coreDir.path()).size(), 2);
    QVERIFY(!anyDisarm(before));
    QVERIFY(state->tunnel()->blocked());
}

void TestLeakLifetime::inactiveAccount_disarms()
{
    auto state = makeState();
    QVERIFY(connectNow(*state));
    state->account()->setStateForTest([](auto &a) { a.isActive = false; });
    ::kill(static_cast<pid_t>(state->tunnel()->core()->processId()), SIGKILL);
    // Nothing will bring the tunnel back: the reconnect's tick disarms.
    QTRY_VERIFY_WITH_TIMEOUT(last().close, kWaitMs);
    QVERIFY(!state->tunnel()->blocked());
    QCOMPARE(last().coreStarts, 1);
}

void TestLeakLifetime::switchOff_liftsTheBlockAtOnce()
{
    auto state = makeState();
    QVERIFY(connectNow(*state));
    QVERIFY(fake_logs::writeFile(m_coreDir.path(), QStringLiteral("control"), "100")); // each reconnect dies early
    ::kill(static_cast<pid_t>(state->tunnel()->core()->processId()), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->reconnectPending(), kWaitMs);
    QVERIFY(state->tunnel()->blocked() && last().armed);
    // The way out while reconnecting (a captive portal's page): the block lifts at once.
    state->tunnel()->setLeakProtectionSwitch(false);
    QTRY_VERIFY_WITH_TIMEOUT(last().close, kWaitMs);
    QVERIFY(!state->tunnel()->blocked());
    // On again while reconnecting: armed at once.
    state->tunnel()->setLeakProtectionSwitch(true);
    QTRY_VERIFY_WITH_TIMEOUT(last().armed, kWaitMs);
    QVERIFY(state->tunnel()->blocked());
}

void TestLeakLifetime::switchOffAtStart_nothingArmed()
{
    auto state = makeState();
    state->tunnel()->setLeakProtectionSwitch(false);
    QVERIFY(connectNow(*state));
    QVERIFY(!state->tunnel()->blocked());
    // Only the tunnel's own rows (its DNS, IPv6 blocked), never a block of everything.
    QVERIFY(!anyArmed());
    QVERIFY(last().tunnel);
}

void TestLeakLifetime::refusedFilters_failTheStart()
{
    // The system refuses the filters: the start fails with its text, no core starts, and
    // nothing is left armed.
    auto state = makeState();
    m_refuseNext = true;
    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->errorText().has_value(), kWaitMs);
    QCOMPARE(*state->tunnel()->errorText(), QStringLiteral("Ошибка запуска VPN: Access is denied."));
    QVERIFY(!state->tunnel()->_connecting() && !state->tunnel()->_connected());
    QVERIFY(!state->tunnel()->blocked());
    QVERIFY(!state->tunnel()->reconnectPending());
    QVERIFY(fake_logs::coreStarts(m_coreDir.path()).isEmpty());
    QVERIFY(!anyArmed());
}

void TestLeakLifetime::killedWindow_leavesNothingArmed()
{
    // The service's own end of the channel, in this process, and a window of its own process
    // that arms, starts the core, sets up the routes and is killed.
    std::vector<Step> steps;
    bool refuse = false;
    auto *engine = new TimelineEngine(m_psDir.path(), m_coreDir.path(), steps, refuse);
    TunnelService service(loopbackDeployment(m_pingTarget.serverPort()), m_timings, nullptr,
                          std::unique_ptr<leak::LeakEngine>(engine));
    ServiceServer server(service);
    const QString name = QDir(m_psDir.path()).filePath(QStringLiteral("service.sock"));
    QVERIFY(!server.listen(name));
    QProcess window;
    window.start(QStringLiteral("python3"),
                 {QStringLiteral(ZAVRU_TEST_SOURCE_DIR "/service/killed_window.py"), name, QStringLiteral("armed")});
    QVERIFY(window.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(window.canReadLine(), kWaitMs);
    const qint64 corePid = window.readLine().trimmed().toLongLong();
    QTRY_VERIFY_WITH_TIMEOUT(window.canReadLine(), kWaitMs); // "ready": the routes are set up
    QVERIFY(processRuns(corePid));
    QVERIFY(service.leakProtectionArmed());
    QVERIFY(!steps.empty() && steps.front().armed && steps.front().coreStarts == 0);
    QVERIFY(steps.back().tunnel);

    window.kill();
    QElapsedTimer sinceKill;
    sinceKill.start();
    QTRY_VERIFY_WITH_TIMEOUT(service.leakEngine().held().empty(), 2000);
    QVERIFY(sinceKill.elapsed() < 2000);
    QVERIFY(steps.back().close);
    QVERIFY(!service.leakProtectionArmed());
    window.waitForFinished(kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(corePid), kWaitMs);
}

void TestLeakLifetime::disarmWaitingForTheStop_ends_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the core is reaped") << QStringLiteral("reaped");
    QTest::newRow("the session ends, then the service goes") << QStringLiteral("session");
    QTest::newRow("the service goes") << QStringLiteral("service");
}

void TestLeakLifetime::disarmWaitingForTheStop_ends()
{
    // The user's disconnect stops the core without waiting for it, then disarms: the disarm
    // waits until the core is gone. It ends with the stop, and also when its service goes first
    // (a window disposed in-process right after the tap): never left suspended.
    QFETCH(QString, end);
    auto *engine = new leak::RecordingLeakEngine;
    auto service = std::make_unique<TunnelService>(loopbackDeployment(m_pingTarget.serverPort()), m_timings,
                                                   nullptr, std::unique_ptr<leak::LeakEngine>(engine));
    qint64 pid = 0;
    [](TunnelService *steps, qint64 *started) -> QCoro::Task<> {
        const TunnelSteps::CoreStart start = co_await steps->startCore(QStringLiteral("client-id"));
        const std::optional<QString> refused = co_await steps->setLeakProtection(true);
        if (start.core != nullptr && !refused)
            *started = start.core->processId();
    }(service.get(), &pid);
    QTRY_VERIFY_WITH_TIMEOUT(pid != 0, kWaitMs);
    QVERIFY(service->leakProtectionArmed());

    service->stopCore();
    std::optional<std::optional<QString>> disarmed;
    [](TunnelService *steps, std::optional<std::optional<QString>> *result) -> QCoro::Task<> {
        const std::optional<QString> failure = co_await steps->setLeakProtection(false);
        *result = failure;
    }(service.get(), &disarmed);
    QVERIFY(!disarmed); // the core is not reaped yet
    QVERIFY(service->leakProtectionArmed());

    if (end == QLatin1String("reaped")) {
        QTRY_VERIFY_WITH_TIMEOUT(disarmed.has_value(), kWaitMs);
        QVERIFY(!processRuns(pid));
        QVERIFY(!service->leakProtectionArmed());
        QVERIFY(engine->held().empty() && !engine->open());
    } else {
        if (end == QLatin1String("session")) {
            service->endSession();
            QVERIFY(engine->held().empty() && !engine->open());
        }
        service.reset();
        QVERIFY(disarmed.has_value()); // resumed by the end itself, not by a later turn of the loop
    }
    QCOMPARE(*disarmed, std::optional<QString>());
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(pid), kWaitMs);
}

QTEST_MAIN(TestLeakLifetime)
#include "tst_leak_lifetime.moc"
