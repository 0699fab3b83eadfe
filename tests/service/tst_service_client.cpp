// The window's end of the service's channel, with the real stand-in started from beside the test
// binary: the tunnel comes up through it with the core as the service's child, and a window that
// cannot have the service (none answers, another window owns it) says so and starts nothing.
#include "fake_tool_logs.h"
#include "loopback_deployment.h"
#include "tunnel/service_client.h"
#include "channel/service_protocol.h"
#include "tunnel/tunnel_controller.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

/// The stand-ins that serve `socketName`: the running programs started with it.
QSet<qint64> standInsFor(const QString &socketName)
{
    QSet<qint64> found;
    const QByteArray wanted = QFile::encodeName(socketName);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || commandOf(pid) != QLatin1String("zavru-vpn-servi"))
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(wanted))
            found.insert(pid);
    }
    return found;
}

/// A controller on its own client, with an account that may connect.
struct Window {
    Window(const QString &socketName, ServiceClient::StandIn standIn, Timings timings = {})
        : client(loopbackDeployment(1), timings, socketName, standIn),
          tunnel(loopbackDeployment(1), timings,
                 {[] { return true; }, [] { return std::optional<QString>(QStringLiteral("client-id")); }}, client)
    {
    }
    ServiceClient client;
    TunnelController tunnel;
};

/// A service that keeps its connections open but answers only the first `answered` requests
/// of each (the greeting is the first), then nothing.
class SilentService {
public:
    SilentService(const QString &name, int answered) : m_answered(answered)
    {
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                auto reader = std::make_shared<service_protocol::FrameReader>();
                auto replied = std::make_shared<int>(0);
                QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
                    ++m_closed;
                    socket->deleteLater();
                });
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reader, replied] {
                    reader->append(socket->readAll());
                    QByteArray payload;
                    while (reader->next(payload) == service_protocol::FrameReader::Status::Frame) {
                        const auto request = service_protocol::decodeRequest(payload);
                        if (!request || (*replied)++ >= m_answered)
                            continue;
                        QJsonObject reply{{QStringLiteral("id"), request->id}};
                        if (request->op == service_protocol::Op::Hello)
                            reply.insert(QStringLiteral("version"), service_protocol::kVersion);
                        socket->write(service_protocol::frame(reply));
                    }
                });
            }
        });
        QLocalServer::removeServer(name);
        m_listening = m_server.listen(name);
    }
    bool listening() const { return m_listening; }
    int connections() const { return m_connections; }
    int closed() const { return m_closed; }

private:
    QLocalServer m_server;
    const int m_answered;
    bool m_listening = false;
    int m_connections = 0;
    int m_closed = 0;
};
/// A service that answers each request with the payload `answer` gives for it, sent as it is
/// (nothing: no answer); it keeps its connections open.
class ScriptedService {
public:
    using Answer = std::function<QByteArray(const service_protocol::Request &)>;
    ScriptedService(const QString &name, Answer answer) : m_answer(std::move(answer))
    {
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                auto reader = std::make_shared<service_protocol::FrameReader>();
                QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
                    ++m_closed;
                    socket->deleteLater();
                });
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reader] {
                    reader->append(socket->readAll());
                    QByteArray payload;
                    while (reader->next(payload) == service_protocol::FrameReader::Status::Frame) {
                        const auto request = service_protocol::decodeRequest(payload);
                        const QByteArray reply = request ? m_answer(*request) : QByteArray();
                        if (!reply.isEmpty())
                            socket->write(service_protocol::frame(QJsonDocument::fromJson(reply).object()));
                    }
                });
            }
        });
        QLocalServer::removeServer(name);
        m_listening = m_server.listen(name);
    }
    bool listening() const { return m_listening; }
    int closed() const { return m_closed; }

private:
    QLocalServer m_server;
    Answer m_answer;
    bool m_listening = false;
    int m_closed = 0;
};
} // namespace

class TestServiceClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void connectsThroughTheStandIn();
    void standInStartedAhead_isTheOneTheRepairMeets_data();
    void standInStartedAhead_isTheOneTheRepairMeets();
    void refused_data();
    void refused();
    void idleWindow_holdsNothing();
    void silentConnection_doesNotKeepTheWindowOut();
    void fullListenerQueue_isAskedAgain_withoutAStandIn();
    void silentServiceIsGivenUp_data();
    void silentServiceIsGivenUp();
    void strayServiceIsGivenUp_data();
    void strayServiceIsGivenUp();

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
        QVERIFY(window.tunnel.core());
        corePid = window.tunnel.core()->processId();
        // The core is the stand-in's child, not the window's.
        servicePid = parentOf(corePid);
        QCOMPARE(commandOf(servicePid), QStringLiteral("zavru-vpn-servi"));
        QVERIFY(servicePid != QCoreApplication::applicationPid());
        QCOMPARE(window.tunnel.tunIfIndex(), std::optional<QString>(QStringLiteral("17")));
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

void TestServiceClient::standInStartedAhead_isTheOneTheRepairMeets_data()
{
    QTest::addColumn<bool>("startsStandIn");
    QTest::addColumn<bool>("repairAtOnce");
    // The repair may come while the stand-in started ahead is still loading, or once it listens.
    QTest::newRow("repair while it loads") << true << true;
    QTest::newRow("repair once it listens") << true << false;
    QTest::newRow("a window that starts none") << false << false;
}

void TestServiceClient::standInStartedAhead_isTheOneTheRepairMeets()
{
    QFETCH(bool, startsStandIn);
    QFETCH(bool, repairAtOnce);
    ServiceClient client(loopbackDeployment(1), Timings{}, m_socketName,
                         startsStandIn ? ServiceClient::StandIn::StartWhenMissing : ServiceClient::StandIn::Never);
    // Every stand-in seen from the start to the repair's end: one more started meanwhile would
    // find the first listening and end within milliseconds, so they are looked for all along.
    QSet<qint64> seen;
    const auto watchUntil = [&](const std::function<bool()> &done) {
        QElapsedTimer since;
        since.start();
        while (!done() && since.elapsed() < kWaitMs) {
            seen += standInsFor(m_socketName);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return done();
    };
    client.prepare();
    client.prepare(); // a second call while the first stand-in loads starts none
    if (!repairAtOnce && startsStandIn)
        QVERIFY(watchUntil([this] { return QFile::exists(m_socketName); }));
    client.prepare(); // nor one while it listens
    bool repaired = false;
    client.readyThen([&repaired] { repaired = true; });
    QVERIFY(watchUntil([&repaired] { return repaired; }));
    // The channel was opened for the repair alone, and its stand-in ends with it: one that no
    // window reached would wait 30 s for its window.
    QVERIFY(watchUntil([this] { return standInsFor(m_socketName).isEmpty() && !QFile::exists(m_socketName); }));
    QCOMPARE(seen.size(), startsStandIn ? 1 : 0);
}

void TestServiceClient::refused_data()
{
    QTest::addColumn<bool>("anotherWindow");
    QTest::addColumn<QString>("why");
    QTest::newRow("no service answers") << false << ServiceClient::unavailableText();
    // Another user's window is told busy: the stand-in serves its own uid alone, and a second
    // window of the same user replaces the first (tst_service_owners holds both rules).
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
    QTRY_COMPARE_WITH_TIMEOUT(window.tunnel.errorText(),
                              std::optional<QString>(QStringLiteral("Ошибка запуска VPN: ") + why), kWaitMs);
    QCOMPARE(window.tunnel.phase(), TunnelController::Phase::Disconnected);
    // A second tap is refused the same way and starts nothing either.
    window.tunnel._toggleConnect();
    QTRY_COMPARE_WITH_TIMEOUT(window.tunnel.phase(), TunnelController::Phase::Disconnected, kWaitMs);
    QVERIFY(fake_logs::coreStarts(m_coreDir.path()).isEmpty());
    QVERIFY(fake_logs::psScripts(m_psDir.path()).isEmpty());
}

void TestServiceClient::idleWindow_holdsNothing()
{
    // The channel is opened for the repair at start-up, then closed; opened when a connection
    // starts, and closed once the user has disconnected and the clean-up is done. The stand-in
    // goes with each closed channel.
    Window window(m_socketName, ServiceClient::StandIn::StartWhenMissing);
    bool repaired = false;
    window.client.readyThen([&repaired] { repaired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(repaired, kWaitMs);
    QVERIFY(!window.client.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_socketName), kWaitMs);

    window.tunnel._toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(window.tunnel.phase() == TunnelController::Phase::Connected, kWaitMs);
    QVERIFY(window.client.isReady());
    window.tunnel._toggleConnect();
    QTRY_VERIFY_WITH_TIMEOUT(window.tunnel.phase() == TunnelController::Phase::Disconnected, kWaitMs);
    QVERIFY(!window.client.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_socketName), kWaitMs);
    QCOMPARE(fake_logs::psScripts(m_psDir.path()).size(), 2); // the route script, then its clean-up
}

void TestServiceClient::silentConnection_doesNotKeepTheWindowOut()
{
    // A connection that says nothing owns nothing: a real window beside it connects at once.
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start(QStringLiteral(ZAVRU_TEST_BIN_DIR "/zavru-vpn-service"),
                  {QStringLiteral("--socket"), m_socketName, QStringLiteral("--server-address"),
                   loopbackDeployment(1).serverAddress});
    QVERIFY(service.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_socketName), kWaitMs);
    QLocalSocket silent;
    silent.connectToServer(m_socketName);
    QVERIFY(silent.waitForConnected(kWaitMs));
    {
        Window window(m_socketName, ServiceClient::StandIn::Never);
        window.tunnel._toggleConnect();
        QTRY_VERIFY_WITH_TIMEOUT(window.tunnel.phase() == TunnelController::Phase::Connected, 3000);
        QCOMPARE(window.tunnel.errorText(), std::optional<QString>());
    }
    // The service lets the silent one go after its greeting's limit, and ends with the window.
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(service.state(), QProcess::NotRunning, kWaitMs);
    QCOMPARE(service.exitCode(), 0);
}

void TestServiceClient::fullListenerQueue_isAskedAgain_withoutAStandIn()
{
    // A listener that never accepts, its queue full: a connect gets EAGAIN. The window asks
    // again for about a second and then gives up; it starts no stand-in for it (one started
    // would be waited for up to 15 s).
    const QString name = m_socketDir.filePath(QStringLiteral("full"));
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    QVERIFY(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const bool full = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
                          errno == EAGAIN;
        queued.push_back(fd);
        if (full)
            break;
    }
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : queued)
            ::close(fd);
        ::close(listener);
    });
    ServiceClient client(loopbackDeployment(1), Timings{}, name, ServiceClient::StandIn::StartWhenMissing);
    QElapsedTimer since;
    since.start();
    bool done = false;
    client.readyThen([&done] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QVERIFY2(since.elapsed() > 800 && since.elapsed() < 5000, qPrintable(QString::number(since.elapsed())));
    QCOMPARE(client.problem(), ServiceClient::unavailableText());
}

void TestServiceClient::silentServiceIsGivenUp_data()
{
    QTest::addColumn<int>("answered");
    QTest::newRow("no answer to the greeting") << 0;
    QTest::newRow("no answer to the core's start") << 1;
}

void TestServiceClient::silentServiceIsGivenUp()
{
    // A service that stops answering without closing the channel must not leave the window at
    // "Подключение..." for ever: past the reply limit the channel is closed and the tap fails.
    QFETCH(int, answered);
    SilentService service(m_socketDir.filePath(QStringLiteral("silent")), answered);
    QVERIFY(service.listening());
    Timings timings;
    timings.serviceReplyLimit = std::chrono::milliseconds(300);
    Window window(m_socketDir.filePath(QStringLiteral("silent")), ServiceClient::StandIn::Never, timings);
    window.tunnel._toggleConnect();
    QTRY_COMPARE_WITH_TIMEOUT(
        window.tunnel.errorText(),
        std::optional<QString>(QStringLiteral("Ошибка запуска VPN: ") + ServiceClient::unavailableText()), kWaitMs);
    QCOMPARE(window.tunnel.phase(), TunnelController::Phase::Disconnected);
    QVERIFY(!window.client.isReady());
    QCOMPARE(service.connections(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(service.closed(), 1, kWaitMs); // the window closed it
    QVERIFY(fake_logs::coreStarts(m_coreDir.path()).isEmpty());
}

void TestServiceClient::strayServiceIsGivenUp_data()
{
    // What the service sends after the greeting (its reply to the core's start, or an event
    // before it); %1 stands for the request's id.
    QTest::addColumn<QString>("greeting");
    QTest::addColumn<QString>("afterGreeting");
    QTest::addColumn<QString>("why");
    const auto greetingOf = [](int version) {
        return QStringLiteral(R"({"id":%1,"version":)") + QString::number(version) + QLatin1Char('}');
    };
    const QString greeting = greetingOf(service_protocol::kVersion);
    QTest::newRow("another version") << greetingOf(service_protocol::kVersion + 1) << QString()
                                     << ServiceClient::versionText();
    QTest::newRow("a start's reply with an extra member")
        << greeting << QStringLiteral(R"({"id":%1,"pid":5,"routes":{}})") << ServiceClient::unavailableText();
    QTest::newRow("a start's reply without pid or error")
        << greeting << QStringLiteral(R"({"id":%1})") << ServiceClient::unavailableText();
    QTest::newRow("a pid of the wrong type")
        << greeting << QStringLiteral(R"({"id":%1,"pid":"5"})") << ServiceClient::unavailableText();
    QTest::newRow("an unknown event") << greeting << QStringLiteral(R"({"ev":"restart"})")
                                      << ServiceClient::unavailableText();
    QTest::newRow("a reply to no request") << greeting << QStringLiteral(R"({"id":99,"pid":5})")
                                           << ServiceClient::unavailableText();
}

void TestServiceClient::strayServiceIsGivenUp()
{
    // A service that answers with what is not a message of the protocol reads as one that does
    // not answer: the window closes the channel and the tap fails, nothing started; one of
    // another version says so.
    QFETCH(QString, greeting);
    QFETCH(QString, afterGreeting);
    QFETCH(QString, why);
    ScriptedService service(m_socketDir.filePath(QStringLiteral("stray")),
                            [&](const service_protocol::Request &request) {
                                // Leak protection is granted; what follows answers the core's start.
                                const QString answer =
                                    request.op == service_protocol::Op::Hello           ? greeting
                                    : request.op == service_protocol::Op::LeakProtection ? QStringLiteral(R"({"id":%1})")
                                                                                         : afterGreeting;
                                return answer.contains(QLatin1String("%1")) ? answer.arg(request.id).toUtf8()
                                                                            : answer.toUtf8();
                            });
    QVERIFY(service.listening());
    Window window(m_socketDir.filePath(QStringLiteral("stray")), ServiceClient::StandIn::Never);
    window.tunnel._toggleConnect();
    QTRY_COMPARE_WITH_TIMEOUT(window.tunnel.errorText(),
                              std::optional<QString>(QStringLiteral("Ошибка запуска VPN: ") + why), kWaitMs);
    QCOMPARE(window.tunnel.phase(), TunnelController::Phase::Disconnected);
    QVERIFY(!window.client.isReady());
    QTRY_COMPARE_WITH_TIMEOUT(service.closed(), 1, kWaitMs); // the window closed it
    QVERIFY(fake_logs::coreStarts(m_coreDir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestServiceClient)
#include "tst_service_client.moc"
