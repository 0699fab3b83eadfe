#pragma once

#include <QList>
#include <QString>

#include <algorithm>

/// One row of the client's fixed tariff table.
struct Tariff {
    QString id;    ///< key sent to the service
    QString emoji; ///< mark
    QString name;
    int price = 0; ///< roubles per day
    int devices = 0;
};

/// The three tariffs, in the order the sheet shows them; built anew at every call. The first
/// is the default: an account's tariff until its document names one. (Here in the header, so
/// that the plain code that reads the account document needs no other file.)
inline QList<Tariff> tariffTable()
{
    return {
        {QStringLiteral("lite"), QStringLiteral("🟢"), QStringLiteral("Lite"), 5, 1},
        {QStringLiteral("standard"), QStringLiteral("🔵"), QStringLiteral("Standard"), 8, 2},
        {QStringLiteral("premium"), QStringLiteral("🟣"), QStringLiteral("Premium"), 10, 3},
    };
}

/// The first row.
inline Tariff defaultTariff()
{
    return tariffTable().constFirst();
}

/// The row of `key`; the default row for a key the table does not hold.
inline Tariff tariffOrDefault(const QString &key)
{
    const QList<Tariff> table = tariffTable();
    const auto row = std::find_if(table.cbegin(), table.cend(), [&key](const Tariff &t) { return t.id == key; });
    return row != table.cend() ? *row : table.constFirst();
}

/// The card's second line: price, " ₽/сут · до ", devices, " устройств".
QString tariffLine(const Tariff &tariff);
