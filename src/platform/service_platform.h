#pragma once

#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QLocalSocket;

/// What differs between the systems for the privileged service.
namespace platform {

/// Accepts the windows' connections to the service's channel. On Linux a QLocalServer whose
/// socket lives in the user's private folder; on Windows a named pipe whose security descriptor
/// lets SYSTEM and the administrators in with full control and interactive users read and
/// write, and which rejects remote clients (QLocalServer cannot be given either).
class ServiceListener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// Listens at `name`; the reason when it cannot.
    virtual std::optional<QString> listen(const QString &name) = 0;

signals:
    /// A connected socket; the receiver takes it over (reparents or deletes it).
    void newConnection(QLocalSocket *socket);
};

std::unique_ptr<ServiceListener> makeServiceListener();

/// The window's side: connects `socket` to the service's channel at `name`, waiting up to
/// `wait`; the reason when it cannot. On Windows the pipe is opened with only the rights its
/// descriptor grants interactive users (reading, writing data): QLocalSocket::connectToServer
/// asks for GENERIC_WRITE, which for a pipe includes creating an instance, and is refused.
QCoro::Task<std::optional<QString>> connectToService(QLocalSocket *socket, QString name, std::chrono::milliseconds wait);

/// Leaves `path` readable and writable by the service's own account and the administrators
/// only (Linux: the owner alone).
void restrictToAdministrators(const QString &path);

} // namespace platform
