/*
 * Sets up the session from its deployment and timings, marks it as going away on destruction, and
 * copies the account id for the user.
 */
#include "account/account_session.h"

#include "core/frame.h"

#include <QClipboard>
#include <QGuiApplication>

QString account_api::copiedIdText(std::optional<qint64> shortId, const std::optional<QString> &userId)
{
    // Tests presence, not value: a short id of 0 still gives "#0".
    if (shortId)
        return QStringLiteral("#") + QString::number(*shortId);
    return userId.value_or(QString());
}

AccountSession::AccountSession(Deployment deploymentValues, Timings timingValues, Frame &frame, QObject *parent)
    : QObject(parent), deployment(std::move(deploymentValues)), timings(timingValues), m_frame(frame)
{
}

AccountSession::~AccountSession()
{
    // Set while QPointer guards still point here; QObject's own destructor clears them later.
    m_tearingDown = true;
}

void AccountSession::_copyAccountId()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(account_api::copiedIdText(_shortId, _userId));
    m_frame._showNotice(QStringLiteral("ID скопирован"), timings.noticeShort);
}
