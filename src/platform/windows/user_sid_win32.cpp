/*
 * Reads the user's SID from the process token and returns it as text, or an empty string if a step
 * fails.
 */
#include "platform/windows/user_sid_win32.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace win32 {

std::wstring currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // The first call only reports the size needed. The SID later points into the buffer, which
    // must outlive the conversion.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring result;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t *text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text)) {
            result = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return result;
}

} // namespace win32
