#include "platform/private_file.h"

#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <random>

namespace platform {
namespace {
constexpr int kNameAttempts = 16;
/// Full control for SYSTEM and the administrators, nothing inherited from the folder.
constexpr wchar_t kPrivateFileSddl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

bool fail(std::string *error, const std::string &what, DWORD code)
{
    if (error)
        *error = what + " (Windows error " + std::to_string(code) + ")";
    return false;
}

/// The path for a message, in UTF-8 whatever the code page.
std::string shown(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char *>(text.data()), text.size()};
}

std::wstring temporaryName(const std::wstring &path)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    wchar_t suffix[17];
    std::swprintf(suffix, 17, L"%016llx", static_cast<unsigned long long>(random()));
    return path + L"." + suffix + L".tmp";
}

bool writeAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}
} // namespace

bool writePrivateFile(const std::filesystem::path &path, std::string_view bytes, std::string *error)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFileSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return fail(error, "cannot build the administrators' DACL for " + shown(path), GetLastError());
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;

    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporaryName(path.wstring());
        // The DACL is the file's from its creation: no moment in which a user may open it.
        // CREATE_NEW never opens what is there, a link included.
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        code = GetLastError();
        if (file == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            break;
    }
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE)
        return fail(error, "cannot create a file with the administrators' DACL beside " + shown(path), code);
    bool written = writeAll(file, bytes) && FlushFileBuffers(file);
    code = GetLastError();
    if (!CloseHandle(file) && written) {
        written = false;
        code = GetLastError();
    }
    if (!written) {
        DeleteFileW(temporary.c_str());
        return fail(error, "cannot write " + shown(path), code);
    }
    // The rename replaces whatever entry has the name, a link as a link.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        code = GetLastError();
        DeleteFileW(temporary.c_str());
        return fail(error, "cannot replace " + shown(path), code);
    }
    return true;
}

} // namespace platform
