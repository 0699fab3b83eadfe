#include "platform/service_platform.h"

#include "platform/windows/pipe_client_win32.h"
#include "platform/windows/pipe_server_check_win32.h"
#include "platform/windows/pipe_stream_win32.h"
#include "platform/windows/service_pipe_win32.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QWinEventNotifier>

#include <memory>
#include <utility>

#include <windows.h>

namespace platform {
namespace {
/// A connected instance of the pipe, read and written by a thread of its own (win32::PipeStream)
/// rather than by QLocalSocket, whose reads are reported through the system's thread pool: under
/// wine a read of the service's end at times completed without ever being reported (seen after a
/// core had been ended), and the window's next request went unanswered. What the thread reads
/// comes to this object's thread queued.
class PipeConnection final : public ServiceConnection {
public:
    PipeConnection(void *handle, ClientIdentity identity)
        : m_identity(std::move(identity)),
          m_stream(std::make_unique<win32::PipeStream>(
              handle,
              [this](std::string bytes) {
                  QMetaObject::invokeMethod(
                      this,
                      [this, data = QByteArray::fromStdString(bytes)] {
                          if (m_ended)
                              return;
                          m_received.append(data);
                          // The stream's thread reads on: a paused connection holds a bounded
                          // part of what its client sends, and past it the client is let go.
                          if (m_paused && m_received.size() > kMaxHeldWhilePaused) {
                              abort();
                              return;
                          }
                          if (!m_paused)
                              emit readyRead();
                      },
                      Qt::QueuedConnection);
              },
              [this] { QMetaObject::invokeMethod(this, [this] { ended(); }, Qt::QueuedConnection); },
              [this] { QMetaObject::invokeMethod(this, [this] { emit bytesWritten(); }, Qt::QueuedConnection); }))
    {
    }

    ClientIdentity identity() const override { return m_identity; }
    qint64 bytesToWrite() const override { return m_stream ? static_cast<qint64>(m_stream->queuedBytes()) : 0; }
    void setReadingPaused(bool paused) override
    {
        if (std::exchange(m_paused, paused) && !paused && !m_received.isEmpty())
            QMetaObject::invokeMethod(this, [this] {
                if (!m_paused && !m_received.isEmpty())
                    emit readyRead();
            }, Qt::QueuedConnection);
    }
    QByteArray readAll() override { return std::exchange(m_received, {}); }
    void write(const QByteArray &bytes) override
    {
        if (m_stream && !m_ended)
            m_stream->write(bytes.toStdString());
    }
    void abort() override
    {
        m_stream.reset(); // the handle is closed: the window sees the end
        ended();
    }
    void closeAfterWrites() override
    {
        if (m_stream)
            m_stream->closeAfterWrites(); // its end is reported like any other
    }
    bool isConnected() const override { return m_stream && !m_ended; }

private:
    void ended()
    {
        if (std::exchange(m_ended, true))
            return;
        m_stream.reset();
        emit disconnected();
    }

    static constexpr qsizetype kMaxHeldWhilePaused = 1024 * 1024;

    const ClientIdentity m_identity;
    QByteArray m_received;
    bool m_paused = false;
    bool m_ended = false;
    std::unique_ptr<win32::PipeStream> m_stream; ///< last: its thread ends before the other members go
};

/// The pipe's instances are made here rather than by QLocalServer, which can neither give them
/// this security descriptor nor refuse remote clients.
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
            // Who connected, read before a byte of theirs is: ownership belongs to a user.
            const win32::PipeClient client = win32::pipeClient(handle);
            ClientIdentity identity;
            identity.user = QString::fromStdWString(client.userSid);
            identity.processId = client.processId;
            identity.sessionId = client.sessionId;
            identity.administrator = client.administrator;
            emit newConnection(new PipeConnection(handle, identity));
        }
        // A service that no window can reach any more must not keep running as if it served:
        // it ends with an error, which the service manager's failure actions restart.
        if (!error.empty()) {
            qCritical("[service] the channel stops taking windows: %s", error.c_str());
            QCoreApplication::exit(1);
        }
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
    // Anyone who may create the name could answer at it: before a byte goes out, the server
    // must be the process the service manager runs as ZavruVPN, and the pipe SYSTEM's.
    if (const std::optional<std::string> untrusted = win32::untrustedServiceServer(handle)) {
        CloseHandle(static_cast<HANDLE>(handle));
        qWarning("[service] not the service at its pipe, nothing is sent: %s", untrusted->c_str());
        co_return QStringLiteral("not the service at its pipe: ") + QString::fromStdString(*untrusted);
    }
    socket->setSocketDescriptor(reinterpret_cast<qintptr>(handle), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    co_return std::nullopt;
}
} // namespace platform
