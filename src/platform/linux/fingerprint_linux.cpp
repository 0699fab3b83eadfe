// The stand-in for the registry on other systems: the machine id kept by systemd.
#include "platform/fingerprint.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

Fingerprint machineFingerprint()
{
    return readMachineIdFile(QStringLiteral("/etc/machine-id"));
}

void openLink(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace platform
