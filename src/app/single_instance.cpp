#include "app/single_instance.h"

#include "platform/instance_greeting.h"
#include "platform/instance_place.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcInstance, "zavru.instance")

/// How long a start waits for the lock: the holder looks for a client and listens, which
/// takes at most about kAnswerWaitMs.
constexpr int kLockWaitMs = 60000;
using instance_greeting::kAnswerWaitMs;
using instance_greeting::kConnectWaitMs;
using instance_greeting::kExitGraceMs;
using instance_greeting::kQuitWaitMs;

// The greeting and the requests, shared with the Win32 "--quit" (platform/instance_greeting.h).
const QByteArray kHello(instance_greeting::kHello);
const QByteArray kHere(instance_greeting::kHere);
const QByteArray kActivate(instance_greeting::kActivate);
const QByteArray kQuit(instance_greeting::kQuit);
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
      m_problem(std::move(problem)), m_serverCheck(&platform::foreignInstanceServer)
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
    // Nothing is sent to a server that is not the user's own (Windows: any user may create a
    // pipe of this name first).
    if (const std::optional<QString> foreign = m_serverCheck(probe.socketDescriptor())) {
        m_foreignServer = *foreign;
        return Probe::OtherUser;
    }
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
    case Probe::OtherUser:
        // Its pipe cannot be shared, and this start is not handed to it: later starts of this
        // user meet the same stranger and open windows of their own.
        qCWarning(lcInstance).noquote()
            << QStringLiteral("[instance] %1 is held by a process that is not this user's (%2); this start opens "
                              "its window and does not meet later starts")
                   .arg(m_socketName, m_foreignServer);
        return true;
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
