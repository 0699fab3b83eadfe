#pragma once

#include <QString>
#include <optional>

/// The persisted account id, kept in the preference store (QSettings) under "userId".
namespace preferences {

inline constexpr auto kUserIdKey = "userId";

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
