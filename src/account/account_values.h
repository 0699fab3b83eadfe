#pragma once

#include "account/tariffs.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace account_api {

/// The account document's values. A value-initialised one holds the client's defaults: no
/// balance and no days left, the default tariff at its price, no short id, inactive, and no
/// client id of its own.
struct AccountValues {
    double balance = 0.0;
    qint64 daysLeft = 0;
    QString tariff = defaultTariff().id;
    qint64 tariffPrice = defaultTariff().price;
    std::optional<qint64> shortId;
    bool isActive = false;
    std::optional<QString> uuid3xui;
};

/// The account before its document arrives, and what a field that the document leaves empty
/// becomes.
inline const AccountValues kAccountDefaults{};

} // namespace account_api
