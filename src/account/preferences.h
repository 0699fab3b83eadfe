#pragma once

#include <QString>
#include <optional>

/// The persisted account id, kept in the preference store (QSettings) under "userId", and the
/// tray's switch "Блокировать интернет без VPN" under "blockWithoutVpn".
namespace preferences {

inline constexpr auto kUserIdKey = "userId";
inline constexpr auto kBlockWithoutVpnKey = "blockWithoutVpn";

/// The switch as the store holds it; on when it holds nothing (or cannot be read).
bool readBlockWithoutVpn();
/// Writes the switch; false when the write failed.
bool storeBlockWithoutVpn(bool on);

/// What the store holds under "userId".
struct StoredId {
    std::optional<QString> id; ///< none when the key is absent (an empty text counts as an id)
    bool ok = true;            ///< false when the store could not be read
};
StoredId readUserId();

/// Writes the id and waits until the write is done; false when it failed.
bool storeUserId(const QString &id);

/// A new account id: "zavru_win_" + the first 12 hex digits of a random version-4 UUID.
QString newAccountId();

} // namespace preferences
