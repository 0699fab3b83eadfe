#pragma once

#include "account/tariffs.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AccountSession;

/// The tariff sheet's rows, built when it opens, and the tap on a card.
class TariffSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the tariff sheet's opener")
    /// One map per tariff, in table order: id, emoji, name, price, devices, line, selected.
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)

public:
    TariffSheetModel(AccountSession *session, const QString &currentTariff, QObject *parent = nullptr);

    QVariantList rows() const { return m_rows; }

    /// A tap on a card: the current tariff's card and unknown keys do nothing; any other
    /// closes the sheet and changes the tariff.
    Q_INVOKABLE void choose(const QString &key);

private:
    QPointer<AccountSession> m_session;
    QString m_current;
    QVariantList m_rows;
};
