#include "platform/service_platform.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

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

std::optional<QString> connectToService(QLocalSocket &socket, const QString &name, std::chrono::milliseconds wait)
{
    socket.connectToServer(name);
    if (!socket.waitForConnected(static_cast<int>(wait.count())))
        return socket.errorString();
    return std::nullopt;
}

void restrictToAdministrators(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}
} // namespace platform
