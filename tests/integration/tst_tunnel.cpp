// The connection controller driven through its real flows: the fake core in xray/ beside this
// binary (found by the real kXrayExePath) and the fake powershell.exe on a test-only PATH.
// Every core-using test lives in this one program: they share xray/config.json.
#include "account/account_session.h"
#include "child_processes.h"
#include "core/pending_cleanups.h"
#include "fake_tool_logs.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "service/route_script.h"
#include "service/run_ps.h"
#include "tunnel/tunnel_controller.h"
#include "service/core_document.h"
#include "service/core_paths.h"
#include "service/tunnel_service.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
const QString kServer = QStringLiteral("127.0.0.1");
const QString kBalanceText = QStringLiteral("Баланс закончился. Пополните счёт для доступа к VPN.");
const QString kReconnectNotice = QStringLiteral("Соединение прервано. Переподключение...");
const QString kFullCleanup = QStringLiteral(
    "route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; "
    "route delete 127.0.0.1");
constexpr int kWaitMs = 5000;
/// Long enough that a fake PowerShell run with it never ends by itself during a test.
const QByteArray kForever = "600000";

/// Whether the process is gone: no such pid, or a zombie that nobody has reaped yet.
bool processGone(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

/// Whether the pid is gone entirely (also reaped): what the client owes for its own children.
bool reaped(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

const QString &fakePowerShell()
{
    static const QString path = fake_logs::fakeBinDir() + QStringLiteral("/powershell.exe");
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// One start of the service's core with `clientId`, then its stop; `started` says whether the
/// core ran, `done` that both steps are over.
QCoro::Task<> startAndStop(TunnelService *service, QString clientId, bool *started, bool *done)
{
    const TunnelSteps::CoreStart start = co_await service->startCore(std::move(clientId));
    *started = start.core != nullptr && !start.failure;
    co_await service->stopCore();
    *done = true;
}
} // namespace

class TestTunnel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startWithoutCore_data();
    void startWithoutCore();
    void inactiveAccount_isRefused();
    void connectThenUserDisconnect();
    void tapWhileConnecting_isIgnored();
    void tapWhileDisconnecting_runsNoSecondCleanup_data();
    void tapWhileDisconnecting_runsNoSecondCleanup();
    void earlyExit_reconnectsAfterThePeriod();
    void coreDiesWhileConnected();
    void exitWhileDisconnectDeletesRoutes();
    void exitDuringRouteScript_deletesItsRoutes();
    void exitDuringRouteScript_nextStartWaits_data();
    void exitDuringRouteScript_nextStartWaits();
    void exitDuringRouteScript_waitingStartEndsWithTheScreen();
    void configBehindALink_isReplaced_data();
    void configBehindALink_isReplaced();
    void config_neverReadableByAnotherUser();
    void hangingPowerShell_isCutShort_data();
    void hangingPowerShell_isCutShort();
    void quit_endsEveryPowerShellRun();
    void disposal_data();
    void disposal();
    void clientKilled_takesItsChildrenAlong_data();
    void clientKilled_takesItsChildrenAlong();

private:
    std::unique_ptr<HomeScreenState> makeState() { return makeState(m_timings); }
    std::unique_ptr<HomeScreenState> makeState(const Timings &timings);
    void write(const QString &name, const QByteArray &content);
    QStringList psScripts() const;
    QList<QJsonObject> coreStarts() const;
    qint64 corePid(HomeScreenState &state) const;
    /// Connects with the standard route output and waits for the connected state.
    bool connectNow(HomeScreenState &state);

    QTemporaryDir m_psDir;
    QTemporaryDir m_coreDir;
    QTcpServer m_pingTarget;
    Timings m_timings;
};

void TestTunnel::initTestCase()
{
    QVERIFY(m_psDir.isValid() && m_coreDir.isValid());
    QVERIFY2(QFile::exists(kXrayExePath()), qPrintable(kXrayExePath()));
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(m_psDir.path()));
    qputenv("ZAVRU_FAKE_XRAY_DIR", QFile::encodeName(m_coreDir.path()));
    qputenv("PATH", fake_logs::pathWithFakes());
    QVERIFY(m_pingTarget.listen(QHostAddress::LocalHost));

    m_timings.startCheckDelay = std::chrono::milliseconds(500);
    m_timings.reconnectPeriod = std::chrono::milliseconds(600);
    m_timings.pingAttemptTimeout = std::chrono::milliseconds(500);
    m_timings.pingPause = std::chrono::milliseconds(5);
    m_timings.speedPeriod = std::chrono::milliseconds(50);
    m_timings.connectAnimation = std::chrono::milliseconds(20);
}

void TestTunnel::init()
{
    for (QTemporaryDir *dir : {&m_psDir, &m_coreDir}) {
        QDir d(dir->path());
        for (const QString &name : d.entryList(QDir::Files))
            d.remove(name);
    }
    write(QStringLiteral("route.out"), " 192.168.1.1 \r\n 17 \r\n");
}

void TestTunnel::cleanup()
{
    // Whatever a test left running is ended by disposal; nothing may be pending afterwards.
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
}

std::unique_ptr<HomeScreenState> TestTunnel::makeState(const Timings &timings)
{
    auto state = std::make_unique<HomeScreenState>(loopbackDeployment(m_pingTarget.serverPort()), timings);
    state->account()->setStateForTest([&](auto &a) {
        a.isActive = true;
        a.uuid3xui = QStringLiteral("client\"id\\x");
    });
    return state;
}

void TestTunnel::write(const QString &name, const QByteArray &content)
{
    const QString dir = name == QLatin1String("control") ? m_coreDir.path() : m_psDir.path();
    QFile file(dir + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QStringList TestTunnel::psScripts() const
{
    QFile file(m_psDir.filePath(QStringLiteral("calls.log")));
    QStringList scripts;
    if (!file.open(QIODevice::ReadOnly))
        return scripts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonArray args = QJsonDocument::fromJson(line).array();
        // Every run gets exactly the four switches and the script.
        if (args.size() != 5 || args[0] != "-NoProfile" || args[1] != "-ExecutionPolicy" || args[2] != "Bypass" ||
            args[3] != "-Command")
            scripts << QStringLiteral("<bad arguments>");
        else
            scripts << args[4].toString();
    }
    return scripts;
}

QList<QJsonObject> TestTunnel::coreStarts() const
{
    QFile file(m_coreDir.filePath(QStringLiteral("starts.log")));
    QList<QJsonObject> starts;
    if (!file.open(QIODevice::ReadOnly))
        return starts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            starts << QJsonDocument::fromJson(line).object();
    }
    return starts;
}

qint64 TestTunnel::corePid(HomeScreenState &state) const
{
    return state.tunnel()->core() ? state.tunnel()->core()->processId() : 0;
}

bool TestTunnel::connectNow(HomeScreenState &state)
{
    state.tunnel()->_toggleConnect();
    if (!state.tunnel()->_connecting())
        return false;
    return QTest::qWaitFor([&] { return state.tunnel()->_connected(); }, kWaitMs);
}

void TestTunnel::startWithoutCore_data()
{
    QTest::addColumn<QString>("hide");
    QTest::newRow("no executable") << kXrayExePath();
    QTest::newRow("no xray folder (the write fails)") << QFileInfo(kXrayExePath()).absolutePath();
}

void TestTunnel::startWithoutCore()
{
    QFETCH(QString, hide);
    const QString hidden = hide + QStringLiteral(".away");
    QVERIFY(QFile::rename(hide, hidden));
    const auto restore = qScopeGuard([&] { QFile::rename(hidden, hide); });

    auto state = makeState();
    QSignalSpy connecting(state->tunnel(), &TunnelController::_connectingChanged);
    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->errorText().has_value(), kWaitMs);
    QVERIFY2(state->tunnel()->errorText()->startsWith(QStringLiteral("Ошибка запуска VPN: ")),
             qPrintable(*state->tunnel()->errorText()));
    QVERIFY(state->tunnel()->errorText()->size() > QStringLiteral("Ошибка запуска VPN: ").size());
    QCOMPARE(connecting.count(), 2); // true, then false
    QVERIFY(!state->tunnel()->_connecting());
    QVERIFY(!state->tunnel()->_connected());
    QVERIFY(!state->tunnel()->core());
    QVERIFY(!state->tunnel()->reconnectPending());
    QVERIFY(psScripts().isEmpty());
}

void TestTunnel::inactiveAccount_isRefused()
{
    auto state = makeState();
    state->account()->setStateForTest([](auto &a) { a.isActive = false; });
    state->tunnel()->_toggleConnect();
    QCOMPARE(state->tunnel()->errorText(), std::optional<QString>(kBalanceText));
    QVERIFY(!state->tunnel()->_connecting());
    QVERIFY(!state->tunnel()->core());
    QVERIFY(coreStarts().isEmpty());
}

void TestTunnel::connectThenUserDisconnect()
{
    auto state = makeState();
    QSignalSpy errors(state->tunnel(), &TunnelController::_errorTextChanged);
    QVERIFY(connectNow(*state));

    // The core got exactly "-c" and the path, and the document of this account.
    const auto starts = coreStarts();
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts[0]["args"].toArray(), QJsonArray({"-c", kXrayConfigPath()}));
    QCOMPARE(starts[0]["document"].toString(), tunnel::_buildConfig(state->deployment, state->account()->uuid3xui().value_or(QString())));
    QVERIFY(starts[0]["document"].toString().contains(QStringLiteral("\"id\":\"client\\\"id\\\\x\"")));
    const qint64 pid = corePid(*state);
    QCOMPARE(pid, starts[0]["pid"].toInteger());

    // Routes recorded from the script's output; monitors running; the connected look.
    QCOMPARE(psScripts().value(0), routeScript(kServer));
    QCOMPARE(state->tunnel()->tunIfIndex(), std::optional<QString>(QStringLiteral("17")));
    QCOMPARE(state->tunnel()->bypassRouteHost(), std::optional<QString>(kServer));
    QVERIFY(!state->tunnel()->_connecting());
    QVERIFY(state->clock()->isRunning());
    QVERIFY(state->latency()->isRunning());
    QVERIFY(state->traffic()->isRunning());
    QTRY_COMPARE(state->_connectCtrl->value(), 1.0);

    // Disconnect: the routes go first, while the core still runs; then the core.
    write(QStringLiteral("cleanup.delay"), "300");
    state->tunnel()->_toggleConnect();
    QVERIFY(state->tunnel()->userStopped());
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs);
    QVERIFY(!processGone(pid));
    QTRY_VERIFY_WITH_TIMEOUT(!state->tunnel()->_connected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), kWaitMs);

    QCOMPARE(errors.count(), 0); // no notice
    QVERIFY(!state->tunnel()->errorText());
    QVERIFY(!state->tunnel()->reconnectPending());
    QVERIFY(!state->tunnel()->core());
    QVERIFY(!state->tunnel()->tunIfIndex() && !state->tunnel()->bypassRouteHost());
    QVERIFY(!state->clock()->isRunning() && !state->latency()->isRunning() && !state->traffic()->isRunning());
    QTRY_COMPARE(state->_connectCtrl->value(), 0.0);
    QCOMPARE(psScripts().count(kFullCleanup), 1);
}

void TestTunnel::tapWhileConnecting_isIgnored()
{
    auto state = makeState();
    state->tunnel()->_toggleConnect();
    QVERIFY(state->tunnel()->_connecting());
    auto second = state->tunnel()->_toggleConnectAsync();
    QVERIFY(second.isReady()); // returns at once
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->_connected(), kWaitMs);
    QCOMPARE(coreStarts().size(), 1);
}

void TestTunnel::tapWhileDisconnecting_runsNoSecondCleanup_data()
{
    QTest::addColumn<bool>("coreExits");
    QTest::newRow("the user's disconnect") << false;
    QTest::newRow("the core's exit") << true;
}

void TestTunnel::tapWhileDisconnecting_runsNoSecondCleanup()
{
    QFETCH(bool, coreExits);
    auto state = makeState();
    TunnelController *tunnel = state->tunnel();
    QVERIFY(connectNow(*state));
    const qint64 pid = corePid(*state);
    write(QStringLiteral("cleanup.delay"), "400");
    if (coreExits) {
        state->account()->setStateForTest([](auto &a) { a.isActive = false; }); // no reconnect afterwards
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    } else {
        tunnel->_toggleConnect();
    }
    QTRY_COMPARE_WITH_TIMEOUT(tunnel->phase(), TunnelController::Phase::Disconnecting, kWaitMs);
    QVERIFY(tunnel->_connected()); // the routes go while the tunnel still shows as up
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs);

    // Taps while the clean-up runs do nothing: no second deletion, no start.
    for (int i = 0; i < 3; ++i)
        QVERIFY(tunnel->_toggleConnectAsync().isReady());
    QTRY_COMPARE_WITH_TIMEOUT(tunnel->phase(), TunnelController::Phase::Disconnected, kWaitMs);
    QVERIFY(!tunnel->_connected() && !tunnel->_connecting());
    QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), kWaitMs);
    QTest::qWait(200);
    QCOMPARE(psScripts().count(kFullCleanup), 1);
    QCOMPARE(coreStarts().size(), 1);
}

void TestTunnel::earlyExit_reconnectsAfterThePeriod()
{
    write(QStringLiteral("control"), "100"); // the core exits well before the start check
    auto state = makeState();
    state->tunnel()->_toggleConnect();
    QTRY_COMPARE_WITH_TIMEOUT(state->tunnel()->errorText(), std::optional<QString>(kReconnectNotice), kWaitMs);
    QVERIFY(!state->tunnel()->_connecting() && !state->tunnel()->_connected());
    QVERIFY(!state->tunnel()->core());
    QVERIFY(state->tunnel()->reconnectPending());
    // The start sequence found the field empty at its check and set up no routes.
    QTest::qWait(static_cast<int>(m_timings.startCheckDelay.count()));
    QVERIFY(!psScripts().contains(routeScript(kServer)));
    QVERIFY(!state->tunnel()->_connected());

    // A new start follows after the reconnect period; this one stays up.
    QFile::remove(m_coreDir.filePath(QStringLiteral("control")));
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->_connected(), kWaitMs);
    QCOMPARE(coreStarts().size(), 2);
    QVERIFY(!state->tunnel()->errorText());
    QVERIFY(!state->tunnel()->reconnectPending()); // a successful start ends the waiting
}

void TestTunnel::coreDiesWhileConnected()
{
    auto state = makeState();
    QVERIFY(connectNow(*state));
    const qint64 pid = corePid(*state);
    ::kill(static_cast<pid_t>(pid), SIGKILL);

    QTRY_COMPARE_WITH_TIMEOUT(state->tunnel()->errorText(), std::optional<QString>(kReconnectNotice), kWaitMs);
    QVERIFY(!state->tunnel()->_connected() && !state->tunnel()->_connecting());
    QVERIFY(psScripts().contains(kFullCleanup));
    QVERIFY(!state->tunnel()->tunIfIndex() && !state->tunnel()->bypassRouteHost());
    QVERIFY(!state->clock()->isRunning() && !state->latency()->isRunning() && !state->traffic()->isRunning());
    QCOMPARE(state->clock()->sessionSeconds(), 0);
    QVERIFY(state->tunnel()->reconnectPending());
    QTRY_VERIFY(reaped(pid));

    // The account is active: a new start comes after the period and connects.
    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->_connected(), kWaitMs);
    QCOMPARE(coreStarts().size(), 2);
    QVERIFY(corePid(*state) != pid);
}

void TestTunnel::exitWhileDisconnectDeletesRoutes()
{
    auto state = makeState();
    QVERIFY(connectNow(*state));
    const qint64 pid = corePid(*state);
    write(QStringLiteral("cleanup.delay"), "400");
    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs);
    ::kill(static_cast<pid_t>(pid), SIGKILL); // exits by itself while the routes are deleted

    // The stop under way owns the clean-up: the exit handler deletes nothing a second time.
    QTRY_VERIFY_WITH_TIMEOUT(!state->tunnel()->_connected(), kWaitMs);
    QCOMPARE(psScripts().count(kFullCleanup), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!state->tunnel()->tunIfIndex() && !state->tunnel()->bypassRouteHost(), kWaitMs);
    QVERIFY(!state->tunnel()->errorText());
    QVERIFY(!state->tunnel()->reconnectPending());
    QVERIFY(!state->tunnel()->core());
    QTRY_VERIFY(reaped(pid));
}

void TestTunnel::exitDuringRouteScript_deletesItsRoutes()
{
    // The core exits while the route script runs: the exit handler finds no routes recorded
    // yet, so the start sequence deletes the ones the script then reports.
    write(QStringLiteral("route.delay"), "1000");
    write(QStringLiteral("control"), "800"); // start check at 500, the script runs until 1500 or later
    auto state = makeState();
    state->tunnel()->_toggleConnect();
    QTRY_COMPARE_WITH_TIMEOUT(state->tunnel()->errorText(), std::optional<QString>(kReconnectNotice), kWaitMs);
    // The reconnect ticks start nothing meanwhile.
    state->account()->setStateForTest([](auto &a) { a.isActive = false; });
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs);
    QTRY_VERIFY(!state->tunnel()->tunIfIndex() && !state->tunnel()->bypassRouteHost());
    QVERIFY(!state->tunnel()->_connected());
    QVERIFY(!state->tunnel()->_connecting());
    state->tunnel()->_stopReconnectTimer(); // no further starts: the account is inactive too
}

void TestTunnel::exitDuringRouteScript_nextStartWaits_data()
{
    QTest::addColumn<bool>("byTap");
    QTest::newRow("reconnect tick") << false;
    QTest::newRow("tap") << true;
}

void TestTunnel::exitDuringRouteScript_nextStartWaits()
{
    // The first core exits while its route script still looks for the adapter; the next start
    // (a reconnect tick, or a tap) would set up its routes before that script returns, and the
    // first start's late clean-up would then delete them.
    QFETCH(bool, byTap);
    write(QStringLiteral("route.delay"), "3000");
    write(QStringLiteral("control"), "800"); // start check at 500 ms, script until 3.5 s
    auto state = makeState();
    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(routeScript(kServer)), kWaitMs);
    // From here on cores stay up and route scripts answer at once.
    QFile::remove(m_coreDir.filePath(QStringLiteral("control")));
    QFile::remove(m_psDir.filePath(QStringLiteral("route.delay")));
    QTRY_COMPARE_WITH_TIMEOUT(state->tunnel()->errorText(), std::optional<QString>(kReconnectNotice), kWaitMs);
    if (byTap) {
        state->tunnel()->_toggleConnect();
        QVERIFY(state->tunnel()->_connecting()); // shows the start at once...
        QCOMPARE(coreStarts().size(), 1);        // ...but starts no core while the old script runs
    }

    QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->_connected(), 2 * kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs); // the first start's clean-up
    const QStringList scripts = psScripts();
    QCOMPARE(scripts.count(routeScript(kServer)), 2);
    QVERIFY2(scripts.indexOf(kFullCleanup) < scripts.lastIndexOf(routeScript(kServer)), qPrintable(scripts.join('\n')));
    QCOMPARE(coreStarts().size(), 2);
    // The second start's routes stay recorded, and its disconnect deletes them.
    QVERIFY(state->tunnel()->_connected());
    QCOMPARE(state->tunnel()->tunIfIndex(), std::optional<QString>(QStringLiteral("17")));
    QCOMPARE(state->tunnel()->bypassRouteHost(), std::optional<QString>(kServer));
    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!state->tunnel()->_connected() && !state->tunnel()->core(), kWaitMs);
    QCOMPARE(psScripts().count(kFullCleanup), 2);
}

void TestTunnel::exitDuringRouteScript_waitingStartEndsWithTheScreen()
{
    // A start that waits for the route script of the start before ends when the screen goes,
    // while that script still runs, and starts no core.
    write(QStringLiteral("route.delay"), "3000");
    write(QStringLiteral("control"), "800"); // start check at 500 ms, script until 3.5 s
    auto state = makeState();
    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(routeScript(kServer)), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(state->tunnel()->errorText(), std::optional<QString>(kReconnectNotice), kWaitMs);
    QCoro::Task<> waiting = state->tunnel()->_toggleConnectAsync();
    QVERIFY(state->tunnel()->_connecting());
    QVERIFY(!waiting.isReady());

    state.reset();
    QVERIFY(waiting.isReady());
    QCOMPARE(coreStarts().size(), 1);
}

void TestTunnel::configBehindALink_isReplaced_data()
{
    QTest::addColumn<bool>("symbolic");
    QTest::newRow("symbolic link") << true;
    QTest::newRow("hard link") << false;
}

void TestTunnel::configBehindALink_isReplaced()
{
    // The document replaces the link; the file the link led to keeps its content.
    QFETCH(bool, symbolic);
    const QString config = kXrayConfigPath();
    const QString target = QFileInfo(config).absolutePath() + QStringLiteral("/elsewhere.txt");
    const auto restore = qScopeGuard([&] {
        QFile::remove(config);
        QFile::remove(target);
    });
    QFile::remove(config);
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    if (symbolic)
        QVERIFY(QFile::link(target, config));
    else
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(config).constData()), 0);

    auto state = makeState();
    QVERIFY(connectNow(*state));
    QCOMPARE(readAll(target), QByteArray("keep me"));
    QVERIFY(!QFileInfo(config).isSymLink());
    QCOMPARE(readAll(config), tunnel::_buildConfig(state->deployment, state->account()->uuid3xui().value_or(QString())).toUtf8());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(config).constData(), &info), 0);
    QCOMPARE(info.st_nlink, nlink_t{1});
}

void TestTunnel::config_neverReadableByAnotherUser()
{
    // Another user polls the folder (as Users may read Program Files) while 40 first starts
    // write the document: neither config.json nor the file it is written to first may ever be
    // opened by that user.
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr)
        QSKIP("reading as a second user needs root and the user nobody: not checked here");
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const QString config = kXrayConfigPath();
    const QString folder = QFileInfo(config).absolutePath();
    const QString clientId = QStringLiteral("5e1f0c2a-7b3d-4e8f-9a6b-c0d1e2f3a4b5");
    QProcess reader;
    reader.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(97);
    });
    reader.start(QStringLiteral(ZAVRU_TEST_BIN_DIR "/helpers/peek_folder"),
                 {folder, QStringLiteral("config.json"), clientId});
    if (!reader.waitForStarted(kWaitMs))
        QSKIP("the reader cannot switch to the user nobody: not checked here");
    const auto stopReader = qScopeGuard([&reader] {
        reader.kill();
        reader.waitForFinished(kWaitMs);
    });
    if (!reader.waitForReadyRead(2000))
        QSKIP(qPrintable(QStringLiteral("the user nobody cannot list %1: not checked here").arg(folder)));
    QCOMPARE(reader.readLine().trimmed(), QByteArray("watching"));

    TunnelService service(loopbackDeployment(m_pingTarget.serverPort()), m_timings);
    for (int i = 0; i < 40; ++i) {
        QFile::remove(config);
        bool started = false;
        bool done = false;
        startAndStop(&service, clientId, &started, &done);
        QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
        QVERIFY2(started, qPrintable(QString::number(i)));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(config).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t{0600});
    }
    QVERIFY(readAll(config).contains(clientId.toUtf8()));
    reader.terminate();
    QVERIFY(reader.waitForFinished(kWaitMs));
    const QList<QByteArray> counts = reader.readAll().trimmed().split(' ');
    QCOMPARE(counts.size(), 8);
    QVERIFY2(counts[3].toLongLong() > 0, counts.join(' ').constData()); // it saw the file
    QVERIFY2(counts[5] == "0" && counts[7] == "0", counts.join(' ').constData());
    QDir dir(folder);
    QCOMPARE(dir.entryList({QStringLiteral("config.json.*")}, QDir::Files | QDir::Hidden), QStringList());
}

void TestTunnel::hangingPowerShell_isCutShort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("route script") << QStringLiteral("route");
    QTest::newRow("clean-up") << QStringLiteral("cleanup");
}

void TestTunnel::hangingPowerShell_isCutShort()
{
    // A run that never returns ends at its kind's limit, and takes no process with it.
    QFETCH(QString, kind);
    Timings timings = m_timings;
    timings.psRouteLimit = std::chrono::milliseconds(400);
    timings.psCleanupLimit = std::chrono::milliseconds(400);
    write(kind + QStringLiteral(".delay"), kForever);
    auto state = makeState(timings);
    QVERIFY(connectNow(*state));
    if (kind == QLatin1String("route")) {
        // Nothing was reported, but the host route may have been added before the script was ended.
        QCOMPARE(state->tunnel()->bypassRouteHost(), std::optional<QString>(kServer));
        QVERIFY(!state->tunnel()->tunIfIndex());
    }
    QTRY_VERIFY_WITH_TIMEOUT(runningChildren(fakePowerShell()).isEmpty(), kWaitMs);

    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!state->tunnel()->_connected() && !state->tunnel()->core(), kWaitMs);
    QVERIFY(!state->clock()->isRunning());
    QVERIFY(
        psScripts().contains(kind == QLatin1String("route") ? QStringLiteral("route delete 127.0.0.1") : kFullCleanup));
    QTRY_VERIFY_WITH_TIMEOUT(runningChildren(fakePowerShell()).isEmpty(), kWaitMs);
}

void TestTunnel::quit_endsEveryPowerShellRun()
{
    // Counter samples and a clean-up that never return: disposal ends the samples, and what
    // main() does after its bounded wait ends the clean-up.
    write(QStringLiteral("counters.delay"), kForever);
    auto state = makeState();
    QVERIFY(connectNow(*state));
    QTRY_VERIFY_WITH_TIMEOUT(runningChildren(fakePowerShell()).size() >= 2, kWaitMs);
    write(QStringLiteral("cleanup.delay"), kForever);
    const qint64 core = corePid(*state);

    state.reset();
    QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(fakePowerShell()).size(), 1, kWaitMs); // the clean-up
    QVERIFY(!PendingCleanups::instance().waitForAll(std::chrono::milliseconds(100)));
    endAllPsRuns();
    QTRY_VERIFY_WITH_TIMEOUT(runningChildren(fakePowerShell()).isEmpty(), kWaitMs);
    // The stop sequence goes on to end the core.
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
    QVERIFY(reaped(core));
}

void TestTunnel::disposal_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("quitAtOnce");
    QTest::newRow("disposal while connected") << true << false;
    QTest::newRow("quitting while connected") << true << true;
    QTest::newRow("disposal while connecting") << false << false;
}

void TestTunnel::disposal()
{
    QFETCH(bool, connected);
    QFETCH(bool, quitAtOnce);
    auto state = makeState();
    qint64 pid = 0;
    std::optional<QCoro::Task<>> start;
    if (connected) {
        QVERIFY(connectNow(*state));
        pid = corePid(*state);
    } else {
        start = state->tunnel()->_toggleConnectAsync();
        QTRY_VERIFY_WITH_TIMEOUT(state->tunnel()->core(), kWaitMs);
        pid = corePid(*state);
        QTRY_COMPARE_WITH_TIMEOUT(coreStarts().size(), 1, kWaitMs); // the core really runs
        QVERIFY(state->tunnel()->_connecting());
    }
    QVERIFY(pid > 0);
    const qsizetype scriptsBefore = psScripts().size();
    if (!quitAtOnce)
        write(QStringLiteral("cleanup.delay"), "300");

    state.reset(); // the screen goes away
    QVERIFY(PendingCleanups::instance().count() > 0);
    if (connected && !quitAtOnce) {
        // Routes first: the deletion runs while the core is still alive.
        QTRY_VERIFY_WITH_TIMEOUT(psScripts().contains(kFullCleanup), kWaitMs);
        QVERIFY(!processGone(pid));
    }
    // What main() does after its event loop: wait, bounded, for the clean-up.
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
    QVERIFY(reaped(pid));
    if (connected)
        QCOMPARE(psScripts().mid(scriptsBefore), QStringList{kFullCleanup});
    else
        QVERIFY(psScripts().isEmpty()); // no routes were set up, none deleted
    QCOMPARE(coreStarts().size(), 1);
    if (start) {
        // The start sequence wakes up after its check delay, finds the screen gone and ends.
        QTRY_VERIFY_WITH_TIMEOUT(start->isReady(), kWaitMs);
        QVERIFY(psScripts().isEmpty());
    }
}

void TestTunnel::clientKilled_takesItsChildrenAlong_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("core") << kXrayExePath();
    QTest::newRow("PowerShell run") << fakePowerShell();
}

void TestTunnel::clientKilled_takesItsChildrenAlong()
{
    // A client that is killed cannot clean up; the system ends the children it tied to itself.
    QFETCH(QString, program);
    QFile config(QDir(m_coreDir.path()).filePath(QStringLiteral("config.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(coreConfigDocument(kServer, 8443, QStringLiteral("id"), QString(64, QLatin1Char('a'))).toUtf8());
    config.close();
    write(QStringLiteral("route.delay"), kForever);

    QProcess client;
    const bool core = program == kXrayExePath();
    client.start(QStringLiteral(ZAVRU_TEST_BIN_DIR "/helpers/core_parent"),
                 core ? QStringList{kXrayExePath(), QStringLiteral("-c"), config.fileName()}
                      : QStringList{QStringLiteral("--powershell"), routeScript(kServer)});
    QVERIFY(client.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(program, client.processId()).size(), 1, kWaitMs);
    const qint64 pid = runningChildren(program, client.processId()).constFirst();
    if (core)
        QTRY_COMPARE_WITH_TIMEOUT(coreStarts().size(), 1, kWaitMs);
    QVERIFY(!processGone(pid));

    client.kill();
    QVERIFY(client.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), kWaitMs);
}

QTEST_GUILESS_MAIN(TestTunnel)
#include "tst_tunnel.moc"
