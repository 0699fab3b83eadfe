#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

/// Keeps one client per user session: the first start listens on a local socket; a later
/// start finds it, asks it to come to the front and exits, so two clients never fight over
/// one core, one configuration file and one set of routes.
///
/// A start holds a lock file while it looks for a running client and, finding none, listens,
/// so two starts at the same moment never both listen. A running client proves itself with an
/// answer to a greeting before it is asked to come to the front; something else at the name
/// (a folder, another program's socket) is logged, and the start goes on with a window. On
/// Windows a pipe whose server is not the user's own process gets no byte at all: one line is
/// logged and the start opens its window.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// The user's own place (platform/instance_place.h).
    explicit SingleInstance(QObject *parent = nullptr);
    /// `lockFile` and `socketName` given; an empty lock file means none could be had
    /// (`problem` says why) and the client runs without handing over.
    SingleInstance(QString lockFile, QString socketName, QString problem = {}, QObject *parent = nullptr);

    /// True when this process is to show a window: it is the first (and now listens for later
    /// starts), or the name is not usable (logged). False when another client runs; that one
    /// has been asked to come to the front.
    bool claim();

    /// Asks the running client, if any, to quit as its tray's "Выход" does, and waits until it
    /// has ended (the installer's way to free the files it replaces). True when no client runs
    /// any more; false when one answered but did not end within the limit.
    bool askToQuit();

    QString socketName() const { return m_socketName; }

    /// Why the server at the other end of a connected socket is not the user's own, or nothing;
    /// platform::foreignInstanceServer unless a test sets another.
    using ServerCheck = std::function<std::optional<QString>(qintptr descriptor)>;
    void setServerCheck(ServerCheck check) { m_serverCheck = std::move(check); }

signals:
    /// A later start asked this client to show its window.
    void activationRequested();
    /// A start with --quit asked this client to quit.
    void quitRequested();

private:
    enum class Probe { Nothing, RunningClient, Foreign, OtherUser };
    Probe askRunningClient(const QByteArray &request);
    bool listen(bool takeOver);

    QString m_lockFile;
    QString m_socketName;
    QString m_problem;
    QString m_foreignServer; ///< why the server at the name is not the user's, for the log
    ServerCheck m_serverCheck;
    QLocalServer m_server;
};
