#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

/// Keeps one client per user session: the first start listens on a local socket; a later
/// start finds it, asks it to come to the front and exits, so two clients never fight over
/// one core, one configuration file and one set of routes.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// `key` names the socket; the default is per user.
    explicit SingleInstance(QString key = defaultKey(), QObject *parent = nullptr);

    /// True when this process is the first: it now listens for later starts. False when
    /// another client runs; that one has been asked to come to the front.
    bool claim();

    static QString defaultKey();

signals:
    /// A later start asked this client to show its window.
    void activationRequested();

private:
    QString m_key;
    QLocalServer m_server;
};
