#include "channel/recorded_routes.h"

#include <algorithm>

namespace {
/// A Windows interface index is a 32-bit number: 10 digits at most.
constexpr qsizetype kMaxIndexDigits = 10;
} // namespace

bool isInterfaceIndex(const QString &text)
{
    return !text.isEmpty() && text.size() <= kMaxIndexDigits &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}
