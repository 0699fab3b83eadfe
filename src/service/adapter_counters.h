#pragma once

#include <QString>

#include <optional>
#include <utility>

/// The PowerShell command that prints the tunnel adapter's received and sent byte counters,
/// one a line; nothing when the adapter does not exist.
extern const QString kAdapterCountersCommand;

/// The received and sent counters from the command's output: the first two non-empty lines,
/// each a decimal integer of digits only (counters are never negative); nothing when there are
/// fewer or one does not parse.
std::optional<std::pair<qint64, qint64>> parseAdapterCounters(const QString &output);
