// Links go through "cmd /c start", which hands them to their default handler.
#include "platform/open_link.h"

#include <QProcess>

namespace platform {

void openLink(const QString &url)
{
    const LinkCommand command = windowsOpenLinkCommand(url);
    QProcess::startDetached(command.program, command.arguments);
}

} // namespace platform
