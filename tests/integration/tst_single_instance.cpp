// One client per user: a later start hands over to the running one and exits, whatever the
// timing; something else at the socket's name is logged and the client still opens its window.
#include "app/single_instance.h"
#include "platform/instance_place.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {
constexpr int kStarts = 50;
constexpr int kWaitMs = 120000;

/// The environment of a real client: its own home, runtime folder and no screen.
QProcessEnvironment clientEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    QDir().mkpath(dir.filePath(QStringLiteral("home")));
    QDir().mkpath(dir.filePath(QStringLiteral("run")));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return env;
}

std::unique_ptr<QProcess> startClient(const QProcessEnvironment &env, const QStringList &arguments = {})
{
    auto client = std::make_unique<QProcess>();
    client->setProcessEnvironment(env);
    client->start(QStringLiteral(ZAVRU_APP_PATH), arguments);
    return client;
}

void endClient(QProcess &client)
{
    client.terminate();
    if (!client.waitForFinished(10000))
        client.kill();
}
} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondStartActivatesTheFirst();
    void quitEndsTheRunningClient();
    void quitWithNoClientOpensNothing();
    void staleSocketIsTakenOver();
    void simultaneousStartsOpenOneWindow();
    void privatePlace();
    void somethingElseAtTheName_data();
    void somethingElseAtTheName();
    void anotherUsersServerHearsNothing();
};

void TestSingleInstance::secondStartActivatesTheFirst()
{
    // The running client here, at the place the built client looks: a start of the built
    // client greets it, asks it to come to the front and exits.
    QTemporaryDir dir;
    const QProcessEnvironment env = clientEnvironment(dir);
    const QString folder = dir.filePath(QStringLiteral("run/zavru-vpn"));
    QVERIFY(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SingleInstance first(folder + QStringLiteral("/instance.lock"), folder + QStringLiteral("/instance"));
    QVERIFY(first.claim());
    QSignalSpy activated(&first, &SingleInstance::activationRequested);

    auto second = startClient(env);
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, kWaitMs);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(activated.size(), 1);
}

void TestSingleInstance::quitEndsTheRunningClient()
{
    // The installer's request: the built client, started with --quit, makes the running one
    // quit as the tray's "Выход" does, and returns only once it has ended.
    QTemporaryDir dir;
    const QProcessEnvironment env = clientEnvironment(dir);
    auto running = startClient(env);
    const QString socket = dir.filePath(QStringLiteral("run/zavru-vpn/instance"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), kWaitMs);
    const auto listening = [&socket] { // not only bound
        QLocalSocket probe;
        probe.connectToServer(socket);
        return probe.waitForConnected(100);
    };
    QTRY_VERIFY_WITH_TIMEOUT(listening(), kWaitMs);

    auto quit = startClient(env, {QStringLiteral("--quit")});
    QVERIFY(quit->waitForFinished(kWaitMs));
    QCOMPARE(quit->exitStatus(), QProcess::NormalExit);
    QCOMPARE(quit->exitCode(), 0);
    QVERIFY2(running->state() == QProcess::NotRunning || running->waitForFinished(5000),
             "--quit returned while the client still ran");
    QCOMPARE(running->exitStatus(), QProcess::NormalExit);
    QCOMPARE(running->exitCode(), 0);
}

void TestSingleInstance::quitWithNoClientOpensNothing()
{
    // Nothing runs: --quit returns at once with code 0 and leaves no listener behind.
    QTemporaryDir dir;
    const QProcessEnvironment env = clientEnvironment(dir);
    auto quit = startClient(env, {QStringLiteral("--quit")});
    QVERIFY(quit->waitForFinished(kWaitMs));
    QCOMPARE(quit->exitCode(), 0);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("run/zavru-vpn/instance"))));
}

void TestSingleInstance::staleSocketIsTakenOver()
{
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("lock"));
    const QString socket = dir.filePath(QStringLiteral("socket"));
    {
        SingleInstance first(lock, socket);
        QVERIFY(first.claim());
    } // gone, as after a crash or an ordinary exit
    SingleInstance next(lock, socket);
    QVERIFY(next.claim());
}

void TestSingleInstance::simultaneousStartsOpenOneWindow()
{
    // The real executable, started many times at once: one keeps running, every other one
    // hands over and exits with code 0.
    QTemporaryDir dir;
    const QProcessEnvironment env = clientEnvironment(dir);
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < kStarts; ++i)
        clients.push_back(startClient(env));
    const auto count = [&clients](QProcess::ProcessState state) {
        return std::count_if(clients.begin(), clients.end(), [state](const auto &c) { return c->state() == state; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(count(QProcess::NotRunning), kStarts - 1, kWaitMs);
    QCOMPARE(count(QProcess::Running), 1);
    for (const auto &client : clients) {
        if (client->state() == QProcess::NotRunning) {
            QCOMPARE(client->exitStatus(), QProcess::NormalExit);
            QCOMPARE(client->exitCode(), 0);
            QVERIFY2(!client->readAllStandardError().contains("[instance]"), "a start found no running client");
        }
    }
    for (const auto &client : clients)
        endClient(*client);
}

void TestSingleInstance::privatePlace()
{
    // A folder of the user's own, closed to others, with or without $XDG_RUNTIME_DIR.
    QTemporaryDir dir;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    for (const QString &base : {dir.path(), QString()}) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base));
        const platform::InstancePlace place = platform::instancePlace();
        QVERIFY2(place.problem.isEmpty(), qPrintable(place.problem));
        const QFileInfo folder(QFileInfo(place.socketName).path());
        QVERIFY(folder.isDir() && !folder.isSymLink());
        QCOMPARE(folder.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
        if (!base.isEmpty())
            QCOMPARE(folder.path(), dir.path());
    }
    // A link where the folder should be is not taken for it.
    QDir().mkpath(dir.filePath(QStringLiteral("elsewhere")));
    const QString linked = dir.filePath(QStringLiteral("linked"));
    QVERIFY(QDir().mkpath(linked));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), linked + QStringLiteral("/zavru-vpn")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(linked));
    QVERIFY(!platform::instancePlace().problem.isEmpty());
    qputenv("XDG_RUNTIME_DIR", runtime);
}

void TestSingleInstance::somethingElseAtTheName_data()
{
    QTest::addColumn<bool>("listener"); // a program's socket that does not answer the greeting, else a folder
    QTest::newRow("a folder") << false;
    QTest::newRow("a foreign listener") << true;
}

void TestSingleInstance::somethingElseAtTheName()
{
    QFETCH(bool, listener);
    QTemporaryDir dir;
    const QProcessEnvironment env = clientEnvironment(dir);
    const QString folder = dir.filePath(QStringLiteral("run/zavru-vpn"));
    QVERIFY(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString name = folder + QStringLiteral("/instance");
    QLocalServer squatter;
    QByteArray heard;
    if (listener) {
        QVERIFY(squatter.listen(name));
        connect(&squatter, &QLocalServer::newConnection, this, [&squatter, &heard] {
            while (QLocalSocket *socket = squatter.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, socket, [socket, &heard] {
                    heard += socket->readAll();
                    socket->write("who?\n");
                });
            }
        });
    } else {
        QVERIFY(QDir().mkpath(name));
    }

    auto client = startClient(env);
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += client->readAllStandardError()).contains("[instance]"), kWaitMs);
    QCOMPARE(client->state(), QProcess::Running); // it goes on to its window
    QCOMPARE(errors.count("[instance]"), 1);
    QVERIFY2(!heard.contains("activate"), heard.constData());

    if (listener) {
        // The name is the client's now: a later start reaches it and exits.
        auto later = startClient(env);
        QVERIFY(later->waitForFinished(kWaitMs));
        QCOMPARE(later->exitCode(), 0);
    }
    QCOMPARE(client->state(), QProcess::Running);
    endClient(*client);
}

void TestSingleInstance::anotherUsersServerHearsNothing()
{
    // On Windows any user may create the pipe's name first; the check of its server (the
    // platform's, injected here) keeps every byte from it, and this start opens its window.
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("instance"));
    QLocalServer stranger;
    QVERIFY(stranger.listen(name));
    QByteArray heard;
    int connections = 0;
    connect(&stranger, &QLocalServer::newConnection, this, [&] {
        while (QLocalSocket *socket = stranger.nextPendingConnection()) {
            ++connections;
            connect(socket, &QLocalSocket::readyRead, socket, [socket, &heard] { heard += socket->readAll(); });
        }
    });
    SingleInstance instance(dir.filePath(QStringLiteral("instance.lock")), name);
    qintptr checked = -1;
    instance.setServerCheck([&checked](qintptr descriptor) {
        checked = descriptor;
        return std::optional<QString>(QStringLiteral("served by process 7 of S-1-5-21-1-2-3-1001"));
    });
    QTest::failOnWarning(QRegularExpression(QStringLiteral("\\[instance\\]")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "^\\[instance\\] .* is held by a process that is not this user's \\(served by "
                             "process 7 of S-1-5-21-1-2-3-1001\\); this start opens its window")));
    QVERIFY(instance.claim()); // the window opens
    QVERIFY(checked != -1);    // the check saw the connected socket
    QTRY_COMPARE(connections, 1);
    QTest::qWait(200);
    QVERIFY2(heard.isEmpty(), heard.constData());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
