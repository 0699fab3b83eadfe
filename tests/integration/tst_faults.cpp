// Bad input and faults at every outside boundary of the client: a service that is down, too
// slow, failing, cutting its replies short or sending huge ones; a core that floods its output;
// PowerShell missing; a preference store that cannot be written. In each case the client shows
// its own text, the event loop keeps ticking (a hang detector: the largest gap between the ticks
// of a 20 ms timer stays far below a second), and the persisted account id stays as it was.
#include "account/account_session.h"
#include "account/link_device_model.h"
#include "core/pending_cleanups.h"
#include "event_loop_watch.h"
#include "fake_tool_logs.h"
#include "home/frame_services.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "loopback_server.h"
#include "tunnel/tunnel_controller.h"
#include "service/core_paths.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <tuple>
#include <unistd.h>

using namespace std::chrono_literals;
using Reply = LoopbackServer::Reply;

namespace {
constexpr int kWaitMs = 10000;
const QString kOwnId = QStringLiteral("zavru_win_0123456789ab");
const QString kOtherId = QStringLiteral("zavru_win_ffffffffffff");
const QByteArray kAccountBody = R"({"balance":12.5,"days_left":3,"tariff":"standard","tariff_price":8,)"
                                R"("short_id":100002,"is_active":1,"uuid_3xui":"c0ffee"})";
const QString kLoadNetworkError = QStringLiteral("Ошибка сети при загрузке аккаунта: ");
const QString kRegisterError = QStringLiteral("Ошибка сети при регистрации: ");
const QString kConnectionError = QStringLiteral("Ошибка подключения");
const QString kPollTimeOut = QStringLiteral("Время ожидания истекло");
const QString kTariffError = QStringLiteral("ZAVRU ERROR changing tariff: ");
const QString kPsError = QStringLiteral("[route] PowerShell error: ");

QString storedId()
{
    return QSettings().value(QStringLiteral("userId")).toString();
}
/// What the file on disk says, not what this process's settings cache holds.
QByteArray fileContent(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The client's debug log, as the tests need it: the lines of its own categories (the first
/// 300 characters of each, so a flood costs no memory) and the bytes that followed each tag.
struct LogSink {
    QStringList lines;
    QHash<QString, qint64> bytesByTag;
    QtMessageHandler previous = nullptr;

    static LogSink &instance()
    {
        static LogSink sink;
        return sink;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogSink &sink = instance();
        if (context.category == nullptr || !QByteArray(context.category).startsWith("zavru.")) {
            sink.previous(type, context, message);
            return;
        }
        for (const char *tag : {"[xray] ", "[xray-err] "}) {
            if (message.startsWith(QLatin1String(tag))) {
                sink.bytesByTag[QLatin1String(tag)] += message.size();
                return;
            }
        }
        sink.lines << message.left(300);
    }
    bool has(const QString &prefix) const
    {
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QString &line) { return line.startsWith(prefix) && line.size() > prefix.size(); });
    }
};

/// Root ignores file modes through the capability CAP_DAC_OVERRIDE: while this lives, the
/// calling thread (the one that runs the client's code) goes without it, so a read-only file
/// or folder is read-only for it too. Nothing changes for a user without the capability.
class FileModesApply {
public:
    FileModesApply() { m_ok = set(false); }
    ~FileModesApply() { set(true); }
    FileModesApply(const FileModesApply &) = delete;
    FileModesApply &operator=(const FileModesApply &) = delete;
    bool ok() const { return m_ok; }

private:
    static bool set(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (syscall(SYS_capget, &header, data) != 0)
            return false;
        constexpr unsigned kBit = 1u << CAP_DAC_OVERRIDE;
        data[0].effective = on ? data[0].effective | (data[0].permitted & kBit) : data[0].effective & ~kBit;
        return syscall(SYS_capset, &header, data) == 0;
    }
    bool m_ok = false;
};

/// Whether the pid is gone entirely (also reaped).
bool reaped(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}
} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serviceFaults_data();
    void serviceFaults();
    void replyOfTheLargestAcceptedSizeIsRead();
    void redirectsAreNotFollowed_data();
    void redirectsAreNotFollowed();
    void coreFloodsItsOutput();
    void powerShellMissing_data();
    void powerShellMissing();
    void unwritableStore_data();
    void unwritableStore();

private:
    std::unique_ptr<HomeScreenState> makeState(int apiPort) { return makeState(apiPort, m_timings); }
    std::unique_ptr<HomeScreenState> makeState(int apiPort, const Timings &timings);
    bool connectNow(HomeScreenState &state);
    static LinkDeviceModel *linkFromTheSheet(HomeScreenState &state);
    void writeFile(const QString &path, const QByteArray &content);

    QTemporaryDir m_settings;
    QTemporaryDir m_psDir;
    QTemporaryDir m_coreDir;
    QTemporaryDir m_emptyPath; ///< a PATH on which no powershell.exe is found
    QByteArray m_fakePath;
    QTcpServer m_pingTarget;
    Timings m_timings;
    EventLoopWatch m_watch;
};

void TestFaults::initTestCase()
{
    QVERIFY(m_settings.isValid() && m_psDir.isValid() && m_coreDir.isValid() && m_emptyPath.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("ZavruTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_faults"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());

    QVERIFY2(QFile::exists(kXrayExePath()), qPrintable(kXrayExePath()));
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(m_psDir.path()));
    qputenv("ZAVRU_FAKE_XRAY_DIR", QFile::encodeName(m_coreDir.path()));
    m_fakePath = fake_logs::pathWithFakes();
    QVERIFY(m_pingTarget.listen(QHostAddress::LocalHost));
    LogSink::instance().previous = qInstallMessageHandler(&LogSink::handler);

    // Every wait of the client shrunk, so that each fault plays out in well under a second.
    m_timings.apiTimeout = 300ms;
    m_timings.linkTimeout = 300ms;
    m_timings.linkPollDelay = 5ms;
    m_timings.linkPollCount = 2;
    m_timings.noticeShort = 5000ms;
    m_timings.noticeLong = 5000ms;
    m_timings.startCheckDelay = 200ms;
    m_timings.reconnectPeriod = 5000ms;
    m_timings.pingAttemptTimeout = 300ms;
    m_timings.pingPause = 5ms;
    m_timings.speedPeriod = 50ms;
    m_timings.connectAnimation = 20ms;
}

void TestFaults::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("userId"), kOwnId);
    settings.sync();
    for (QTemporaryDir *dir : {&m_psDir, &m_coreDir}) {
        QDir d(dir->path());
        for (const QString &name : d.entryList(QDir::Files))
            d.remove(name);
    }
    writeFile(m_psDir.filePath(QStringLiteral("route.out")), "192.168.1.1\r\n17\r\n");
    qputenv("PATH", m_fakePath);
    LogSink::instance().lines.clear();
    LogSink::instance().bytesByTag.clear();
    m_watch.restart();
}

void TestFaults::cleanup()
{
    // Whatever a test left running is ended by disposal; nothing may be pending afterwards.
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
    QCOMPARE(storedId(), kOwnId);
}

std::unique_ptr<HomeScreenState> TestFaults::makeState(int apiPort, const Timings &timings)
{
    auto state = std::make_unique<HomeScreenState>(loopbackDeployment(m_pingTarget.serverPort(), apiPort), timings);
    state->account()->setFingerprintSourceForTest([] { return platform::Fingerprint{QStringLiteral("fp-1"), {}}; });
    return state;
}

bool TestFaults::connectNow(HomeScreenState &state)
{
    state.account()->setStateForTest([](auto &a) {
        a.isActive = true;
        a.uuid3xui = QStringLiteral("c0ffee");
    });
    state.tunnel()->_toggleConnect();
    return state.tunnel()->_connecting() && QTest::qWaitFor([&] { return state.tunnel()->_connected(); }, kWaitMs);
}

/// Opens the link sheet, asks for a link to #100002 and waits for the outcome: the sheet, or
/// null when it did not open or stayed busy.
LinkDeviceModel *TestFaults::linkFromTheSheet(HomeScreenState &state)
{
    state.account()->_showLinkDeviceDialog();
    auto *sheet = qobject_cast<LinkDeviceModel *>(state.frame()->sheetModel());
    if (sheet == nullptr)
        return nullptr;
    sheet->setText(QStringLiteral("100002"));
    sheet->submit();
    return QTest::qWaitFor([sheet] { return !sheet->busy(); }, kWaitMs) ? sheet : nullptr;
}

void TestFaults::writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// ---------------------------------------------------------------------------------------------
// The service

void TestFaults::serviceFaults_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<Reply>("reply");      // every call gets it
    QTest::addColumn<int>("timeoutMs");    // every call's time-out
    QTest::addColumn<QString>("loadText"); // the loading view's final text, or its start
    QTest::addColumn<QString>("detail");   // what the description must say
    QTest::addColumn<bool>("registerFailed"); // "Ошибка сети при регистрации: " was shown on the way
    QTest::addColumn<QString>("tariffOutcome"); // "logged", "nothing" or "notice"

    constexpr int kShort = 300;
    // Out of reach: a row with this time-out passes only if its fault ends each call by itself
    // within the test's wait.
    constexpr int kLong = 600000;
    Reply slow{200, kAccountBody};
    slow.delay = 2000ms;
    Reply trickle{200, kAccountBody};
    trickle.byteDelay = 50ms;
    Reply truncated{200, R"({"balance":12.5,"days_left":3)"};
    truncated.announcedLength = 4096;
    Reply wholeButShort{200, R"({"balance":12.5})"}; // a document in itself, yet less than announced
    wholeButShort.announcedLength = 4096;
    Reply huge{200, QByteArray(64 * 1024, ' ')};
    huge.repeat = 4096; // 256 MiB
    huge.announcedLength = huge.body.size() * huge.repeat;
    Reply hugeChunked = huge;
    hugeChunked.announcedLength.reset();

    const QString tooLarge = QStringLiteral("the reply is larger than 1048576 bytes");
    QTest::newRow("down (refused)") << true << Reply{} << kShort << kLoadNetworkError << QString() << true << "logged";
    QTest::newRow("slow: no answer within the time-out")
        << false << slow << kShort << kLoadNetworkError << QStringLiteral("time-out") << true << "logged";
    QTest::newRow("slow: the body trickles past the time-out")
        << false << trickle << kShort << kLoadNetworkError << QStringLiteral("time-out") << true << "logged";
    QTest::newRow("500") << false << Reply{500, "Internal Server Error", "text/plain"} << kShort
                         << QStringLiteral("Ошибка загрузки аккаунта: 500") << QString() << false << "nothing";
    // A reply that breaks off is no answer, whatever its status line said, and the close ends
    // the call at once: the product's time-out never comes into play.
    QTest::newRow("truncated body") << false << truncated << kLong << kLoadNetworkError << QString() << true
                                    << "logged";
    QTest::newRow("truncated body that parses")
        << false << wholeButShort << kLong << kLoadNetworkError << QString() << true << "logged";
    QTest::newRow("huge body, length announced")
        << false << huge << kLong << kLoadNetworkError << tooLarge << true << "logged";
    QTest::newRow("huge body, chunked") << false << hugeChunked << kLong << kLoadNetworkError << tooLarge << true
                                        << "logged";
}

void TestFaults::serviceFaults()
{
    QFETCH(bool, refused);
    QFETCH(Reply, reply);
    QFETCH(int, timeoutMs);
    QFETCH(QString, loadText);
    QFETCH(QString, detail);
    QFETCH(bool, registerFailed);
    QFETCH(QString, tariffOutcome);

    LoopbackServer server;
    for (const auto &[method, path] : QList<QPair<QByteArray, QByteArray>>{
             {"POST", "/api/device/register"},
             {"GET", "/api/user/" + kOwnId.toLatin1()},
             {"POST", "/api/device/link"},
             {"GET", "/api/device/link/status/7"},
             {"POST", "/api/topup"},
         })
        server.on(method, path, reply);
    int port = server.port();
    if (refused) {
        QTcpServer closed; // a port that was free a moment ago and is closed again
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    Timings timings = m_timings;
    timings.apiTimeout = timings.linkTimeout = std::chrono::milliseconds(timeoutMs);
    auto state = makeState(port, timings);
    QStringList texts;
    connect(state->account(), &AccountSession::_statusTextChanged, this,
            [&] { texts << state->account()->statusText(); });

    // Start-up: registration, then the account load; the loading view keeps the load's text.
    auto start = state->account()->_initUser();
    QTRY_VERIFY_WITH_TIMEOUT(start.isReady(), 3 * kWaitMs);
    QVERIFY2(state->account()->statusText().startsWith(loadText), qPrintable(state->account()->statusText()));
    QVERIFY2(state->account()->statusText().contains(detail), qPrintable(state->account()->statusText()));
    if (loadText == kLoadNetworkError)
        QVERIFY(state->account()->statusText().size() > loadText.size()); // with the failure's description
    else
        QCOMPARE(state->account()->statusText(), loadText);
    QCOMPARE(std::any_of(texts.cbegin(), texts.cend(), [](const QString &t) { return t.startsWith(kRegisterError); }),
             registerFailed);
    QVERIFY(!state->account()->accountLoaded());
    QCOMPARE(state->account()->userId(), std::optional<QString>(kOwnId));

    // Linking: the sheet says "Ошибка подключения" and stays open for another try.
    state->account()->_showLinkDeviceDialog();
    auto *sheet = qobject_cast<LinkDeviceModel *>(state->frame()->sheetModel());
    QVERIFY(sheet);
    sheet->setText(QStringLiteral("#100002"));
    sheet->submit();
    QVERIFY(sheet->busy());
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->busy(), kWaitMs);
    QCOMPARE(sheet->errorText(), std::optional<QString>(kConnectionError));
    QVERIFY(state->frame()->isSheetOpen(Frame::Sheet::LinkDevice));
    state->frame()->_closeSheet();

    // Waiting for the owner: every poll fails, so the wait ends as a time-out.
    auto poll = state->account()->_pollDeviceLinkStatus(7);
    QTRY_VERIFY_WITH_TIMEOUT(poll.isReady(), kWaitMs);
    QCOMPARE(state->frame()->noticeText(), kPollTimeOut);
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::LinkWaiting));

    // A tariff change: a refusal shows nothing, a failure goes only to the log, and a 200
    // brings the notice whether or not the reload that follows succeeds.
    auto tariff = state->account()->_changeTariffAsync(QStringLiteral("premium"));
    QTRY_VERIFY_WITH_TIMEOUT(tariff.isReady(), kWaitMs);
    QCOMPARE(LogSink::instance().has(kTariffError), tariffOutcome == QLatin1String("logged"));
    QCOMPARE(state->frame()->noticeText(),
             tariffOutcome == QLatin1String("notice") ? QStringLiteral("Тариф изменён") : kPollTimeOut);
    QVERIFY(state->account()->statusText().startsWith(loadText));
    QCOMPARE(state->account()->tariff(), QStringLiteral("lite"));

    QCOMPARE(state->account()->userId(), std::optional<QString>(kOwnId));
    QVERIFY2(m_watch.largestGapMs() < EventLoopWatch::kHangBoundMs,
             qPrintable(QString::number(m_watch.largestGapMs())));
}

void TestFaults::replyOfTheLargestAcceptedSizeIsRead()
{
    // The cap on a reply's size turns away only what is larger: a document padded to exactly
    // the cap loads.
    QByteArray padded = kAccountBody;
    padded.insert(1, QByteArray(1024 * 1024 - padded.size(), ' '));
    LoopbackServer server;
    server.on("GET", "/api/user/" + kOwnId.toLatin1(), {200, padded});
    Timings timings = m_timings;
    timings.apiTimeout = Timings{}.apiTimeout; // a whole mebibyte may take more than 300 ms on a busy machine
    auto state = makeState(server.port(), timings);
    state->account()->setStateForTest([&](auto &a) { a.userId = kOwnId; });
    auto load = state->account()->_loadAccount();
    QTRY_VERIFY_WITH_TIMEOUT(load.isReady(), kWaitMs);
    QCOMPARE(state->account()->statusText(), QStringLiteral("Готово"));
    QCOMPARE(state->account()->shortId(), std::optional<qint64>(100002));
}

void TestFaults::redirectsAreNotFollowed_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("301") << 301;
    QTest::newRow("302") << 302;
    QTest::newRow("307: same method and body") << 307;
    QTest::newRow("308: same method and body") << 308;
}

void TestFaults::redirectsAreNotFollowed()
{
    // Every call is pointed at another host, where each would succeed and hand this computer
    // another account. A redirect is only a status other than 200: nothing goes there.
    QFETCH(int, status);
    LoopbackServer elsewhere("127.0.0.2");
    const QByteArray other = kOtherId.toLatin1();
    const QList<std::tuple<QByteArray, QByteArray, Reply, int>> calls{
        {"POST", "/api/device/register", {200, R"({"user_id":")" + other + R"(","account_recovered":true})"}, 1},
        {"GET", "/api/user/" + kOwnId.toLatin1(), {200, kAccountBody}, 1},
        {"POST", "/api/device/link", {200, R"({"status":"ok","allowed":true,"user_id":")" + other + R"("})"}, 1},
        {"GET",
         "/api/device/link/status/7",
         {200, R"({"status":"approved","user_id":")" + other + R"("})"},
         m_timings.linkPollCount},
        {"POST", "/api/topup", {200, "{}"}, 1},
    };
    LoopbackServer server;
    for (const auto &[method, path, reply, count] : calls) {
        elsewhere.on(method, path, reply);
        Reply redirect{status, {}, "text/plain"};
        redirect.headers = {{"Location", elsewhere.url(QString::fromLatin1(path)).toLatin1()}};
        server.on(method, path, redirect);
    }
    auto state = makeState(server.port());

    auto start = state->account()->_initUser();
    QTRY_VERIFY_WITH_TIMEOUT(start.isReady(), kWaitMs);
    QCOMPARE(state->account()->statusText(), QStringLiteral("Ошибка загрузки аккаунта: %1").arg(status));
    QVERIFY(!state->account()->accountLoaded());

    LinkDeviceModel *sheet = linkFromTheSheet(*state);
    QVERIFY(sheet);
    QCOMPARE(sheet->errorText(), std::optional<QString>(kConnectionError)); // the redirect has no JSON body
    state->frame()->_closeSheet();

    auto poll = state->account()->_pollDeviceLinkStatus(7);
    QTRY_VERIFY_WITH_TIMEOUT(poll.isReady(), kWaitMs);
    QCOMPARE(state->frame()->noticeText(), kPollTimeOut);

    auto tariff = state->account()->_changeTariffAsync(QStringLiteral("premium"));
    QTRY_VERIFY_WITH_TIMEOUT(tariff.isReady(), kWaitMs);
    QCOMPARE(state->frame()->noticeText(), kPollTimeOut); // no "Тариф изменён"
    QVERIFY(!LogSink::instance().has(kTariffError));

    for (const auto &[method, path, reply, count] : calls)
        QCOMPARE(server.count(method, path), count);
    QCOMPARE(elsewhere.requests().size(), 0);
    QCOMPARE(state->account()->userId(), std::optional<QString>(kOwnId)); // and the stored id stays (cleanup)
}

// ---------------------------------------------------------------------------------------------
// The core

void TestFaults::coreFloodsItsOutput()
{
    writeFile(m_coreDir.filePath(QStringLiteral("control")), "flood");
    auto state = makeState(1);
    QVERIFY(connectNow(*state));
    const qint64 pid = state->tunnel()->core()->processId();

    // Connected while the core writes as fast as it is read; the log takes it chunk by chunk.
    constexpr qint64 kFloodBytes = 4 * 1024 * 1024; // far more than a pipe holds
    const QHash<QString, qint64> &bytes = LogSink::instance().bytesByTag;
    QTRY_VERIFY_WITH_TIMEOUT(bytes.value(QStringLiteral("[xray] ")) > kFloodBytes &&
                                 bytes.value(QStringLiteral("[xray-err] ")) > kFloodBytes,
                             kWaitMs);
    QVERIFY(state->tunnel()->_connected());
    QVERIFY(!state->tunnel()->errorText());
    QVERIFY(state->clock()->isRunning());

    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!state->tunnel()->_connected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), kWaitMs);
    QVERIFY(!state->tunnel()->errorText());
    QVERIFY(!state->tunnel()->reconnectPending());
    QVERIFY2(m_watch.largestGapMs() < EventLoopWatch::kHangBoundMs,
             qPrintable(QString::number(m_watch.largestGapMs())));
}

// ---------------------------------------------------------------------------------------------
// PowerShell

void TestFaults::powerShellMissing_data()
{
    QTest::addColumn<bool>("missingAtStart");
    QTest::newRow("missing from the start") << true;
    QTest::newRow("gone before the disconnect") << false;
}

void TestFaults::powerShellMissing()
{
    QFETCH(bool, missingAtStart);
    const QByteArray noPowerShell = QFile::encodeName(m_emptyPath.path());
    if (missingAtStart)
        qputenv("PATH", noPowerShell);

    // The traffic meter runs PowerShell too; kept quiet here, so each log line has one source.
    Timings timings = m_timings;
    timings.speedPeriod = 1h;
    auto state = makeState(1, timings);
    // The tunnel is still reported up: the route manager never fails a start.
    QVERIFY(connectNow(*state));
    const qint64 pid = state->tunnel()->core()->processId();
    QCOMPARE(LogSink::instance().has(kPsError), missingAtStart);
    QCOMPARE(state->tunnel()->bypassRouteHost().has_value(), !missingAtStart);
    QCOMPARE(state->tunnel()->tunIfIndex().has_value(), !missingAtStart);
    QVERIFY(!state->tunnel()->errorText());

    qputenv("PATH", noPowerShell);
    LogSink::instance().lines.clear();
    state->tunnel()->_toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!state->tunnel()->_connected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(reaped(pid), kWaitMs);
    // A clean-up that cannot run PowerShell says so in the log and still forgets the routes;
    // with nothing recorded it tries nothing at all.
    QCOMPARE(LogSink::instance().has(kPsError), !missingAtStart);
    QVERIFY(!state->tunnel()->bypassRouteHost() && !state->tunnel()->tunIfIndex());
    QVERIFY(!state->tunnel()->errorText());
    QVERIFY(!state->tunnel()->reconnectPending());
    QVERIFY2(m_watch.largestGapMs() < EventLoopWatch::kHangBoundMs,
             qPrintable(QString::number(m_watch.largestGapMs())));
}

// ---------------------------------------------------------------------------------------------
// The preference store

void TestFaults::unwritableStore_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<bool>("stored");   // the read-only store holds the own id
    QTest::addColumn<QString>("shown"); // the text the flow ends with
    QTest::newRow("first start: no id yet, the folder is read-only")
        << "start" << false << QStringLiteral("Инициализация...");
    QTest::newRow("start: the server recovers another account") << "start" << true << QStringLiteral("Готово");
    QTest::newRow("link made at once") << "link" << true << kConnectionError;
    QTest::newRow("link approved by the owner") << "poll" << true << kPollTimeOut;
}

void TestFaults::unwritableStore()
{
    QFETCH(QString, flow);
    QFETCH(bool, stored);
    QFETCH(QString, shown);

    // A store of its own, in a folder that is made read-only (the file too, when there is one).
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("store"));
    const QString file = folder + QStringLiteral("/ZavruTests/tst_faults.ini");
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QByteArray seeded;
    if (stored) {
        QSettings seed(file, QSettings::IniFormat);
        seed.setValue(QStringLiteral("userId"), kOwnId);
        seed.sync();
        seeded = fileContent(file);
        QVERIFY(seeded.contains(kOwnId.toLatin1()));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0444) == 0);
    }
    for (const QString &dir : {QFileInfo(file).absolutePath(), folder})
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0555) == 0);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    const auto restore = qScopeGuard([&] {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
        for (const QString &dir : {folder, QFileInfo(file).absolutePath()})
            ::chmod(QFile::encodeName(dir).constData(), 0755);
    });
    QCOMPARE(QSettings().fileName(), file);
    FileModesApply modes;
    QVERIFY(modes.ok());

    LoopbackServer server;
    server.on("POST", "/api/device/register",
              {200, R"({"user_id":")" + kOtherId.toLatin1() + R"(","account_recovered":true})"});
    server.on("GET", "/api/user/" + kOwnId.toLatin1(), {200, kAccountBody});
    server.on("POST", "/api/device/link",
              {200, R"({"status":"ok","allowed":true,"user_id":")" + kOtherId.toLatin1() + R"("})"});
    server.on("GET", "/api/device/link/status/7",
              {200, R"({"status":"approved","user_id":")" + kOtherId.toLatin1() + R"("})"});
    auto state = makeState(server.port());
    QStringList texts;
    connect(state->account(), &AccountSession::_statusTextChanged, this,
            [&] { texts << state->account()->statusText(); });

    if (flow == QLatin1String("start")) {
        auto start = state->account()->_initUser();
        QTRY_VERIFY_WITH_TIMEOUT(start.isReady(), kWaitMs);
        QCOMPARE(state->account()->statusText(), shown);
        if (stored) {
            // The recovered id could not be kept: the start goes on with the own one.
            QVERIFY(texts.contains(kRegisterError + QStringLiteral("the preference store cannot be written")));
            QCOMPARE(server.count("GET", "/api/user/" + kOwnId.toLatin1()), 1);
        } else {
            QVERIFY(server.requests().isEmpty()); // the start stops before the service
            QVERIFY(!state->account()->userId());
        }
    } else {
        state->account()->setStateForTest([&](auto &a) { a.userId = kOwnId; });
        if (flow == QLatin1String("link")) {
            LinkDeviceModel *sheet = linkFromTheSheet(*state);
            QVERIFY(sheet);
            QCOMPARE(sheet->errorText(), std::optional<QString>(shown));
        } else {
            // An approval that cannot be kept counts as a failed poll, and the wait runs out.
            auto poll = state->account()->_pollDeviceLinkStatus(7);
            QTRY_VERIFY_WITH_TIMEOUT(poll.isReady(), kWaitMs);
            QCOMPARE(server.count("GET", "/api/device/link/status/7"), m_timings.linkPollCount);
            QCOMPARE(state->frame()->noticeText(), shown);
        }
        QCOMPARE(server.count("GET", "/api/user/" + kOtherId.toLatin1()), 0);
    }

    if (stored)
        QCOMPARE(state->account()->userId(), std::optional<QString>(kOwnId));
    QCOMPARE(QFileInfo::exists(file), stored);
    if (stored)
        QCOMPARE(fileContent(file), seeded);
    QVERIFY2(m_watch.largestGapMs() < EventLoopWatch::kHangBoundMs,
             qPrintable(QString::number(m_watch.largestGapMs())));
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
