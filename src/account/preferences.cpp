/*
 * Reads and writes two persisted settings and makes new account ids; each call opens its own
 * `QSettings`, so no state is shared between calls.
 */
#include "account/preferences.h"

#include <QSettings>
#include <QUuid>

namespace preferences {
namespace {
constexpr auto kIdPrefix = "zavru_win_";
constexpr qsizetype kIdHexDigits = 12;
} // namespace

StoredId readUserId()
{
    QSettings settings;
    const QString key = QString::fromLatin1(kUserIdKey);
    if (settings.status() != QSettings::NoError)
        return {std::nullopt, false};
    // No id but `ok` true: this is what lets `_initUser` create an id, where an unreadable store
    // stops it.
    if (!settings.contains(key))
        return {};
    return {settings.value(key).toString(), true};
}

bool storeUserId(const QString &id)
{
    QSettings settings;
    settings.setValue(QString::fromLatin1(kUserIdKey), id);
    // `setValue` only queues the change; without this, the status would not yet reflect the write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool readBlockWithoutVpn()
{
    QSettings settings;
    return settings.value(QString::fromLatin1(kBlockWithoutVpnKey), true).toBool();
}

bool storeBlockWithoutVpn(bool on)
{
    QSettings settings;
    settings.setValue(QString::fromLatin1(kBlockWithoutVpnKey), on);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString newAccountId()
{
    const QString hex = QUuid::createUuid().toString(QUuid::Id128); // 32 lower-case hex digits
    // A version-4 UUID has its fixed version digit in 13th place, so the 12 kept digits are all
    // random: 48 bits.
    return QString::fromLatin1(kIdPrefix) + hex.left(kIdHexDigits);
}

} // namespace preferences
