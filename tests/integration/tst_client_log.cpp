// The client's log through a whole session: the account loaded from a loopback service, the
// fake core started and stopped, the fake powershell.exe printing an index that is not a
// number, and scripted to print an access line, a debug line, a warning and an error that
// reaches the client in two reads. What the system's sink gets (what the service forwarded)
// and what the log file under the application's data folder holds are both read back.
#include "account/account_session.h"
#include "app/client_log.h"
#include "channel/core_lines.h"
#include "core/pending_cleanups.h"
#include "fake_tool_logs.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "loopback_server.h"
#include "tunnel/tunnel_controller.h"
#include "service/core_paths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {
constexpr int kWaitMs = 10000;
const QString kAccountId = QStringLiteral("zavru_win_5eed5eed5eed");
const QString kClientId = QStringLiteral("6f1c2b8e-93a4-4d5e-b7c1-0a2d3e4f5a6b");
// Lines as the core prints them.
const QString kAccessLine =
    QStringLiteral("2026/12/17 10:00:00.123456 from tcp:10.0.0.1:5000 accepted tcp:example.org:443 [tun-in >> proxy]");
const QString kDebugLine = QStringLiteral(
    "2026/12/17 10:00:00.123789 [Debug] [3088140571] app/dispatcher: default route for tcp:example.org:443");
const QString kWarningLine =
    QStringLiteral("2026/12/17 10:00:01.000001 [Warning] core: Xray is running with a configuration of the past");
const QString kErrorLine = QStringLiteral("2026/12/17 10:00:02.000002 [Error] app/stats: counters are not ready");

/// The lines the system's sink would print, formatted as it formats them.
QStringList &systemLines()
{
    static QStringList lines;
    return lines;
}
void captureSystemLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category == nullptr || qstrcmp(context.category, "default") == 0)
        systemLines() << qFormatLogMessage(type, context, message);
}

QString logFileText()
{
    QFile file(clientlog::defaultFolder() + QStringLiteral("/zavru-vpn.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool someLineEndsWith(const QString &end)
{
    const QStringList &lines = systemLines();
    return std::any_of(lines.begin(), lines.end(), [&end](const QString &line) { return line.endsWith(end); });
}
} // namespace

class TestClientLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionLog();
    void coreLinesKept_data();
    void coreLinesKept();
    void coreLinesInReads_data();
    void coreLinesInReads();

private:
    QTemporaryDir m_data;
    QTemporaryDir m_psDir;
    QTemporaryDir m_coreDir;
    QTcpServer m_pingTarget;
};

void TestClientLog::initTestCase()
{
    QVERIFY(m_data.isValid() && m_psDir.isValid() && m_coreDir.isValid());
    QVERIFY2(QFile::exists(kXrayExePath()), qPrintable(kXrayExePath()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("ZavruTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_client_log"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_data.path());
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(m_psDir.path()));
    qputenv("ZAVRU_FAKE_XRAY_DIR", QFile::encodeName(m_coreDir.path()));
    qputenv("PATH", fake_logs::pathWithFakes());
    QVERIFY(m_pingTarget.listen(QHostAddress::LocalHost));

    qInstallMessageHandler(&captureSystemLine);
    clientlog::install(clientlog::defaultFolder());
}

void TestClientLog::cleanupTestCase()
{
    clientlog::uninstall();
    qInstallMessageHandler(nullptr);
}

void TestClientLog::sessionLog()
{
    QFile routeOut(m_psDir.filePath(QStringLiteral("route.out")));
    QVERIFY(routeOut.open(QIODevice::WriteOnly));
    routeOut.write("192.168.1.1\r\nseventeen\r\n");
    routeOut.close();
    QFile control(m_coreDir.filePath(QStringLiteral("control")));
    QVERIFY(control.open(QIODevice::WriteOnly));
    control.write(
        ("out " + kAccessLine + "\nout " + kDebugLine + "\nerr " + kWarningLine + "\nout-in-two " + kErrorLine + "\n")
            .toUtf8());
    control.close();

    LoopbackServer service;
    service.on("GET", "/api/user/" + kAccountId.toUtf8(),
               {200, R"({"balance":40,"days_left":5,"tariff":"lite","tariff_price":5,"short_id":100007,)"
                     R"("is_active":1,"uuid_3xui":")" +
                         kClientId.toUtf8() + R"("})"});
    const Deployment deployment = loopbackDeployment(m_pingTarget.serverPort(), service.port());
    Timings timings;
    timings.startCheckDelay = std::chrono::milliseconds(300);
    timings.connectAnimation = std::chrono::milliseconds(20);
    timings.pingAttemptTimeout = std::chrono::milliseconds(500);
    timings.pingPause = std::chrono::milliseconds(5);
    {
        HomeScreenState state(deployment, timings);
        state.account()->setStateForTest([&](auto &a) { a.userId = kAccountId; });
        auto load = state.account()->_loadAccount();
        QTRY_VERIFY_WITH_TIMEOUT(state.account()->uuid3xui() == kClientId, kWaitMs);
        state.tunnel()->_toggleConnect();
        QTRY_VERIFY_WITH_TIMEOUT(state.tunnel()->_connected(), kWaitMs);
        // The line that comes in two reads: its text ends a chunk, its line break follows alone,
        // and only then does the file have the line whole.
        QTRY_VERIFY2_WITH_TIMEOUT(someLineEndsWith(kErrorLine), qPrintable(systemLines().join(u'|')), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(logFileText().contains(kErrorLine), kWaitMs);
        // The first latency measurement ends before the disconnect, so none outlives the test.
        QTRY_VERIFY_WITH_TIMEOUT(state.latency()->pingMs() && !state.latency()->pingMeasuring(), kWaitMs);
        state.tunnel()->_toggleConnect();
        QTRY_VERIFY_WITH_TIMEOUT(!state.tunnel()->_connected() && state.tunnel()->core() == nullptr, kWaitMs);
        // The ended core's exit is reported before the record goes, so its process object is
        // reaped rather than left to the end of the test.
        QTest::qWait(300);
    }
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
    // The core's config document, which the session wrote, holds the client id.
    QFile config(kXrayConfigPath());
    QVERIFY(config.open(QIODevice::ReadOnly) && config.readAll().contains(kClientId.toUtf8()));

    // The system's sink: of the core's output only its warning and error, which are all the
    // service forwards; each tag begins its line, and neither a chunk's closing break nor the
    // line break that came in a read of its own adds a line.
    const QStringList &lines = systemLines();
    const QString all = lines.join(u'|');
    for (const QString &expected :
         {QStringLiteral("[xray-err] ") + kWarningLine, QStringLiteral("[xray] ") + kErrorLine})
        QVERIFY2(lines.contains(expected), qPrintable(all));
    for (const QString &absent : {QStringLiteral("example.org"), QStringLiteral("core up"),
                                  QStringLiteral("core warning"), QStringLiteral("[Debug]")})
        QVERIFY2(!all.contains(absent), qPrintable(all));
    QVERIFY2(lines.contains(QStringLiteral("[route] ignored an interface index that is not a number")),
             qPrintable(all));
    for (const QString &line : lines) {
        QVERIFY2(!line.endsWith(u'\n') && !line.startsWith(QLatin1String("zavru.")), qPrintable(line));
        QVERIFY2(line.trimmed() != QLatin1String("[xray]"), qPrintable(lines.join(u'|')));
    }

    // The file: the client's records and the core's warning and error, each behind its time
    // stamp; none of the core's other lines, no place the user visited, never an id.
    const QString path = QDir(m_data.path()).filePath(QStringLiteral("ZavruTests/tst_client_log/logs/zavru-vpn.log"));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )"));
    for (const QString &expected :
         {QStringLiteral("[xray-err] ") + kWarningLine + u'\n', QStringLiteral("[xray] ") + kErrorLine + u'\n',
          QStringLiteral("[route] ignored an interface index that is not a number\n")})
        QVERIFY2(text.contains(expected), qPrintable(text));
    for (const QString &absent : {QStringLiteral("example.org"), QStringLiteral("core up"), QStringLiteral("[Debug]")})
        QVERIFY2(!text.contains(absent), qPrintable(text));
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY(!text.contains(kClientId, Qt::CaseInsensitive));
    QVERIFY(!text.contains(kAccountId, Qt::CaseInsensitive));
    QVERIFY(!text.contains(QStringLiteral("5eed5eed5eed")));
}

void TestClientLog::coreLinesKept_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("kept");
    QTest::newRow("access") << kAccessLine << false;
    QTest::newRow("debug") << kDebugLine << false;
    QTest::newRow("info")
        << QStringLiteral("2026/12/17 10:00:00 [Info] [1] proxy/freedom: connection opened to tcp:example.org:443")
        << false;
    QTest::newRow("warning") << kWarningLine << true;
    QTest::newRow("error without fraction") << QStringLiteral("2026/12/17 10:00:00 [Error] failed to start") << true;
    QTest::newRow("a level later in the line")
        << QStringLiteral("2026/12/17 10:00:00 tcp:example.org:443 [Error] x") << false;
    QTest::newRow("no time stamp") << QStringLiteral("[Warning] example.org") << false;
    QTest::newRow("banner") << QStringLiteral("Xray 1.8.24 (Xray, Penetrates Everything.) (go1.22.4 windows/amd64)")
                            << false;
    QTest::newRow("empty") << QString() << false;
}

void TestClientLog::coreLinesKept()
{
    QFETCH(QString, line);
    QFETCH(bool, kept);
    QCOMPARE(core_lines::keeps(line), kept);
}

void TestClientLog::coreLinesInReads_data()
{
    // The reads of one stream, and the lines that leave the service.
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("a warning in two reads") << QStringList{kWarningLine.left(30), kWarningLine.mid(30) + u'\n'}
                                            << QStringList{kWarningLine};
    QTest::newRow("a time stamp split from its level")
        << QStringList{QStringLiteral("2026/12/17 10:00:00 "), QStringLiteral("[Error] x\r"), QStringLiteral("\n")}
        << QStringList{QStringLiteral("2026/12/17 10:00:00 [Error] x")};
    QTest::newRow("access, debug and error in one read")
        << QStringList{kAccessLine + u'\n' + kDebugLine + QStringLiteral("\r\n") + kErrorLine + u'\n'}
        << QStringList{kErrorLine};
    QTest::newRow("an access line that ends where a warning's text begins")
        << QStringList{kAccessLine, u' ' + kWarningLine + u'\n'} << QStringList{};
    QTest::newRow("no line break yet") << QStringList{kErrorLine} << QStringList{};
    QTest::newRow("a warning too long, then one that fits")
        << QStringList{kWarningLine, QString(core_lines::kMaxLine, u'x'), QStringLiteral("\n") + kErrorLine + u'\n'}
        << QStringList{kErrorLine};
}

void TestClientLog::coreLinesInReads()
{
    QFETCH(QStringList, reads);
    QFETCH(QStringList, kept);
    core_lines::Filter filter;
    QStringList out;
    for (const QString &read : reads)
        out << filter.take(read);
    QCOMPARE(out, kept);
}

QTEST_GUILESS_MAIN(TestClientLog)
#include "tst_client_log.moc"
