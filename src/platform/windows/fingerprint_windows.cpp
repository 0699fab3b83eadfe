// The fingerprint from the registry.
#include "platform/fingerprint.h"
#include "platform/windows/registry_win32.h"

namespace platform {

Fingerprint machineFingerprint()
{
    const win32::RegistryText read = win32::readMachineGuid();
    if (!read.ok)
        return {{}, QString::fromStdString(read.error)};
    return {QString::fromStdWString(read.value), {}};
}

} // namespace platform
