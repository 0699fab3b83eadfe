#pragma once

#include <QtGlobal>

/// One sample of the tunnel adapter's byte counters, as the service read them.
struct AdapterCounters {
    qint64 received = 0;
    qint64 sent = 0;
    bool operator==(const AdapterCounters &) const = default;
};
