#pragma once
// Qt-free registry access: the device fingerprint, and the user's start at log-on.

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

/// The user's programs started at log-on: HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
extern const wchar_t kUserRunKey[];

/// Reads the text value `valueName` under HKCU\`subKey`; "unknown" as above, and an error when
/// the key is missing.
RegistryText readCurrentUserText(const std::wstring &subKey, const std::wstring &valueName);

/// Writes `text` as the REG_SZ value `valueName` under HKCU\`subKey`, creating the key when
/// needed; false and `error` on failure.
bool writeCurrentUserText(const std::wstring &subKey, const std::wstring &valueName, const std::wstring &text,
                          std::string *error);

/// Removes the value; a value or key that is not there is no error.
bool deleteCurrentUserValue(const std::wstring &subKey, const std::wstring &valueName, std::string *error);

} // namespace win32
