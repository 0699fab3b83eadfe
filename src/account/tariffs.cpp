// Tariff change and top-up.
#include "tariffs.h"
#include "account_api.h"
#include "account_log.h"
#include "account_sheets.h"
#include "home_screen_state.h"
#include "lifetime.h"
#include "tariff_sheet_model.h"

#include <QVariantMap>

using namespace account_api;

QList<Tariff> tariffTable()
{
    return {
        {QStringLiteral("lite"), QStringLiteral("🟢"), QStringLiteral("Lite"), 5, 1},
        {QStringLiteral("standard"), QStringLiteral("🔵"), QStringLiteral("Standard"), 8, 2},
        {QStringLiteral("premium"), QStringLiteral("🟣"), QStringLiteral("Premium"), 10, 3},
    };
}

QString tariffLine(const Tariff &tariff)
{
    return QString::number(tariff.price) + QStringLiteral(" ₽/сут · до ") + QString::number(tariff.devices) +
           QStringLiteral(" устройств");
}

TariffSheetModel::TariffSheetModel(HomeScreenState *state, const QString &currentTariff, QObject *parent)
    : QObject(parent), m_state(state), m_current(currentTariff)
{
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
    if (m_state.isNull() || key == m_current)
        return;
    const QList<Tariff> table = tariffTable();
    if (std::none_of(table.cbegin(), table.cend(), [&key](const Tariff &t) { return t.id == key; }))
        return;
    HomeScreenState *state = m_state.data();
    state->closeSheet(account_sheets::kTariff); // this model goes with the sheet (deleted later)
    state->_changeTariff(key);
}

void HomeScreenState::_showTariffDialog()
{
    if (m_tearingDown)
        return;
    auto *model = new TariffSheetModel(this, _tariff, this);
    connect(this, &HomeScreenState::sheetClosed, model, [model](const QString &path) {
        if (path == account_sheets::kTariff)
            model->deleteLater();
    });
    openSheet(account_sheets::kTariff, model, true);
}

void HomeScreenState::_changeTariff(const QString &key)
{
    _changeTariffAsync(key);
}

QCoro::Task<> HomeScreenState::_changeTariffAsync(QString key)
{
    if (!_userId)
        co_return;
    QPointer<HomeScreenState> self(this);
    const std::chrono::milliseconds noticeShort = timings.noticeShort;
    const HttpResult result = co_await postJson(encodedUrl(deployment.apiUrl(QStringLiteral("/api/topup"))),
                                                tariffBody(*_userId, key), timings.apiTimeout);
    if (!result.answered()) {
        qCDebug(lcAccount).noquote() << QStringLiteral("ZAVRU ERROR changing tariff: ") + result.error;
        co_return;
    }
    if (!alive(self) || result.status != 200)
        co_return; // a refusal changes nothing and shows nothing
    co_await _loadAccount();
    if (HomeScreenState *record = alive(self))
        record->_showNotice(QStringLiteral("Тариф изменён"), noticeShort);
}

void HomeScreenState::_openUrl()
{
    platform::openLink(deployment.botUrl);
}
