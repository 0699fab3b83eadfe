/*
 * Builds, without running it, a cmd start command for a URL.
 */
#include "open_link_command.h"

LinkCommand windowsOpenLinkCommand(const QString &url)
{
    return {QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("start"), QString(), url}};
}
