// The registry under wine: the fingerprint's read (wine's registry holds a MachineGuid), and the
// user's values that start at log-on writes.
#include "check.h"
#include "platform/windows/registry_win32.h"

#include <windows.h>

#include <cwctype>

namespace {
const std::wstring kKey = L"SOFTWARE\\Microsoft\\Cryptography";
const std::wstring kScratch = L"SOFTWARE\\ZavruRegistryTest";

bool looksLikeGuid(const std::wstring &text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != L'-' : !std::iswxdigit(text[i]))
            return false;
    }
    return true;
}

// A scratch key with a text, a number and an unterminated text value.
bool makeScratchKey()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kScratch.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const wchar_t text[] = L"abc-123";
    const DWORD number = 7;
    const wchar_t bare[] = {L'x', L'y'};
    bool ok = RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof(text)) == 0;
    ok = ok &&
         RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), sizeof(number)) == 0;
    ok = ok && RegSetValueExW(key, L"Bare", 0, REG_SZ, reinterpret_cast<const BYTE *>(bare), sizeof(bare)) == 0;
    RegCloseKey(key);
    return ok;
}
} // namespace

int main()
{
    // The real value: wine keeps a GUID there, in the 64-bit view.
    const win32::RegistryText guid = win32::readMachineGuid();
    CHECK(guid.ok);
    CHECK(looksLikeGuid(guid.value));
    const win32::RegistryText same = win32::readLocalMachineText(kKey, L"MachineGuid");
    CHECK(same.ok && same.value == guid.value);

    // A missing value gives "unknown"; a key that cannot be opened is an error.
    const win32::RegistryText missing = win32::readLocalMachineText(kKey, L"NoSuchValueHere");
    CHECK(missing.ok && missing.value == L"unknown");
    const win32::RegistryText noKey = win32::readLocalMachineText(L"SOFTWARE\\NoSuchKey\\Zavru", L"MachineGuid");
    CHECK(!noKey.ok && !noKey.error.empty() && noKey.value.empty());

    // A value that is not text gives "unknown"; a text without its terminator is read whole.
    CHECK(makeScratchKey());
    const win32::RegistryText text = win32::readLocalMachineText(kScratch, L"Text");
    CHECK(text.ok && text.value == L"abc-123");
    const win32::RegistryText number = win32::readLocalMachineText(kScratch, L"Number");
    CHECK(number.ok && number.value == L"unknown");
    const win32::RegistryText bare = win32::readLocalMachineText(kScratch, L"Bare");
    CHECK(bare.ok && bare.value == L"xy");
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kScratch.c_str(), KEY_WOW64_64KEY, 0);

    // The user's values, as start at log-on writes them: a key that is made when missing, a
    // quoted path with spaces and non-Latin letters read back whole, a value removed twice.
    const std::wstring runKey = L"Software\\ZavruRegistryTest\\Run";
    const std::wstring command = L"\"C:\\Program Files\\Зavru VPN\\zavru-vpn.exe\"";
    std::string error;
    CHECK(!win32::readCurrentUserText(runKey, L"Zavru VPN").ok);
    CHECK(win32::writeCurrentUserText(runKey, L"Zavru VPN", command, &error));
    const win32::RegistryText written = win32::readCurrentUserText(runKey, L"Zavru VPN");
    CHECK(written.ok && written.value == command);
    CHECK(win32::deleteCurrentUserValue(runKey, L"Zavru VPN", &error));
    const win32::RegistryText removed = win32::readCurrentUserText(runKey, L"Zavru VPN");
    CHECK(removed.ok && removed.value == L"unknown");
    CHECK(win32::deleteCurrentUserValue(runKey, L"Zavru VPN", &error));
    RegDeleteKeyW(HKEY_CURRENT_USER, runKey.c_str());
    CHECK(win32::deleteCurrentUserValue(runKey, L"Zavru VPN", &error)); // no key at all
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZavruRegistryTest");

    return check::finish();
}
