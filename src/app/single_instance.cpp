#include "app/single_instance.h"

#include "platform/instance_place.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcInstance, "zavru.instance")

/// How long a start waits for the lock: the holder looks for a client and listens, which
/// takes at most about kAnswerWait.
constexpr int kLockWaitMs = 60000;
constexpr int kConnectWaitMs = 2000;
/// How long a running client may take to answer. It answers from its event loop, which a
/// client that has just started enters only after its views are loaded.
constexpr int kAnswerWaitMs = 20000;
/// How long a quit request waits for the running client to end: longer than a client's own
/// wait for its clean-up (Timings::quitCleanupLimit).
constexpr int kQuitWaitMs = 30000;
/// How long a client that has closed its connection may take to be gone.
constexpr int kExitGraceMs = 5000;

// The greeting, the running client's answer, and the request to come to the front.
const QByteArray kHello = QByteArrayLiteral("zavru-vpn hello\n");
const QByteArray kHere = QByteArrayLiteral("zavru-vpn here\n");
const QByteArray kActivate = QByteArrayLiteral("activate\n");
// The request to quit; the client keeps the connection until it ends, which is how the asker
// learns that it has.
const QByteArray kQuit = QByteArrayLiteral("quit\n");
} // namespace

SingleInstance::SingleInstance(QObject *parent) : SingleInstance(QString(), QString(), QString(), parent)
{
    const platform::InstancePlace place = platform::instancePlace();
    m_lockFile = place.lockFile;
    m_socketName = place.socketName;
    m_problem = place.problem;
}

SingleInstance::SingleInstance(QString lockFile, QString socketName, QString problem, QObject *parent)
    : QObject(parent), m_lockFile(std::move(lockFile)), m_socketName(std::move(socketName)),
      m_problem(std::move(problem))
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine();
                    if (line == kHello) {
                        socket->write(kHere);
                    } else if (line == kQuit) {
                        emit quitRequested();
                        return;
                    } else {
                        if (line == kActivate)
                            emit activationRequested();
                        socket->disconnectFromServer();
                        return;
                    }
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

SingleInstance::Probe SingleInstance::askRunningClient(const QByteArray &request)
{
    QLocalSocket probe;
    probe.connectToServer(m_socketName);
    if (!probe.waitForConnected(kConnectWaitMs))
        return Probe::Nothing;
    probe.write(kHello);
    const QDeadlineTimer deadline(kAnswerWaitMs);
    while (!probe.canReadLine() && probe.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        probe.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
    if (!probe.canReadLine() || probe.readLine() != kHere)
        return Probe::Foreign;
    probe.write(request);
    probe.waitForBytesWritten(kConnectWaitMs);
    if (request == kQuit) {
        void *const client = platform::holdPeerProcess(probe.socketDescriptor());
        probe.waitForDisconnected(kQuitWaitMs);
        if (probe.state() != QLocalSocket::UnconnectedState) {
            platform::releasePeerProcess(client);
            return Probe::Foreign; // still there: it did not end
        }
        // The connection is the last thing the client closes. A process that is still there a
        // moment later is stuck in the system's teardown (seen under wine) and would keep the
        // installed files in use: it is ended.
        platform::endPeerProcess(client, kExitGraceMs);
        return Probe::Nothing;
    }
    probe.disconnectFromServer();
    return Probe::RunningClient;
}

bool SingleInstance::listen(bool takeOver)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // Under the lock, a socket that answered nothing is a crashed client's, or not a client's.
    if (takeOver)
        QLocalServer::removeServer(m_socketName);
    if (m_server.listen(m_socketName))
        return true;
    qCWarning(lcInstance).noquote() << QStringLiteral("[instance] cannot listen on %1 (%2); later starts open "
                                                      "windows of their own")
                                           .arg(m_socketName, m_server.errorString());
    return false;
}

bool SingleInstance::claim()
{
    if (m_lockFile.isEmpty()) {
        qCWarning(lcInstance).noquote()
            << QStringLiteral("[instance] no private place to meet later starts (%1); they open windows of their own")
                   .arg(m_problem);
        return true;
    }
    QLockFile lock(m_lockFile);
    if (!lock.tryLock(kLockWaitMs)) {
        qCWarning(lcInstance).noquote()
            << QStringLiteral("[instance] the lock %1 cannot be taken (error %2); this start opens a window of its own")
                   .arg(m_lockFile)
                   .arg(static_cast<int>(lock.error()));
        return true;
    }
    switch (askRunningClient(kActivate)) {
    case Probe::RunningClient:
        return false;
    case Probe::Foreign:
        qCWarning(lcInstance).noquote()
            << QStringLiteral("[instance] %1 is held by something that is not this client; it is taken over")
                   .arg(m_socketName);
        listen(true);
        return true;
    case Probe::Nothing:
        break;
    }
    listen(true);
    return true;
}

bool SingleInstance::askToQuit()
{
    // No lock: a start that comes meanwhile greets the client that is ending, or opens a window.
    if (m_socketName.isEmpty())
        return true;
    return askRunningClient(kQuit) == Probe::Nothing;
}
