/*
 * Only builds the command as a program and argument list; it starts nothing.
 */
#include "platform/open_link.h"

namespace platform {

LinkCommand windowsOpenLinkCommand(const QString &url)
{
    return {QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("start"), QString(), url}};
}

} // namespace platform
