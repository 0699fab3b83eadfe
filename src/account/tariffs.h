#pragma once

#include <QList>
#include <QString>

/// One row of the client's fixed tariff table.
struct Tariff {
    QString id;    ///< key sent to the service
    QString emoji; ///< mark
    QString name;
    int price = 0; ///< roubles per day
    int devices = 0;
};

/// The three tariffs, in the order the sheet shows them; built anew at every call.
QList<Tariff> tariffTable();

/// The card's second line: price, " ₽/сут · до ", devices, " устройств".
QString tariffLine(const Tariff &tariff);
