#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace {
constexpr int kConnectWaitMs = 500;
const QByteArray kActivate = QByteArrayLiteral("activate\n");
} // namespace

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), m_key(std::move(key))
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().startsWith(kActivate.trimmed()))
                    emit activationRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString SingleInstance::defaultKey()
{
    // One client per user: the key is derived from the home directory, which is per user on
    // every system and free of characters that a socket name may not hold.
    const QByteArray hash = QCryptographicHash::hash(QDir::homePath().toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("zavru-vpn-") + QString::fromLatin1(hash.toHex().left(16));
}

bool SingleInstance::claim()
{
    auto askRunningClient = [this] {
        QLocalSocket probe;
        probe.connectToServer(m_key);
        if (!probe.waitForConnected(kConnectWaitMs))
            return false;
        probe.write(kActivate);
        probe.waitForBytesWritten(kConnectWaitMs);
        probe.disconnectFromServer();
        return true;
    };
    if (askRunningClient())
        return false;
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(m_key))
        return true;
    // Either another client started in the meantime, or a crashed client left its socket behind.
    if (askRunningClient())
        return false;
    QLocalServer::removeServer(m_key);
    return m_server.listen(m_key);
}
