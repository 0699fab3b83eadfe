#include "platform/platform.h"

namespace platform {
QString emojiFontFamily()
{
    return QStringLiteral("Segoe UI Emoji");
}
QString monospaceFontFamily()
{
    return QStringLiteral("Consolas");
}

void findSessionBusWithoutLaunching() {}
void limitHeapArenas() {}
void releaseFreeHeapPages() {}
} // namespace platform
