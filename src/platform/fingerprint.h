#pragma once

#include <QString>

/// The device fingerprint sent with registration and linking requests.
namespace platform {

/// The fingerprint text, or why it could not be read.
struct Fingerprint {
    QString value; ///< the text; "unknown" when the system keeps none
    QString error; ///< empty on success
    bool ok() const { return error.isEmpty(); }
};

/// Text used when the system keeps no identifier.
inline constexpr auto kUnknownFingerprint = "unknown";

/// Reads this machine's fingerprint afresh (nothing is cached). On Windows it is the
/// "MachineGuid" value of HKLM\SOFTWARE\Microsoft\Cryptography; elsewhere /etc/machine-id.
Fingerprint machineFingerprint();

/// The stand-in's rules for a file holding the id: a missing file gives "unknown", a file
/// that exists but cannot be read is an error, otherwise its trimmed text.
Fingerprint readMachineIdFile(const QString &path);

} // namespace platform
