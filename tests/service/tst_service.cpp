// The privileged service as its own process, on its own socket, with the fake core beside it and
// the fake powershell.exe on a test-only PATH: what hostile clients get, one owner at a time, the
// clean-up when the owner's connection ends, and the repair after the service itself was killed.
// After each hostile or racing row: at most one core ran at once, at most one PowerShell of a
// kind ran at once (the fake's overlaps.log), and a window was served.
#include "fake_tool_logs.h"
#include "channel/service_protocol.h"
#include "service/route_script.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
constexpr int kWaitMs = 5000;
namespace proto = service_protocol;

// Members are taken by value and the id and op go in last, so they replace any entry of the same
// name passed in.
QByteArray request(qint64 id, const char *op, QJsonObject members = {})
{
    members.insert(QStringLiteral("id"), id);
    members.insert(QStringLiteral("op"), QString::fromLatin1(op));
    return proto::frame(members);
}

// The greeting defaults to id 1 and the rows below send their second request as id 2, so the two
// replies can be told apart.
QByteArray hello(qint64 id = 1)
{
    return request(id, "hello", {{QStringLiteral("version"), proto::kVersion}});
}

// Builds a frame header with no payload behind it: 100 becomes the bytes 00 00 00 64. Tests append
// fewer bytes than announced to leave a frame unfinished.
QByteArray lengthOnly(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

// Signal 0 only probes. A process that may not be signalled counts as running, and so does a
// zombie, so false means the pid was also reaped. The check for a positive pid matters because
// kill(0, 0) addresses the caller's own process group and would succeed.
bool processRuns(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

/// The cores of `coreDir` that still run.
int liveCores(const QString &coreDir)
{
    int live = 0;
    for (const QJsonObject &start : fake_logs::coreStarts(coreDir))
        live += processRuns(start.value(QLatin1String("pid")).toInteger()) ? 1 : 0;
    return live;
}

/// What the requests of `ops` are, framed one after the other from id `firstId` on.
QByteArray requests(qint64 firstId, const QList<const char *> &ops)
{
    QByteArray bytes;
    qint64 id = firstId;
    for (const char *op : ops) {
        QJsonObject members;
        if (qstrcmp(op, "startCore") == 0)
            members.insert(QStringLiteral("clientId"), QStringLiteral("x"));
        if (qstrcmp(op, "hello") == 0)
            members.insert(QStringLiteral("version"), proto::kVersion);
        if (qstrcmp(op, "leakProtection") == 0)
            members.insert(QStringLiteral("armed"), true);
        bytes += request(id++, op, members);
    }
    return bytes;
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
        // One read may bring part of a frame or several frames, so buffered bytes are used up
        // before waiting for more. The limit applies to each wait, not to the whole message.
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
        // Messages without an id yield -1 and are passed over. Skipped messages are lost, so
        // replies must be asked for in the order they arrive. A busy event ends the search at
        // once, which saves a full wait for a reply that will not come.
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
    // Keeps the bytes left over after a frame for the following call of next().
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
    void sameUserAgain_replacesTheOwner();
    void racingClient_data();
    void racingClient();
    void cannotListen_data();
    void cannotListen();
    void manyQuickConnects();
    void ownerKilled_endsCoreAndRoutes_data();
    void ownerKilled_endsCoreAndRoutes();
    void killedDuringRouteScript_nextStartDeletesTheHostRoute();

private:
    /// Starts the service program; false when it did not come to listen.
    bool startService();
    /// Whether the service answers a greeting, as a window would be answered.
    bool answersGreeting();
    /// At most one core ran at once, at most one PowerShell of a kind ran at once.
    void verifyNothingRanTwice();

    QTemporaryDir m_psDir;
    QTemporaryDir m_coreDir;
    QTemporaryDir m_socketDir;
    QTemporaryDir m_store; ///< the service's preference store (its route record), its own
    QString m_socketName;
    QProcess m_service;
};

void TestService::initTestCase()
{
    QVERIFY(m_psDir.isValid() && m_coreDir.isValid() && m_socketDir.isValid() && m_store.isValid());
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
    QVERIFY(startService());
}

bool TestService::startService()
{
    // A record that another test's service left (they share the build's store) is not this one's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_store.path());
    m_service.setProcessEnvironment(environment);
    m_service.setProcessChannelMode(QProcess::ForwardedChannels);
    m_service.start(QStringLiteral(ZAVRU_TEST_BIN_DIR "/zavru-vpn-service"),
                    {QStringLiteral("--socket"), m_socketName, QStringLiteral("--server-address"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--server-port"), QStringLiteral("1")});
    if (!m_service.waitForStarted(kWaitMs))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(m_socketName) && waited.elapsed() < kWaitMs)
        QTest::qWait(10);
    return QFile::exists(m_socketName);
}

void TestService::cleanup()
{
    // A test may have ended the service already, by greeting it and leaving, so only a running one
    // is terminated.
    if (m_service.state() != QProcess::NotRunning) {
        m_service.terminate();
        m_service.waitForFinished(kWaitMs);
        QCOMPARE(m_service.state(), QProcess::NotRunning);
    }
}

bool TestService::answersGreeting()
{
    // The client is destroyed on return, which closes the connection. After a successful greeting
    // that also ends the service, so a caller must not ask again once this returned true.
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
    QTest::newRow("leak protection without a switch") << hello() + request(2, "leakProtection") << false;
    QTest::newRow("leak protection switched by text")
        << hello() + request(2, "leakProtection", {{QStringLiteral("armed"), QStringLiteral("true")}}) << false;
    QTest::newRow("client id too long")
        << hello() + request(2, "startCore", {{QStringLiteral("clientId"), QString(proto::kMaxClientId + 1, 'a')}})
        << false;
    QTest::newRow("half a frame, then close") << lengthOnly(100) + QByteArray(10, '{') << true;
    QTest::newRow("half a frame, then silence") << lengthOnly(100) + QByteArray(10, '{') << false;
    QTest::newRow("a silent connection") << QByteArray() << false;
}

void TestService::hostileClient()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfter);
    {
        Client client;
        QVERIFY(client.connectTo(m_socketName));
        if (!bytes.isEmpty()) {
            client.socket().write(bytes);
            QVERIFY(client.socket().waitForBytesWritten(kWaitMs));
        }
        if (closeAfter)
            client.socket().abort();
        else // the frame's and the greeting's limits are 5 s
            QTRY_COMPARE_WITH_TIMEOUT(client.socket().state(), QLocalSocket::UnconnectedState, kWaitMs + 3000);
    }
    // Once the service has noticed the end of that connection, it takes another owner.
    QCOMPARE(m_service.state(), QProcess::Running);
    // Asked until it answers once: a greeted window that leaves ends the stand-in.
    bool greeted = false;
    QTRY_VERIFY_WITH_TIMEOUT(greeted || (greeted = answersGreeting()), kWaitMs);
    QVERIFY(fake_logs::coreStarts(m_coreDir.path()).isEmpty());
    QVERIFY(fake_logs::psScripts(m_psDir.path()).isEmpty());
}

void TestService::sameUserAgain_replacesTheOwner()
{
    // The stand-in serves its own uid alone: a second connection of that user that greets
    // replaces the first, whose session ends with it (its core goes), and is served.
    Client owner;
    QVERIFY(owner.connectTo(m_socketName));
    owner.socket().write(hello(1) + request(2, "startCore", {{QStringLiteral("clientId"), QStringLiteral("x")}}));
    const qint64 corePid = owner.replyTo(2).value(QLatin1String("pid")).toInteger();
    QVERIFY(processRuns(corePid));

    Client second;
    QVERIFY(second.connectTo(m_socketName));
    QTest::qWait(200);
    QCOMPARE(owner.socket().state(), QLocalSocket::ConnectedState); // a connection alone owns nothing
    second.socket().write(hello(1));
    QCOMPARE(second.replyTo(1).value(QLatin1String("version")).toInt(), proto::kVersion);
    QTRY_COMPARE_WITH_TIMEOUT(owner.socket().state(), QLocalSocket::UnconnectedState, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(corePid), kWaitMs);
    second.socket().write(request(2, "cleanUp"));
    QVERIFY(!second.replyTo(2).isEmpty());
    QCOMPARE(m_service.state(), QProcess::Running);
}

void TestService::verifyNothingRanTwice()
{
    QVERIFY2(!QFile::exists(QDir(m_psDir.path()).filePath(QStringLiteral("overlaps.log"))),
             "two PowerShell runs of one kind at once");
    QVERIFY(liveCores(m_coreDir.path()) <= 1);
}

void TestService::racingClient_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("every request back to back") << QStringLiteral("back to back");
    QTest::newRow("a flood of samples") << QStringLiteral("flood");
    QTest::newRow("unread replies") << QStringLiteral("unread");
    QTest::newRow("a silent connection beside a window") << QStringLiteral("silent");
    QTest::newRow("a trickled greeting beside a window") << QStringLiteral("trickled");
}

void TestService::racingClient()
{
    QFETCH(QString, kind);
    // Long enough for runs that were not one at a time to overlap.
    QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("counters.delay"), "30"));
    QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("cleanup.delay"), "30"));
    QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("route.delay"), "30"));
    Client client;
    QVERIFY(client.connectTo(m_socketName));
    if (kind == QLatin1String("back to back")) {
        // In one write: each request runs after the one before has replied, in order, and a
        // start ends the core before it; after the last stop no core runs.
        const QList<const char *> ops{"hello",       "leakProtection", "startCore",   "startCore", "stopCore",
                                      "setUpRoutes", "sampleCounters", "cleanUp",     "cleanUp",   "startCore",
                                      "setUpRoutes", "leakProtection", "stopCore",    "startCore", "sampleCounters",
                                      "stopCore"};
        client.socket().write(requests(1, ops));
        QList<qint64> pids;
        for (qint64 id = 1; id <= ops.size(); ++id) {
            QJsonObject reply = client.next();
            while (reply.contains(QLatin1String("ev"))) // a core's exit, its output
                reply = client.next();
            QCOMPARE(reply.value(QLatin1String("id")).toInteger(), id);
            if (const qint64 pid = reply.value(QLatin1String("pid")).toInteger())
                pids << pid;
            // A core may end before it logged its start: the replies name them all.
            QVERIFY(std::count_if(pids.begin(), pids.end(), processRuns) <= 1);
        }
        QCOMPARE(pids.size(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(std::count_if(pids.begin(), pids.end(), processRuns), 0, kWaitMs);
        // The second clean-up found nothing left: one deletion only.
        int deletions = 0;
        for (const QString &script : fake_logs::psScripts(m_psDir.path()))
            deletions += script.startsWith(QLatin1String("route delete")) ? 1 : 0;
        QCOMPARE(deletions, 1);
    } else if (kind == QLatin1String("flood")) {
        QList<const char *> ops{"hello"};
        for (int i = 0; i < 300; ++i)
            ops << "sampleCounters";
        client.socket().write(requests(1, ops));
        // Past 16 waiting requests the connection is dropped.
        QTRY_COMPARE_WITH_TIMEOUT(client.socket().state(), QLocalSocket::UnconnectedState, kWaitMs);
        QVERIFY(fake_logs::psScripts(m_psDir.path()).size() <= 2);
    } else if (kind == QLatin1String("unread")) {
        // Greetings whose replies are never read: the service stops reading, or lets the
        // client go past its bound; either way it goes on serving.
        client.socket().write(hello(1));
        QCOMPARE(client.replyTo(1).value(QLatin1String("version")).toInt(), proto::kVersion);
        QByteArray many;
        for (int i = 0; i < 2000; ++i)
            many += hello(i + 2);
        for (int round = 0; round < 60 && client.socket().state() == QLocalSocket::ConnectedState; ++round) {
            client.socket().write(many);
            client.socket().waitForBytesWritten(50);
        }
        QCOMPARE(m_service.state(), QProcess::Running);
        client.socket().abort();
    } else {
        if (kind == QLatin1String("trickled"))
            client.socket().write(hello(1).left(1));
        QElapsedTimer since;
        since.start();
        // A real window meanwhile is served, not told busy, and stays.
        Client window;
        QVERIFY(window.connectTo(m_socketName));
        window.socket().write(hello(1));
        QCOMPARE(window.replyTo(1).value(QLatin1String("version")).toInt(), proto::kVersion);
        const QByteArray greeting = hello(1);
        for (int i = 1; kind == QLatin1String("trickled") && i < greeting.size() &&
                        client.socket().state() == QLocalSocket::ConnectedState;
             ++i) {
            QTest::qWait(400);
            client.socket().write(greeting.mid(i, 1));
            client.socket().flush();
        }
        // The greeting's limit, or the frame's, counted from its first byte, not its last.
        QTRY_COMPARE_WITH_TIMEOUT(client.socket().state(), QLocalSocket::UnconnectedState, kWaitMs + 3000);
        QVERIFY2(since.elapsed() > 4000 && since.elapsed() < 7000, qPrintable(QString::number(since.elapsed())));
        window.socket().write(request(2, "sampleCounters"));
        QVERIFY(!window.replyTo(2).isEmpty());
    }
    verifyNothingRanTwice();
    // A window is served after it, unless the stand-in ends with its window's session; its
    // end may come a while after the owner went (a slow machine, a sanitizer's exit), and then
    // it is a clean one.
    bool greeted = false;
    QTRY_VERIFY_WITH_TIMEOUT(greeted || m_service.state() == QProcess::NotRunning || (greeted = answersGreeting()),
                             kWaitMs);
    if (!greeted) {
        QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_service.exitCode(), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(liveCores(m_coreDir.path()), 0, kWaitMs);
    verifyNothingRanTwice();
}

void TestService::cannotListen_data()
{
    QTest::addColumn<QString>("folder"); // what the private folder is; empty: a second stand-in
    QTest::newRow("a second stand-in") << QString();
    QTest::newRow("folder open to others") << QStringLiteral("open");
    QTest::newRow("folder of another user") << QStringLiteral("foreign");
    QTest::newRow("folder is a link") << QStringLiteral("link");
    QTest::newRow("folder is a plain file") << QStringLiteral("file");
}

void TestService::cannotListen()
{
    // A stand-in that cannot listen exits with code 1 at once; there is no route record, so its
    // listen runs before the event loop. A second one leaves the live one's socket alone.
    QFETCH(QString, folder);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString place = QDir(runtime.path()).filePath(QStringLiteral("zavru-vpn"));
    QStringList arguments{QStringLiteral("--server-address"), QStringLiteral("127.0.0.1")};
    if (folder.isEmpty()) {
        arguments << QStringLiteral("--socket") << m_socketName;
    } else if (folder == QLatin1String("open")) {
        QVERIFY(QDir().mkpath(place));
        QVERIFY(QFile::setPermissions(place, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther));
    } else if (folder == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("a folder of another user needs root to be made");
        QVERIFY(QDir().mkpath(place));
        QVERIFY(::chmod(QFile::encodeName(place).constData(), 0700) == 0);
        QVERIFY(::chown(QFile::encodeName(place).constData(), 65534, 65534) == 0);
    } else if (folder == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(runtime.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(runtime.filePath(QStringLiteral("elsewhere")), place));
    } else {
        QVERIFY(fake_logs::writeFile(runtime.path(), QStringLiteral("zavru-vpn"), "x"));
    }
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_store.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer since;
    since.start();
    second.start(QStringLiteral(ZAVRU_TEST_BIN_DIR "/zavru-vpn-service"), arguments);
    QVERIFY(second.waitForFinished(kWaitMs));
    QVERIFY2(since.elapsed() < 2000, qPrintable(QString::number(since.elapsed())));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    // The live one still answers at its socket.
    QCOMPARE(m_service.state(), QProcess::Running);
    QVERIFY(answersGreeting());
    verifyNothingRanTwice();
}

void TestService::manyQuickConnects()
{
    // No connection is checked or sends a byte. What counts is that the service still accepts an
    // owner afterwards.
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

void TestService::ownerKilled_endsCoreAndRoutes_data()
{
    QTest::addColumn<bool>("duringRouteScript");
    QTest::addColumn<QString>("cleanup");
    QTest::newRow("connected") << false
                               << QStringLiteral("route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; route delete "
                                                 "128.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; route delete 127.0.0.1");
    // The script is ended; of what it may have added only the host route is known.
    QTest::newRow("during the route script") << true << QStringLiteral("route delete 127.0.0.1");
}

void TestService::ownerKilled_endsCoreAndRoutes()
{
    // A window of its own process, with a running core and its routes (or its route script
    // under way), then killed outright.
    QFETCH(bool, duringRouteScript);
    QFETCH(QString, cleanup);
    if (duringRouteScript)
        QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("route.delay"), "600000"));
    // Long enough to see that the core still runs while the routes are deleted.
    QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("cleanup.delay"), "400"));
    QProcess owner;
    QStringList arguments{QStringLiteral(ZAVRU_TEST_SOURCE_DIR "/service/killed_window.py"), m_socketName};
    if (duringRouteScript)
        arguments << QStringLiteral("during-routes");
    owner.start(QStringLiteral("python3"), arguments);
    QVERIFY(owner.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(owner.canReadLine(), kWaitMs);
    const qint64 corePid = owner.readLine().trimmed().toLongLong();
    QVERIFY(processRuns(corePid));
    QTRY_VERIFY_WITH_TIMEOUT(owner.canReadLine(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fake_logs::psScripts(m_psDir.path()).size(), 1, kWaitMs);

    owner.kill();
    QElapsedTimer sinceKill;
    sinceKill.start();
    // The routes go while the core still runs, then the core ends: all within 2 s.
    QTRY_COMPARE_WITH_TIMEOUT(fake_logs::psScripts(m_psDir.path()).size(), 2, 2000);
    QVERIFY(processRuns(corePid));
    QCOMPARE(fake_logs::psScripts(m_psDir.path()).at(1), cleanup);
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(corePid), 2000);
    QVERIFY2(sinceKill.elapsed() < 2000, qPrintable(QString::number(sinceKill.elapsed())));
    QCOMPARE(fake_logs::psScripts(m_psDir.path()).size(), 2);
    // The development stand-in ends with its window's session.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.state(), QProcess::NotRunning, kWaitMs);
    QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service.exitCode(), 0);
}

void TestService::killedDuringRouteScript_nextStartDeletesTheHostRoute()
{
    // The service dies while its route script runs, before the script has said what it added:
    // the host route to the server, which the script adds first, was recorded before it ran.
    QVERIFY(fake_logs::writeFile(m_psDir.path(), QStringLiteral("route.delay"), "600000"));
    Client owner;
    QVERIFY(owner.connectTo(m_socketName));
    owner.socket().write(hello(1) + request(2, "startCore", {{QStringLiteral("clientId"), QStringLiteral("x")}}));
    const qint64 corePid = owner.replyTo(2).value(QLatin1String("pid")).toInteger();
    QVERIFY(processRuns(corePid));
    owner.socket().write(request(3, "setUpRoutes"));
    QTRY_COMPARE_WITH_TIMEOUT(fake_logs::psScripts(m_psDir.path()).size(), 1, kWaitMs);

    m_service.kill(); // no clean-up of any kind; the core and the script go with it
    QVERIFY(m_service.waitForFinished(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(corePid), kWaitMs);
    QFile::remove(m_socketName);
    QFile::remove(QDir(m_psDir.path()).filePath(QStringLiteral("route.delay")));

    // The next start deletes it before it listens, and only once.
    QVERIFY(startService());
    QCOMPARE(fake_logs::psScripts(m_psDir.path()),
             (QStringList{routeScript(QStringLiteral("127.0.0.1")), QStringLiteral("route delete 127.0.0.1")}));
    bool greeted = false;
    QTRY_VERIFY_WITH_TIMEOUT(greeted || (greeted = answersGreeting()), kWaitMs);
    QCOMPARE(fake_logs::psScripts(m_psDir.path()).size(), 2);
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
