// The client's log through a whole session: the account loaded from a loopback service, the
// fake core started and stopped, the fake powershell.exe printing an index that is not a
// number. What the system's sink gets and what the log file under the application's data
// folder holds are both read back.
#include "account/account_session.h"
#include "app/client_log.h"
#include "core/pending_cleanups.h"
#include "fake_tool_logs.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "loopback_server.h"
#include "tunnel/tunnel_controller.h"
#include "tunnel/xray_paths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int kWaitMs = 10000;
const QString kAccountId = QStringLiteral("zavru_win_5eed5eed5eed");
const QString kClientId = QStringLiteral("6f1c2b8e-93a4-4d5e-b7c1-0a2d3e4f5a6b");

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
} // namespace

class TestClientLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionLog();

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
        state.account()->_userId = kAccountId;
        auto load = state.account()->_loadAccount();
        QTRY_VERIFY_WITH_TIMEOUT(state.account()->_uuid3xui == kClientId, kWaitMs);
        state.tunnel()->_toggleConnect();
        QTRY_VERIFY_WITH_TIMEOUT(state.tunnel()->_connected(), kWaitMs);
        // The first latency measurement ends before the disconnect, so none outlives the test.
        QTRY_VERIFY_WITH_TIMEOUT(state.latency()->pingMs() && !state.latency()->pingMeasuring(), kWaitMs);
        state.tunnel()->_toggleConnect();
        QTRY_VERIFY_WITH_TIMEOUT(!state.tunnel()->_connected() && state.tunnel()->_xrayProcess == nullptr, kWaitMs);
        // The ended core's exit is reported before the record goes, so its process object is
        // reaped rather than left to the end of the test.
        QTest::qWait(300);
    }
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
    // The core's config document, which the session wrote, holds the client id.
    QFile config(kXrayConfigPath());
    QVERIFY(config.open(QIODevice::ReadOnly) && config.readAll().contains(kClientId.toUtf8()));

    // The system's sink: each tag begins its line, and a chunk's closing break adds no line.
    const QStringList &lines = systemLines();
    for (const QString &expected : {QStringLiteral("[xray] core up"), QStringLiteral("[xray-err] core warning"),
                                    QStringLiteral("[route] ignored an interface index that is not a number")})
        QVERIFY2(lines.contains(expected), qPrintable(lines.join(u'|')));
    for (const QString &line : lines)
        QVERIFY2(!line.endsWith(u'\n') && !line.startsWith(QLatin1String("zavru.")), qPrintable(line));

    // The file: the same records, each behind its time stamp, and never an id.
    const QString path = QDir(m_data.path()).filePath(QStringLiteral("ZavruTests/tst_client_log/logs/zavru-vpn.log"));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )"));
    for (const QString &expected : {QStringLiteral("[xray] core up\n"), QStringLiteral("[xray-err] core warning\n"),
                                    QStringLiteral("[route] ignored an interface index that is not a number\n")})
        QVERIFY2(text.contains(expected), qPrintable(text));
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY(!text.contains(kClientId, Qt::CaseInsensitive));
    QVERIFY(!text.contains(kAccountId, Qt::CaseInsensitive));
    QVERIFY(!text.contains(QStringLiteral("5eed5eed5eed")));
}

QTEST_GUILESS_MAIN(TestClientLog)
#include "tst_client_log.moc"
