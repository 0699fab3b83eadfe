// The adapter-counter command's output: any text either gives two counters or none, and
// never crashes the parser.
#include "traffic_meter.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto counters = parseAdapterCounters(output);
    (void)counters;
    return 0;
}
