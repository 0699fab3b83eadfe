// Tariff change and top-up.
#include "account/tariffs.h"
#include "account/account_api.h"
#include "account/account_log.h"
#include "account/account_session.h"
#include "account/tariff_sheet_model.h"
#include "core/frame.h"
#include "core/lifetime.h"
#include "platform/open_link.h"

#include <QVariantMap>

using namespace account_api;

// The standard row, 8 roubles and 2 devices, gives "8 ₽/сут · до 2 устройств".
QString tariffLine(const Tariff &tariff)
{
    return QString::number(tariff.price) + QStringLiteral(" ₽/сут · до ") + QString::number(tariff.devices) +
           QStringLiteral(" устройств");
}

TariffSheetModel::TariffSheetModel(AccountSession *session, const QString &currentTariff, QObject *parent)
    : QObject(parent), m_session(session), m_current(currentTariff)
{
    // The selected flag is worked out here once; the rows do not follow a later change of tariff,
    // since the next opening builds a new model.
    for (const Tariff &tariff : tariffTable()) {
        m_rows.append(QVariantMap{
            {QStringLiteral("id"), tariff.id},
            {QStringLiteral("emoji"), tariff.emoji},
            {QStringLiteral("name"), tariff.name},
            {QStringLiteral("price"), tariff.price},
            {QStringLiteral("devices"), tariff.devices},
            {QStringLiteral("line"), tariffLine(tariff)},
            {QStringLiteral("selected"), tariff.id == currentTariff},
        });
    }
}

void TariffSheetModel::choose(const QString &key)
{
    // A tap on the current tariff returns before closeSheet, so the sheet stays open.
    if (m_session.isNull() || key == m_current)
        return;
    // Held in a local because tariffTable() builds a new list per call, and both iterators must
    // come from the same one.
    const QList<Tariff> table = tariffTable();
    if (std::none_of(table.cbegin(), table.cend(), [&key](const Tariff &t) { return t.id == key; }))
        return;
    AccountSession *session = m_session.data();
    session->frame().closeSheet(Frame::Sheet::Tariff); // this model goes with the sheet (deleted later)
    session->_changeTariff(key);
}

void AccountSession::_showTariffDialog()
{
    if (m_tearingDown)
        return;
    auto *model = new TariffSheetModel(this, _tariff, this);
    m_frame.deleteWithSheet(model, Frame::Sheet::Tariff);
    m_frame.openSheet(Frame::Sheet::Tariff, model, true);
}

void AccountSession::_changeTariff(const QString &key)
{
    _changeTariffAsync(key);
}

// The key is taken by value: the coroutine outlives the call that started it, and a reference
// could dangle after the first co_await.
QCoro::Task<> AccountSession::_changeTariffAsync(QString key)
{
    if (!_userId)
        co_return;
    QPointer<AccountSession> self(this);
    // Copied before the first suspension, so that nothing after it has to read a member for the
    // notice's duration.
    const std::chrono::milliseconds noticeShort = timings.noticeShort;
    const HttpResult result = co_await postJson(encodedUrl(deployment.apiUrl(QStringLiteral("/api/topup"))),
                                                tariffBody(*_userId, key), timings.apiTimeout);
    // This branch uses the result alone, so it may run before the check that the session still
    // exists.
    if (!result.answered()) {
        qCDebug(lcAccount).noquote() << QStringLiteral("ZAVRU ERROR changing tariff: ") + result.error;
        co_return;
    }
    if (!alive(self) || result.status != 200)
        co_return; // a refusal changes nothing and shows nothing
    // The new tariff is not stored here; the account is loaded again instead. The session can go
    // during that wait too, hence the second alive() check.
    co_await _loadAccount();
    if (AccountSession *session = alive(self))
        session->frame()._showNotice(QStringLiteral("Тариф изменён"), noticeShort);
}

void AccountSession::_openUrl()
{
    platform::openLink(deployment.botUrl);
}
