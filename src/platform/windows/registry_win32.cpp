/*
 * Reads, writes and removes single text values in the registry; no key stays open between calls.
 * Both read functions go through readText, which sizes the buffer with one query, fetches the data
 * with another and turns a missing or non-text value into "unknown" with ok set. Writing and
 * removing touch only the current user's hive and report failure through an optional error string.
 */
#include "platform/windows/registry_win32.h"

#include <windows.h>

#include <vector>

namespace win32 {
namespace {

constexpr wchar_t kUnknown[] = L"unknown";
constexpr int kMaxReadAttempts = 4; // the value may grow between the size query and the read

std::string describe(const char *what, LSTATUS code)
{
    return std::string(what) + " (Windows error " + std::to_string(code) + ")";
}

RegistryText readText(HKEY root, const std::wstring &subKey, const std::wstring &valueName)
{
    HKEY key = nullptr;
    // KEY_WOW64_64KEY makes a 32-bit build read the same keys as a 64-bit one. A missing key is an
    // error here, unlike a missing value.
    const LSTATUS opened = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key);
    if (opened != ERROR_SUCCESS)
        return {false, {}, describe("cannot open the registry key", opened)};

    RegistryText result{true, kUnknown, {}};
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    for (int attempt = 0; status == ERROR_SUCCESS && attempt < kMaxReadAttempts; ++attempt) {
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            break;
        data.assign(size + sizeof(wchar_t), 0); // room for a terminator the value may lack
        DWORD got = size;
        status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &got);
        if (status == ERROR_MORE_DATA) {
            // The value grew since it was measured: `got` now holds the size needed, and the
            // status is reset so that the loop tries again.
            size = got;
            status = ERROR_SUCCESS;
            continue;
        }
        if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // Sizes are in bytes: "abc" stored with its terminator is 8, giving 4 characters, and
            // the loop below drops the zero to leave 3.
            std::wstring text(reinterpret_cast<const wchar_t *>(data.data()), got / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0')
                text.pop_back();
            result.value = text;
        }
        break;
    }
    RegCloseKey(key);

    // Covers a value that vanished between the two queries as well.
    if (status == ERROR_FILE_NOT_FOUND)
        return {true, kUnknown, {}};
    if (status != ERROR_SUCCESS)
        return {false, {}, describe("cannot read the registry value", status)};
    return result;
}

} // namespace

const wchar_t kUserRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

RegistryText readLocalMachineText(const std::wstring &subKey, const std::wstring &valueName)
{
    return readText(HKEY_LOCAL_MACHINE, subKey, valueName);
}

RegistryText readCurrentUserText(const std::wstring &subKey, const std::wstring &valueName)
{
    return readText(HKEY_CURRENT_USER, subKey, valueName);
}

bool writeCurrentUserText(const std::wstring &subKey, const std::wstring &valueName, const std::wstring &text,
                          std::string *error)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                     nullptr);
    if (status == ERROR_SUCCESS) {
        // REG_SZ data includes its terminator: "ab" takes (2 + 1) * 2 = 6 bytes.
        const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        status = RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()), bytes);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS && error)
        *error = describe("cannot write the registry value", status);
    return status == ERROR_SUCCESS;
}

bool deleteCurrentUserValue(const std::wstring &subKey, const std::wstring &valueName, std::string *error)
{
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, subKey.c_str(), valueName.c_str());
    // Absence is the wanted end state, so removing twice succeeds both times.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
        return true;
    if (error)
        *error = describe("cannot remove the registry value", status);
    return false;
}

RegistryText readMachineGuid()
{
    return readLocalMachineText(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid");
}

} // namespace win32
