#pragma once
// Qt-free registry access for the device fingerprint.

#include <string>

namespace win32 {

/// Outcome of reading one text value under HKEY_LOCAL_MACHINE.
struct RegistryText {
    bool ok = false;    ///< false when the key could not be opened or the read failed
    std::wstring value; ///< the text; "unknown" when the value is missing or not text
    std::string error;  ///< description when !ok
};

/// Opens HKLM\`subKey` for reading in the 64-bit view, reads `valueName` and closes the key.
/// A missing value, or one that is not REG_SZ / REG_EXPAND_SZ, gives "unknown"; a key that
/// cannot be opened, or a read that fails otherwise, is an error.
RegistryText readLocalMachineText(const std::wstring &subKey, const std::wstring &valueName);

/// The fingerprint: HKLM\SOFTWARE\Microsoft\Cryptography, value "MachineGuid".
RegistryText readMachineGuid();

} // namespace win32
