/*
 * Shows the plain synchronous side of the account session: copying an id to the clipboard and
 * letting a test edit the account's fields. The asynchronous flows of the same class change those
 * fields through the same `assign`, so views see a test's edit as they would see a service reply.
 */
#include "account/account_session.h"

#include "core/frame.h"

#include <QClipboard>
#include <QGuiApplication>

QString account_api::copiedIdText(std::optional<qint64> shortId, const std::optional<QString> &userId)
{
    // The short id wins when both ids are known: 42 gives "#42", whatever the account id is.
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
    // Set first, while the members still exist, so that code reached during teardown can read the
    // flag and back out.
    m_tearingDown = true;
}

void AccountSession::_copyAccountId()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(account_api::copiedIdText(_shortId, _userId));
    m_frame._showNotice(QStringLiteral("ID скопирован"), timings.noticeShort);
}

void AccountSession::setStateForTest(const std::function<void(StateForTest &)> &edit)
{
    // Initialised by position, so this order must match the member order of `StateForTest`.
    StateForTest state{_statusText, _userId,      _accountLoaded, _balance,  _daysLeft,
                       _tariff,     _tariffPrice, _shortId,       _isActive, _uuid3xui};
    edit(state);
    assign(_statusText, state.statusText, &AccountSession::_statusTextChanged);
    assign(_userId, state.userId, &AccountSession::_userIdChanged);
    assign(_accountLoaded, state.accountLoaded, &AccountSession::_accountLoadedChanged);
    assign(_balance, state.balance, &AccountSession::_balanceChanged);
    assign(_daysLeft, state.daysLeft, &AccountSession::_daysLeftChanged);
    assign(_tariff, state.tariff, &AccountSession::_tariffChanged);
    assign(_tariffPrice, state.tariffPrice, &AccountSession::_tariffPriceChanged);
    assign(_shortId, state.shortId, &AccountSession::_shortIdChanged);
    assign(_isActive, state.isActive, &AccountSession::_isActiveChanged);
    _uuid3xui = state.uuid3xui; // shown nowhere
}
