#include "platform/service_platform.h"

#include "platform/windows/service_pipe_win32.h"

#include <QLocalSocket>
#include <QLoggingCategory>
#include <QWinEventNotifier>

namespace platform {
namespace {
/// The pipe's instances are made here rather than by QLocalServer, which can neither give them
/// this security descriptor nor refuse remote clients. Each connected instance goes to a
/// QLocalSocket, which on Windows takes the pipe's handle as its descriptor.
class WindowsServiceListener final : public ServiceListener {
public:
    std::optional<QString> listen(const QString &name) override
    {
        std::string error;
        if (!m_pipe.listen(name.toStdWString(), &error))
            return QString::fromStdString(error);
        m_notifier = std::make_unique<QWinEventNotifier>(m_pipe.event());
        connect(m_notifier.get(), &QWinEventNotifier::activated, this, [this] { takeConnections(); });
        takeConnections();
        return std::nullopt;
    }

private:
    void takeConnections()
    {
        std::string error;
        while (void *handle = m_pipe.takeConnected(&error)) {
            auto *socket = new QLocalSocket;
            socket->setSocketDescriptor(reinterpret_cast<qintptr>(handle), QLocalSocket::ConnectedState,
                                        QIODevice::ReadWrite);
            emit newConnection(socket);
        }
        if (!error.empty())
            qWarning("[service] the channel stops taking windows: %s", error.c_str());
    }

    win32::PipeListener m_pipe;
    std::unique_ptr<QWinEventNotifier> m_notifier;
};
} // namespace

std::unique_ptr<ServiceListener> makeServiceListener()
{
    return std::make_unique<WindowsServiceListener>();
}

QCoro::Task<std::optional<QString>> connectToService(QLocalSocket *socket, QString name, std::chrono::milliseconds wait)
{
    // The service keeps an instance waiting at all times: the open is immediate, and waits
    // only in the moment between two instances.
    std::string error;
    void *handle = win32::openServicePipe(name.toStdWString(), static_cast<unsigned long>(wait.count()), &error);
    if (!handle)
        co_return QString::fromStdString(error);
    socket->setSocketDescriptor(reinterpret_cast<qintptr>(handle), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    co_return std::nullopt;
}

void restrictToAdministrators(const QString &path)
{
    std::string error;
    if (!win32::restrictToAdministrators(path.toStdWString(), &error))
        qWarning("[service] %s: %s", qPrintable(path), error.c_str());
}
} // namespace platform
