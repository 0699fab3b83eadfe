// The privileged service as its own process, on its own socket, with the fake core beside it and
// the fake powershell.exe on a test-only PATH: what hostile clients get, one owner at a time, and
// the clean-up when the owner's connection ends.
#include "fake_tool_logs.h"
#include "channel/service_protocol.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace {
constexpr int kWaitMs = 5000;
namespace proto = service_protocol;

QByteArray request(qint64 id, const char *op, QJsonObject members = {})
{
    members.insert(QStringLiteral("id"), id);
    members.insert(QStringLiteral("op"), QString::fromLatin1(op));
    return proto::frame(members);
}

QByteArray hello(qint64 id = 1)
{
    return request(id, "hello", {{QStringLiteral("version"), proto::kVersion}});
}

QByteArray lengthOnly(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

bool processRuns(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

/// A client of the service's socket that reads its frames.
class Client {
public:
    bool connectTo(const QString &name)
    {
        m_socket.connectToServer(name);
        return m_socket.waitForConnected(kWaitMs);
    }
    QLocalSocket &socket() { return m_socket; }
    /// The next message, waiting for it; empty when none came.
    QJsonObject next()
    {
        QByteArray payload;
        while (m_reader.next(payload) != proto::FrameReader::Status::Frame) {
            if (!m_socket.waitForReadyRead(kWaitMs))
                return {};
            m_reader.append(m_socket.readAll());
        }
        return QJsonDocument::fromJson(payload).object();
    }
    /// The reply to `id`, skipping events.
    QJsonObject replyTo(qint64 id)
    {
        for (QJsonObject message = next(); !message.isEmpty(); message = next()) {
            if (message.value(QLatin1String("id")).toInteger(-1) == id)
                return message;
            if (message.value(QLatin1String("ev")) == QLatin1String("busy"))
                return {};
        }
        return {};
    }

private:
    QLocalSocket m_socket;
    proto::FrameReader m_reader;
};
} // namespace

class TestService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostileClient_data();
    void hostileClient();
    void secondClient_isBusy();
    void manyQuickConnects();
    void ownerKilled_endsCoreAndRoutes();

private:
    /// Whether the service answers a greeting, as a window would be answered.
    bool answersGreeting();

    QTemporaryDir m_psDir;
    QTemporaryDir m_coreDir;
    QTemporaryDir m_socketDir;
    QString m_socketName;
    QProcess m_service;
};

void TestService::initTestCase()
{
    QVERIFY(m_psDir.isValid() && m_coreDir.isValid() && m_socketDir.isValid());
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(m_psDir.path()));
    qputenv("ZAVRU_FAKE_XRAY_DIR", QFile::encodeName(m_coreDir.path()));
    qputenv("PATH", fake_logs::pathWithFakes());
    m_socketName = m_socketDir.filePath(QStringLiteral("service"));
}

void TestService::init()
{
    for (QTemporaryDir *dir : {&m_psDir, &m_coreDir}) {
        QDir d(dir->path());
        for (const QString &name : d.entryList(QDir::Files))
            d.remove(name);
    }
    QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("route.out"), " 192.168.1.1 \r\n 17 \r\n"));
    m_service.setProcessChannelMode(QProcess::ForwardedChannels);
    m_service.start(QStringLiteral(ZAVRU_TEST_BIN_DIR "/zavru-vpn-service"),
                    {QStringLiteral("--socket"), m_socketName, QStringLiteral("--server-address"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--server-port"), QStringLiteral("1")});
    QVERIFY(m_service.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_socketName), kWaitMs);
}

void TestService::cleanup()
{
    if (m_service.state() != QProcess::NotRunning) {
        m_service.terminate();
        m_service.waitForFinished(kWaitMs);
        QCOMPARE(m_service.state(), QProcess::NotRunning);
    }
}

bool TestService::answersGreeting()
{
    Client client;
    if (!client.connectTo(m_socketName))
        return false;
    client.socket().write(hello(7));
    return client.replyTo(7).value(QLatin1String("version")).toInt() == proto::kVersion;
}

void TestService::hostileClient_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfter"); // false: the client stays silent and the service ends it

    QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\n\r\n") << false;
    QTest::newRow("not JSON") << proto::frame({}).left(4) + QByteArray("{{") << false;
    QTest::newRow("oversized frame") << lengthOnly(proto::kMaxFrame + 1) + QByteArray(1024, 'x') << false;
    QTest::newRow("unknown request") << hello() +
                                            request(2, "runScript",
                                                    {{QStringLiteral("script"), QStringLiteral("Remove-Item C:\\")}})
                                     << false;
    QTest::newRow("extra member") << hello() + request(2, "setUpRoutes",
                                                       {{QStringLiteral("server"), QStringLiteral("10.0.0.1")}})
                                  << false;
    QTest::newRow("start before greeting")
        << request(1, "startCore", {{QStringLiteral("clientId"), QStringLiteral("x")}}) << false;
    QTest::newRow("wrong version") << request(1, "hello", {{QStringLiteral("version"), 99}}) << false;
    QTest::newRow("client id too long")
        << hello() + request(2, "startCore", {{QStringLiteral("clientId"), QString(proto::kMaxClientId + 1, 'a')}})
        << false;
    QTest::newRow("half a frame, then close") << lengthOnly(100) + QByteArray(10, '{') << true;
    QTest::newRow("half a frame, then silence") << lengthOnly(100) + QByteArray(10, '{') << false;
}

void TestService::hostileClient()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfter);
    {
        Client client;
        QVERIFY(client.connectTo(m_socketName));
        client.socket().write(bytes);
        QVERIFY(client.socket().waitForBytesWritten(kWaitMs));
        if (closeAfter)
            client.socket().abort();
        else
            QTRY_COMPARE_WITH_TIMEOUT(client.socket().state(), QLocalSocket::UnconnectedState, kWaitMs);
    }
    // Once the service has noticed the end of that connection, it takes another owner.
    QCOMPARE(m_service.state(), QProcess::Running);
    // Asked until it answers once: a greeted window that leaves ends the stand-in.
    bool greeted = false;
    QTRY_VERIFY_WITH_TIMEOUT(greeted || (greeted = answersGreeting()), kWaitMs);
    QVERIFY(fake_logs::coreStarts(m_coreDir.path()).isEmpty());
    QVERIFY(fake_logs::psScripts(m_psDir.path()).isEmpty());
}

void TestService::secondClient_isBusy()
{
    Client owner;
    QVERIFY(owner.connectTo(m_socketName));
    owner.socket().write(hello(1));
    QCOMPARE(owner.replyTo(1).value(QLatin1String("version")).toInt(), proto::kVersion);

    Client second;
    QVERIFY(second.connectTo(m_socketName));
    QCOMPARE(second.next().value(QLatin1String("ev")).toString(), QStringLiteral("busy"));
    QTRY_COMPARE_WITH_TIMEOUT(second.socket().state(), QLocalSocket::UnconnectedState, kWaitMs);

    // The owner is served as before.
    owner.socket().write(request(2, "cleanUp"));
    QVERIFY(!owner.replyTo(2).isEmpty());
}

void TestService::manyQuickConnects()
{
    for (int i = 0; i < 1000; ++i) {
        QLocalSocket socket;
        socket.connectToServer(m_socketName);
        socket.abort();
    }
    bool greeted = false;
    QTRY_VERIFY_WITH_TIMEOUT(greeted || (greeted = answersGreeting()), kWaitMs);
    QVERIFY(fake_logs::coreStarts(m_coreDir.path()).isEmpty());
    QVERIFY(fake_logs::psScripts(m_psDir.path()).isEmpty());
}

void TestService::ownerKilled_endsCoreAndRoutes()
{
    // A window of its own process, connected with a running core and routes, then killed outright.
    QProcess owner;
    owner.start(QStringLiteral("python3"),
                {QStringLiteral(ZAVRU_TEST_SOURCE_DIR "/service/killed_window.py"), m_socketName});
    QVERIFY(owner.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(owner.canReadLine(), kWaitMs);
    const qint64 corePid = owner.readLine().trimmed().toLongLong();
    QVERIFY(processRuns(corePid));
    QTRY_VERIFY_WITH_TIMEOUT(owner.canReadLine(), kWaitMs);
    QCOMPARE(fake_logs::psScripts(m_psDir.path()).size(), 1);

    owner.kill();
    // Within 2 s the routes go (while the core still runs) and the core ends.
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(corePid), 2000);
    const QStringList scripts = fake_logs::psScripts(m_psDir.path());
    QCOMPARE(scripts.size(), 2);
    QVERIFY(scripts[1].startsWith(QLatin1String("route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17")));
    // The development stand-in ends with its window's session.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.state(), QProcess::NotRunning, kWaitMs);
    QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
