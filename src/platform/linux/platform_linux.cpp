/*
 * Returns fixed font family names, without checking that the fonts are installed.
 */
#include "platform/platform.h"

namespace platform {
QString emojiFontFamily()
{
    return QStringLiteral("Noto Color Emoji");
}
QString monospaceFontFamily()
{
    return QStringLiteral("DejaVu Sans Mono");
}
} // namespace platform
