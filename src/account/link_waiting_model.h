#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AccountSession;

/// The waiting sheet's own state: the request being polled and whether the user cancelled.
class LinkWaitingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the polling flow")
    Q_PROPERTY(bool cancelled READ cancelled NOTIFY cancelledChanged)
    Q_PROPERTY(qint64 requestId READ requestId CONSTANT)

public:
    LinkWaitingModel(AccountSession *session, qint64 requestId, QObject *parent = nullptr);

    bool cancelled() const { return m_cancelled; }
    qint64 requestId() const { return m_requestId; }

    /// The tap on "Отмена": marks the wait cancelled and closes the waiting sheet. Polling
    /// ends at its next check.
    Q_INVOKABLE void cancel();

signals:
    void cancelledChanged();

private:
    QPointer<AccountSession> m_session;
    qint64 m_requestId;
    bool m_cancelled = false;
};
