#include "platform/service_platform.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <qcorolocalsocket.h>

namespace platform {
namespace {
/// The socket lives in the user's private folder, which nobody else may enter; the socket file
/// itself is the user's alone as well.
class LinuxServiceListener final : public ServiceListener {
public:
    LinuxServiceListener()
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection())
                emit newConnection(socket);
        });
    }

    std::optional<QString> listen(const QString &name) override
    {
        QLocalServer::removeServer(name);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(name))
            return m_server.errorString();
        return std::nullopt;
    }

private:
    QLocalServer m_server;
};
} // namespace

std::unique_ptr<ServiceListener> makeServiceListener()
{
    return std::make_unique<LinuxServiceListener>();
}

QCoro::Task<std::optional<QString>> connectToService(QLocalSocket *socket, QString name, std::chrono::milliseconds wait)
{
    if (co_await qCoro(socket).connectToServer(name, QIODevice::ReadWrite, wait))
        co_return std::nullopt;
    co_return socket->errorString();
}

void restrictToAdministrators(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}
} // namespace platform
