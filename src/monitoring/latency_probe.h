#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

/// The stored latency of one measurement: the mean of the successful attempts' times in
/// milliseconds, rounded half up and limited to 1..9999; nothing when no attempt succeeded.
std::optional<qint64> latencyFromSamples(const std::vector<qint64> &samplesMs);
