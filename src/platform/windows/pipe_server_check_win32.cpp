/*
 * Decides whether the process serving a pipe is the expected one. The two check functions return a
 * reason for refusal, or nullopt when every test passed, and ask all their questions through
 * PipeServerFacts; systemFacts binds those to the Windows calls in this file. The lookups report
 * failure as 0 or an empty string, and the checks turn each such answer into a refusal, never into
 * a match.
 */
#include "platform/windows/pipe_server_check_win32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace win32 {
namespace {
constexpr wchar_t kSystemSid[] = L"S-1-5-18";

// Makes SIDs and the service name fit the narrow reason texts; anything outside ASCII becomes a
// question mark.
std::string narrow(const std::wstring &text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?'); // SIDs are ASCII
    return out;
}

// Copies the text into a string of its own, since the system's buffer must be released with
// LocalFree. A null SID gives an empty result.
std::wstring sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring result(text);
    LocalFree(text);
    return result;
}

unsigned long serverProcessIdOf(void *pipe)
{
    ULONG pid = 0;
    return GetNamedPipeServerProcessId(static_cast<HANDLE>(pipe), &pid) ? pid : 0;
}

std::wstring pipeOwnerOf(void *pipe)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(static_cast<HANDLE>(pipe), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    // `owner` points into `descriptor`, so the text is taken before the descriptor is freed.
    std::wstring result = sidText(owner);
    LocalFree(descriptor);
    return result;
}

unsigned long servicePidOf(const std::wstring &name)
{
    // Any user may connect to the manager and ask for a service's status.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return 0;
    unsigned long pid = 0;
    if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        // Any state but stopped counts, so a service that is still starting or stopping also
        // yields its process id.
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&status), sizeof(status),
                                 &needed) &&
            status.dwCurrentState != SERVICE_STOPPED)
            pid = status.dwProcessId;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return pid;
}

std::wstring processUserOf(unsigned long pid)
{
    // The limited query right is enough to open the token and is granted in more cases than the
    // full one.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {};
    std::wstring result;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
            result = sidText(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid);
        CloseHandle(token);
    }
    CloseHandle(process);
    return result;
}
} // namespace

const wchar_t kServiceName[] = L"ZavruVPN";

PipeServerFacts systemFacts()
{
    // The order must follow the fields of PipeServerFacts.
    return {&serverProcessIdOf, &pipeOwnerOf, &servicePidOf, &processUserOf};
}

std::optional<std::string> untrustedServiceServer(void *pipe, const PipeServerFacts &facts)
{
    const unsigned long server = facts.serverProcessId(pipe);
    // Both zero cases leave before the comparison; otherwise an unknown server (0) would equal a
    // service that does not run (0).
    if (server == 0)
        return "the pipe's server process is not known";
    const unsigned long service = facts.servicePid(kServiceName);
    if (service == 0)
        return "the service " + narrow(kServiceName) + " does not run";
    // With the server at process 1200 and the service at 3400, the reason names both numbers; only
    // equal ids go on to the owner check.
    if (server != service)
        return "the pipe is served by process " + std::to_string(server) + ", not by the service (process " +
               std::to_string(service) + ")";
    const std::wstring owner = facts.pipeOwner(pipe);
    // An unreadable owner is empty, differs from the SYSTEM SID and is therefore refused too.
    if (owner != kSystemSid)
        return "the pipe's owner is " + (owner.empty() ? std::string("not known") : narrow(owner)) + ", not SYSTEM";
    return std::nullopt;
}

std::optional<std::string> untrustedInstanceServer(void *pipe, const std::wstring &userSid,
                                                   const PipeServerFacts &facts)
{
    const unsigned long server = facts.serverProcessId(pipe);
    if (server == 0)
        return "the pipe's server process is not known";
    const std::wstring user = facts.processUser(server);
    // The empty test matters because processUser also answers empty on failure: without it, an
    // unknown expected user would match an unreadable server process.
    if (userSid.empty() || user != userSid)
        return "the pipe is served by process " + std::to_string(server) + " of " +
               (user.empty() ? std::string("a user not known") : narrow(user));
    return std::nullopt;
}

} // namespace win32
