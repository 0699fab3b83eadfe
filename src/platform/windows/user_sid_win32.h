#pragma once
// Qt-free: compiled into the client and into the console tests under wine.

#include <string>

namespace win32 {
/// The SID of the user this process runs as, in its string form ("S-1-5-21-..."); empty when
/// the system does not tell.
std::wstring currentUserSid();
} // namespace win32
