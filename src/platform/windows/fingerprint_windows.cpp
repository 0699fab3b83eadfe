// The fingerprint from the registry, and links opened through "cmd".
#include "account/open_link_command.h"
#include "platform/fingerprint.h"
#include "registry_win32.h"

#include <QProcess>

namespace platform {

Fingerprint machineFingerprint()
{
    const win32::RegistryText read = win32::readMachineGuid();
    if (!read.ok)
        return {{}, QString::fromStdString(read.error)};
    return {QString::fromStdWString(read.value), {}};
}

void openLink(const QString &url)
{
    const LinkCommand command = windowsOpenLinkCommand(url);
    QProcess::startDetached(command.program, command.arguments);
}

} // namespace platform
