#pragma once
// A minimal checker for the console tests of the Windows code: CHECK(cond) records a
// failure with its line; finish() prints "N passed, N failed" and gives the exit code.
#include <cstdio>

#include <windows.h>

namespace check {
inline int passed = 0;
inline int failed = 0;
inline void record(bool ok, const char *what, const char *file, int line)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL %s:%d: %s\n", file, line, what);
    }
}
/// Whether the test runs under wine, which leaves out some of Windows' rules: a test that
/// checks one of them says so and leaves it to a Windows machine.
inline bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
inline int finish()
{
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
} // namespace check

#define CHECK(cond) ::check::record(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
