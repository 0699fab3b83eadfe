// The window's end of the service's channel, with the real stand-in started from beside the test
// binary: the tunnel comes up through it with the core as the service's child, and a window that
// cannot have the service (none answers, another window owns it) says so and starts nothing.
#include "fake_tool_logs.h"
#include "loopback_deployment.h"
#include "tunnel/service_client.h"
#include "tunnel/tunnel_controller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr int kWaitMs = 15000;

/// The parent of process `pid`, from /proc.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

QString commandOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

/// A controller on its own client, with an account that may connect.
struct Window {
    Window(const QString &socketName, ServiceClient::StandIn standIn)
        : client(loopbackDeployment(1), Timings{}, socketName, standIn),
          tunnel(loopbackDeployment(1), Timings{},
                 {[] { return true; }, [] { return std::optional<QString>(QStringLiteral("client-id")); }}, client)
    {
    }
    ServiceClient client;
    TunnelController tunnel;
};
} // namespace

class TestServiceClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void connectsThroughTheStandIn();
    void refused_data();
    void refused();

private:
    QTemporaryDir m_psDir;
    QTemporaryDir m_coreDir;
    QTemporaryDir m_socketDir;
    QString m_socketName;
};

void TestServiceClient::initTestCase()
{
    QVERIFY(m_psDir.isValid() && m_coreDir.isValid() && m_socketDir.isValid());
    // The stand-in inherits these and finds the fakes as the window would.
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(m_psDir.path()));
    qputenv("ZAVRU_FAKE_XRAY_DIR", QFile::encodeName(m_coreDir.path()));
    qputenv("PATH", fake_logs::pathWithFakes());
    m_socketName = m_socketDir.filePath(QStringLiteral("service"));
}

void TestServiceClient::init()
{
    for (QTemporaryDir *dir : {&m_psDir, &m_coreDir}) {
        QDir d(dir->path());
        for (const QString &name : d.entryList(QDir::Files))
            d.remove(name);
    }
    QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("route.out"), " 192.168.1.1 \r\n 17 \r\n"));
}

void TestServiceClient::connectsThroughTheStandIn()
{
    qint64 corePid = 0;
    qint64 servicePid = 0;
    {
        Window window(m_socketName, ServiceClient::StandIn::StartWhenMissing);
        window.tunnel._toggleConnect();
        QTRY_VERIFY_WITH_TIMEOUT(window.tunnel.phase() == TunnelController::Phase::Connected, kWaitMs);
        QVERIFY(window.tunnel._xrayProcess);
        corePid = window.tunnel._xrayProcess->processId();
        // The core is the stand-in's child, not the window's.
        servicePid = parentOf(corePid);
        QCOMPARE(commandOf(servicePid), QStringLiteral("zavru-vpn-servi"));
        QVERIFY(servicePid != QCoreApplication::applicationPid());
        QCOMPARE(window.tunnel._tunIfIndex, std::optional<QString>(QStringLiteral("17")));
        const QList<QJsonObject> starts = fake_logs::coreStarts(m_coreDir.path());
        QCOMPARE(starts.size(), 1);
        QVERIFY(starts[0].value(QLatin1String("document")).toString().contains(QLatin1String("client-id")));

        window.tunnel._toggleConnect();
        QTRY_VERIFY_WITH_TIMEOUT(window.tunnel.phase() == TunnelController::Phase::Disconnected, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(corePid)), kWaitMs);
        QCOMPARE(fake_logs::psScripts(m_psDir.path()).size(), 2); // the route script, then its clean-up
    }
    // The window is gone: the stand-in ends with its session.
    QTRY_VERIFY_WITH_TIMEOUT(commandOf(servicePid) != QLatin1String("zavru-vpn-servi"), kWaitMs);
}

void TestServiceClient::refused_data()
{
    QTest::addColumn<bool>("anotherWindow");
    QTest::addColumn<QString>("why");
    QTest::newRow("no service answers") << false << ServiceClient::unavailableText();
    QTest::newRow("another window owns it") << true << ServiceClient::busyText();
}

void TestServiceClient::refused()
{
    QFETCH(bool, anotherWindow);
    QFETCH(QString, why);
    std::unique_ptr<ServiceClient> owner;
    if (anotherWindow) {
        owner = std::make_unique<ServiceClient>(loopbackDeployment(1), Timings{}, m_socketName,
                                                ServiceClient::StandIn::StartWhenMissing);
        bool ready = false;
        owner->readyThen([&ready] { ready = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ready, kWaitMs);
        QVERIFY(owner->isReady());
    }
    // This one never starts a stand-in of its own: it meets the owner's, or nothing.
    Window window(anotherWindow ? m_socketName : m_socketDir.filePath(QStringLiteral("nobody")),
                  ServiceClient::StandIn::Never);
    window.tunnel._toggleConnect();
    QTRY_COMPARE_WITH_TIMEOUT(window.tunnel._errorText, std::optional<QString>(QStringLiteral("Ошибка запуска VPN: ") + why),
                              kWaitMs);
    QCOMPARE(window.tunnel.phase(), TunnelController::Phase::Disconnected);
    // A second tap is refused the same way and starts nothing either.
    window.tunnel._toggleConnect();
    QTRY_COMPARE_WITH_TIMEOUT(window.tunnel.phase(), TunnelController::Phase::Disconnected, kWaitMs);
    QVERIFY(fake_logs::coreStarts(m_coreDir.path()).isEmpty());
    QVERIFY(fake_logs::psScripts(m_psDir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestServiceClient)
#include "tst_service_client.moc"
