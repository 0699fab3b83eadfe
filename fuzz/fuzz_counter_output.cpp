// The adapter-counter output: any text gives both counters or none; counters come only from
// the first two non-blank lines when each is nothing but decimal digits, so they are never
// negative (the system's byte counters cannot be) and the meter's differences between two
// samples always fit a 64-bit integer.
#include "fuzz_support.h"
#include "service/adapter_counters.h"

#include <QStringList>

#include <limits>

namespace {

/// A counter as the system prints it: ASCII digits only, within 64 bits. Anything else (a sign,
/// a NUL and junk after the digits, a blank inside) is no counter.
std::optional<qint64> decimal(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        const int digit = u - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

namespace {
void checkInput(const uint8_t *data, size_t size)
{
    const QString output = fuzz::utf8Text(data, size);
    const auto counters = parseAdapterCounters(output);

    QStringList lines;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    std::optional<qint64> received;
    std::optional<qint64> sent;
    if (lines.size() >= 2) {
        received = decimal(lines[0]);
        sent = decimal(lines[1]);
    }
    if (counters) {
        fuzz::require(received && sent, "counters came from lines that are not two decimal integers");
        fuzz::require(counters->first == *received && counters->second == *sent,
                      "the counters are not the printed values");
        fuzz::require(counters->first >= 0 && counters->second >= 0, "a counter is negative");
    } else {
        fuzz::require(!(received && sent), "two printed counters were refused");
    }
}
} // namespace

ZAVRU_FUZZ_TARGET(checkInput)
