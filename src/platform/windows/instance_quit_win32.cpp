/*
 * Makes running clients quit, first by asking and then by force. The request goes over the
 * instance pipe of this user and session: the pipe's server is checked, greetings are exchanged,
 * the quit line is sent, and the closing of the connection is taken as the answer. Afterwards
 * other processes running the same executable are terminated, whatever the answer was. Pipe reads
 * and writes share one overlapped helper, which gives each of them a time limit.
 */
#include "platform/windows/instance_quit_win32.h"

#include "platform/windows/service_pipe_win32.h"
#include "platform/windows/user_sid_win32.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cwctype>
#include <vector>

namespace win32 {
namespace {
/// One overlapped read or write of `size` bytes at most, waited for up to `waitMs`: the bytes
/// moved, or -1 when it failed (the other end went) or did not finish in time (then cancelled).
long transfer(HANDLE pipe, HANDLE event, bool read, void *data, DWORD size, DWORD waitMs)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    const BOOL done =
        read ? ReadFile(pipe, data, size, nullptr, &overlapped) : WriteFile(pipe, data, size, nullptr, &overlapped);
    // An operation that finished at once signals the event too, so both cases go on to the same
    // wait.
    if (!done && GetLastError() != ERROR_IO_PENDING)
        return -1;
    DWORD moved = 0;
    if (WaitForSingleObject(event, waitMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        // Waits until the cancelled operation has really ended. Before that the system may still
        // write to `overlapped` and `data`, which would be gone once the callers return.
        GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
        return -1;
    }
    return GetOverlappedResult(pipe, &overlapped, &moved, FALSE) ? static_cast<long>(moved) : -1;
}

bool writeAll(HANDLE pipe, HANDLE event, const char *text, DWORD waitMs)
{
    const DWORD length = static_cast<DWORD>(std::char_traits<char>::length(text));
    // A partial write counts as failure.
    return transfer(pipe, event, false, const_cast<char *>(text), length, waitMs) == static_cast<long>(length);
}

/// Reads up to the first newline within `waitMs`; what came, or empty.
std::string readLine(HANDLE pipe, HANDLE event, DWORD waitMs)
{
    // One deadline covers the whole line: with 1000 ms allowed and 300 used, the next byte gets at
    // most 700.
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    std::string line;
    while (line.size() < 256) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return {};
        // Reading single bytes leaves whatever follows the newline in the pipe. The newline stays
        // in the result; a line without one in its first 256 bytes is dropped whole.
        char c = 0;
        if (transfer(pipe, event, true, &c, 1, static_cast<DWORD>(deadline - now)) != 1)
            return {};
        line.push_back(c);
        if (c == '\n')
            return line;
    }
    return {};
}

HANDLE openInstancePipe(const std::wstring &name, DWORD waitMs)
{
    const std::wstring path = pipePath(name);
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        // READ_CONTROL (in GENERIC_READ) for the check; identification only, as the service's pipe.
        HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            return pipe;
        const ULONGLONG now = GetTickCount64();
        // Only a busy pipe is worth waiting for; any other error, such as no pipe of that name,
        // gives up at once.
        if (GetLastError() != ERROR_PIPE_BUSY || now >= deadline)
            return nullptr;
        // The result is not needed: the loop tries to open again, since another client may have
        // taken the free instance first, and the deadline ends it. The wait is never 0 here, which
        // would mean the pipe's default time.
        WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now));
    }
}

// Compares the text only, ignoring case; a short and a long spelling of one path count as
// different.
bool sameFile(const std::wstring &a, const std::wstring &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

std::wstring ownProgram()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length equal to the buffer's size means a truncated path. The empty result makes
    // quitClients() skip the forced step.
    return length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : std::wstring();
}

std::wstring baseName(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}
} // namespace

std::wstring instancePipeName()
{
    const std::wstring sid = currentUserSid();
    DWORD session = 0;
    // An empty name makes askClientToQuit() answer NoClient without opening anything.
    if (sid.empty() || !ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return {};
    return L"zavru-vpn-" + sid + L"-" + std::to_wstring(session);
}

QuitResult askClientToQuit(const QuitRequest &request)
{
    HANDLE pipe = request.pipeName.empty() ? nullptr : openInstancePipe(request.pipeName, request.connectWaitMs);
    if (!pipe)
        return QuitResult::NoClient;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Holds until the server has passed the check and answered the greeting, so a timeout in the
    // greeting also ends as Foreign.
    QuitResult result = QuitResult::Foreign;
    HANDLE client = nullptr;
    if (event && !untrustedInstanceServer(pipe, request.userSid, request.facts) &&
        writeAll(pipe, event, instance_greeting::kHello, request.connectWaitMs) &&
        readLine(pipe, event, request.answerWaitMs) == instance_greeting::kHere) {
        // Opened now, while it surely runs, so that its id cannot have gone to another process
        // by the time it is used.
        const unsigned long pid = request.facts.serverProcessId(pipe);
        // `client` stays null for this very process, so it can never be terminated below.
        if (pid != 0 && pid != GetCurrentProcessId())
            client = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
        result = QuitResult::StillRunning;
        if (writeAll(pipe, event, instance_greeting::kQuit, request.connectWaitMs)) {
            // The client sends nothing more: the read ends when it closes the connection.
            const ULONGLONG deadline = GetTickCount64() + request.quitWaitMs;
            char scrap[64];
            for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
                // Bytes that still arrive are discarded, and the next read gets only the time that
                // is left.
                if (transfer(pipe, event, true, scrap, sizeof(scrap), static_cast<DWORD>(deadline - now)) < 0) {
                    DWORD available = 0;
                    // A failed read with the pipe still there is the time limit.
                    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
                        result = QuitResult::Ended;
                    break;
                }
            }
        }
    }
    CloseHandle(pipe);
    if (event)
        CloseHandle(event);
    if (client) {
        // Force is used here only when the connection closed but the process outlived its grace
        // time. A client that is StillRunning is left to endProcessesOf().
        if (result == QuitResult::Ended && WaitForSingleObject(client, request.exitGraceMs) == WAIT_TIMEOUT) {
            TerminateProcess(client, 0);
            WaitForSingleObject(client, 5000);
        }
        CloseHandle(client);
    }
    return result;
}

int endProcessesOf(const std::wstring &path, unsigned long graceMs)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const std::wstring name = baseName(path);
    const DWORD self = GetCurrentProcessId();
    int left = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The snapshot gives only file names, so this narrows the list cheaply; the full path is
        // compared once the process is open.
        if (entry.th32ProcessID == self || !sameFile(entry.szExeFile, name))
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                     entry.th32ProcessID);
        if (!process)
            continue;
        std::vector<wchar_t> image(32768);
        // Holds the buffer's capacity going in and the path's length coming out.
        DWORD length = static_cast<DWORD>(image.size());
        if (QueryFullProcessImageNameW(process, 0, image.data(), &length) &&
            sameFile(std::wstring(image.data(), length), path)) {
            TerminateProcess(process, 1);
            // The wait decides, not the result of TerminateProcess: a process that ended by itself
            // in the meantime is not counted as left.
            if (WaitForSingleObject(process, graceMs) == WAIT_TIMEOUT)
                ++left;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return left;
}

int quitClients()
{
    QuitRequest request;
    request.pipeName = instancePipeName();
    request.userSid = currentUserSid();
    const QuitResult asked = askClientToQuit(request);
    // The last step: windows of other sessions and users, and one that did not end, are ended
    // outright; their service connections end with them, and the service cleans up.
    const std::wstring self = ownProgram();
    const int left = self.empty() ? 0 : endProcessesOf(self, instance_greeting::kExitGraceMs);
    // StillRunning with nothing left gives 0, because the forced step finished the job; Foreign
    // gives 1 even when nothing is left.
    return left == 0 && asked != QuitResult::Foreign ? 0 : 1;
}

} // namespace win32
