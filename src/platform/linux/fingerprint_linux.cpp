// The stand-in for the registry on other systems: the machine id kept by systemd.
#include "platform/fingerprint.h"

namespace platform {

Fingerprint machineFingerprint()
{
    return readMachineIdFile(QStringLiteral("/etc/machine-id"));
}

} // namespace platform
