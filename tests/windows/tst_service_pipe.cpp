// The service's pipe and the DACL of what the service writes, run under wine: who may do what
// with the pipe, the name that cannot be taken twice, a window's connection through it, and the
// administrators-only file.
#include "check.h"
#include "platform/windows/pipe_client_win32.h"
#include "platform/windows/pipe_server_check_win32.h"
#include "platform/windows/pipe_stream_win32.h"
#include "platform/windows/service_pipe_win32.h"
#include "platform/windows/user_sid_win32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <string>

namespace {
constexpr DWORD kWaitMs = 5000;

std::wstring uniqueName(const wchar_t *what)
{
    return L"ZavruTest." + std::wstring(what) + L"." + std::to_wstring(GetCurrentProcessId());
}

bool sidIs(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

/// The allow ACEs of `dacl`, by whom: the masks of SYSTEM, the administrators and the
/// interactive users, and how many name anyone else.
struct Grants {
    ACCESS_MASK system = 0, admins = 0, interactive = 0;
    int others = 0;
};
Grants grantsOf(PACL dacl)
{
    Grants grants;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ++grants.others;
            continue;
        }
        PSID sid = &allowed->SidStart;
        if (sidIs(sid, WinLocalSystemSid))
            grants.system |= allowed->Mask;
        else if (sidIs(sid, WinBuiltinAdministratorsSid))
            grants.admins |= allowed->Mask;
        else if (sidIs(sid, WinInteractiveSid))
            grants.interactive |= allowed->Mask;
        else
            ++grants.others;
    }
    return grants;
}

bool transfer(HANDLE from, HANDLE to, const char *text)
{
    OVERLAPPED write{};
    write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED read{};
    read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char buffer[64] = {};
    DWORD written = 0;
    DWORD got = 0;
    const DWORD length = static_cast<DWORD>(std::char_traits<char>::length(text));
    if (!WriteFile(from, text, length, nullptr, &write) && GetLastError() != ERROR_IO_PENDING)
        return false;
    if (!ReadFile(to, buffer, length, nullptr, &read) && GetLastError() != ERROR_IO_PENDING)
        return false;
    const bool ok = GetOverlappedResult(from, &write, &written, TRUE) && GetOverlappedResult(to, &read, &got, TRUE);
    CloseHandle(write.hEvent);
    CloseHandle(read.hEvent);
    return ok && written == length && got == length && std::string(buffer, got) == text;
}

void pipe()
{
    const std::wstring name = uniqueName(L"pipe");
    win32::PipeListener listener;
    std::string error;
    CHECK(listener.listen(name, &error));
    CHECK(error.empty());
    CHECK(WaitForSingleObject(listener.event(), 0) == WAIT_TIMEOUT);
    std::string none;
    CHECK(listener.takeConnected(&none) == nullptr && none.empty());

    // Whoever comes second to a name gets no share of the pipe.
    {
        win32::PipeListener squatter;
        std::string refused;
        const bool listened = squatter.listen(name, &refused);
        if (check::underWine() && listened) {
            std::printf("wine does not refuse a second first instance of a pipe: not checked\n");
        } else {
            CHECK(!listened);
            CHECK(!refused.empty());
        }
    }

    // The waiting instance's descriptor: protected, SYSTEM and administrators with full control,
    // interactive users reading and writing data but not creating instances, nobody else.
    HANDLE client = win32::openServicePipe(name, kWaitMs, &error);
    CHECK(client != nullptr);
    CHECK(WaitForSingleObject(listener.event(), kWaitMs) == WAIT_OBJECT_0);
    HANDLE server = listener.takeConnected(&error);
    CHECK(server != nullptr);
    if (!client || !server)
        return;
    // The server reads who connected (at the identification level the client allows): this
    // process, and its user.
    const win32::PipeClient who = win32::pipeClient(server);
    CHECK(who.processId == GetCurrentProcessId());
    CHECK(!who.userSid.empty() && who.userSid == win32::currentUserSid());
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    CHECK(GetSecurityInfo(server, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &sd) == ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    CHECK(sd && GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED));
    const Grants grants = grantsOf(dacl);
    const auto full = [](ACCESS_MASK mask) { return (mask & GENERIC_ALL) || (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS; };
    CHECK(full(grants.system));
    CHECK(full(grants.admins));
    CHECK((grants.interactive & (FILE_READ_DATA | FILE_WRITE_DATA)) == (FILE_READ_DATA | FILE_WRITE_DATA));
    CHECK((grants.interactive & (FILE_CREATE_PIPE_INSTANCE | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER)) ==
          0);
    CHECK(grants.others == 0);
    CHECK(grants.interactive == win32::servicePipeClientAccess());
    if (sd)
        LocalFree(sd);

    // Both ways through the connection; a second window gets the next instance.
    CHECK(transfer(client, server, "hello service"));
    CHECK(transfer(server, client, "hello window"));
    HANDLE second = win32::openServicePipe(name, kWaitMs, &error);
    CHECK(second != nullptr);
    CHECK(WaitForSingleObject(listener.event(), kWaitMs) == WAIT_OBJECT_0);
    HANDLE secondServer = listener.takeConnected(&error);
    CHECK(secondServer != nullptr);
    CHECK(secondServer && second && transfer(second, secondServer, "second"));
    for (HANDLE h : {client, server, second, secondServer})
        if (h)
            CloseHandle(h);

    // No pipe of that name: the window is told so at once.
    std::string missing;
    CHECK(win32::openServicePipe(uniqueName(L"nobody"), kWaitMs, &missing) == nullptr);
    CHECK(!missing.empty());
}

void administratorsOnly()
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + uniqueName(L"config") + L".json";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CHECK(file != INVALID_HANDLE_VALUE);
    CloseHandle(file);

    std::string error;
    CHECK(win32::restrictToAdministrators(path, &error));
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    CHECK(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd) == ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool isProtected = sd && GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED);
    if (check::underWine() && !isProtected) {
        // Wine shows a file's unix mode as its DACL and keeps none that is set.
        std::printf("wine keeps no DACL set on a file: only the call is checked\n");
        LocalFree(sd);
        DeleteFileW(path.c_str());
        CHECK(!win32::restrictToAdministrators(path, &error)); // gone
        return;
    }
    CHECK(isProtected);
    const Grants grants = grantsOf(dacl);
    CHECK((grants.system & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    CHECK((grants.admins & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    CHECK(grants.interactive == 0 && grants.others == 0);
    if (sd)
        LocalFree(sd);
    DeleteFileW(path.c_str());

    CHECK(!win32::restrictToAdministrators(path, &error)); // gone
    CHECK(!error.empty());
}
} // namespace

/// Reads from the overlapped handle `from` until `expected` bytes came or the other end went.
std::string readUpTo(HANDLE from, std::size_t expected)
{
    std::string got;
    OVERLAPPED read{};
    read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char buffer[4096];
    while (got.size() < expected) {
        DWORD count = 0;
        if (!ReadFile(from, buffer, sizeof(buffer), nullptr, &read) && GetLastError() != ERROR_IO_PENDING)
            break;
        if (WaitForSingleObject(read.hEvent, kWaitMs) != WAIT_OBJECT_0) {
            CancelIoEx(from, &read);
            GetOverlappedResult(from, &read, &count, TRUE);
            break;
        }
        if (!GetOverlappedResult(from, &read, &count, FALSE))
            break;
        got.append(buffer, count);
    }
    CloseHandle(read.hEvent);
    return got;
}

/// The service's end of a connection, read and written by its own thread: many requests in a row
/// are each answered (the stream echoes them), in order and whole; a close after the writes lets
/// the window read everything before it sees the end; the window's going is reported once.
void stream()
{
    win32::PipeListener listener;
    std::string error;
    const std::wstring name = uniqueName(L"stream");
    CHECK(listener.listen(name, &error));
    HANDLE client = win32::openServicePipe(name, kWaitMs, &error);
    CHECK(client != nullptr);
    CHECK(WaitForSingleObject(listener.event(), kWaitMs) == WAIT_OBJECT_0);
    HANDLE server = static_cast<HANDLE>(listener.takeConnected(&error));
    CHECK(server != nullptr);
    if (!client || !server)
        return;

    CRITICAL_SECTION mutex;
    InitializeCriticalSection(&mutex);
    std::string received;
    std::atomic<int> closed{0};
    HANDLE closedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        win32::PipeStream *echo = nullptr;
        win32::PipeStream stream(
            server,
            [&](std::string bytes) {
                EnterCriticalSection(&mutex);
                received += bytes;
                if (echo)
                    echo->write(bytes);
                LeaveCriticalSection(&mutex);
            },
            [&] {
                ++closed;
                SetEvent(closedEvent);
            });
        EnterCriticalSection(&mutex);
        echo = &stream;
        LeaveCriticalSection(&mutex);
        std::string sent;
        for (int i = 0; i < 200; ++i) {
            const std::string request = "request " + std::to_string(i) + ";";
            sent += request;
            OVERLAPPED write{};
            write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            DWORD written = 0;
            const bool ok = (WriteFile(client, request.data(), static_cast<DWORD>(request.size()), nullptr, &write) ||
                             GetLastError() == ERROR_IO_PENDING) &&
                            GetOverlappedResult(client, &write, &written, TRUE) && written == request.size();
            CloseHandle(write.hEvent);
            CHECK(ok);
            if (i % 50 == 49) { // the answers so far, while more requests follow
                CHECK(readUpTo(client, sent.size()) == sent);
                sent.clear();
            }
        }
        CHECK(readUpTo(client, sent.size()) == sent);
        stream.write(std::string(100000, 'x')); // more than the pipe holds at once
        stream.closeAfterWrites();
        CHECK(readUpTo(client, 100000) == std::string(100000, 'x'));
        CHECK(WaitForSingleObject(closedEvent, kWaitMs) == WAIT_OBJECT_0);
        EnterCriticalSection(&mutex);
        echo = nullptr;
        LeaveCriticalSection(&mutex);
    }
    DeleteCriticalSection(&mutex);
    CHECK(closed == 1);
    CHECK(readUpTo(client, 1).empty()); // the end, once the stream is gone
    CloseHandle(client);

    // The window goes first: the stream reports it once.
    HANDLE second = win32::openServicePipe(name, kWaitMs, &error);
    CHECK(WaitForSingleObject(listener.event(), kWaitMs) == WAIT_OBJECT_0);
    HANDLE secondServer = static_cast<HANDLE>(listener.takeConnected(&error));
    CHECK(second && secondServer);
    if (!second || !secondServer)
        return;
    ResetEvent(closedEvent);
    closed = 0;
    {
        win32::PipeStream stream(secondServer, [](std::string) {}, [&] {
            ++closed;
            SetEvent(closedEvent);
        });
        CloseHandle(second);
        CHECK(WaitForSingleObject(closedEvent, kWaitMs) == WAIT_OBJECT_0);
    }
    CHECK(closed == 1);
    CloseHandle(closedEvent);
}

/// The window's check of who serves a pipe before it sends a byte: a table of what the system
/// could answer, then the system's own answers about a pipe of this process under the protected
/// prefix.
void serverCheck()
{
    constexpr unsigned long kService = 4242;
    const std::wstring system = L"S-1-5-18";
    struct Row {
        const char *what;
        unsigned long server;
        unsigned long service; ///< 0: the service does not run
        std::wstring owner;
        bool trusted;
    };
    const Row rows[] = {
        {"the service's process, owned by SYSTEM", kService, kService, system, true},
        {"a squatter while the service runs", 777, kService, system, false},
        {"a squatter while the service is stopped", 777, 0, L"S-1-5-21-1-2-3-1001", false},
        {"the right process id, but a user's pipe", kService, kService, L"S-1-5-21-1-2-3-1001", false},
        {"the administrators as owner", kService, kService, L"S-1-5-32-544", false},
        {"an owner that cannot be read", kService, kService, L"", false},
        {"a server process that is not known", 0, kService, system, false},
    };
    for (const Row &row : rows) {
        win32::PipeServerFacts facts;
        facts.serverProcessId = [&row](void *) { return row.server; };
        facts.servicePid = [&row](const std::wstring &name) { return name == win32::kServiceName ? row.service : 0; };
        facts.pipeOwner = [&row](void *) { return row.owner; };
        facts.processUser = [](unsigned long) { return std::wstring(); };
        const std::optional<std::string> why = win32::untrustedServiceServer(nullptr, facts);
        if (why.has_value() == row.trusted)
            std::printf("row: %s (%s)\n", row.what, why ? why->c_str() : "trusted");
        CHECK(why.has_value() != row.trusted);
        CHECK(!why || !why->empty());
    }

    // The protected name, created and opened as the service and the window do; wine lets anyone
    // create a name under ProtectedPrefix, which Windows allows the administrators and SYSTEM
    // only: that refusal is left to a Windows machine.
    const std::wstring name = L"ProtectedPrefix\\Administrators\\ZavruTest\\" + uniqueName(L"check");
    win32::PipeListener listener;
    std::string error;
    CHECK(listener.listen(name, &error));
    HANDLE client = win32::openServicePipe(name, kWaitMs, &error);
    CHECK(client != nullptr);
    CHECK(WaitForSingleObject(listener.event(), kWaitMs) == WAIT_OBJECT_0);
    HANDLE server = listener.takeConnected(&error);
    CHECK(server != nullptr);
    if (!client || !server)
        return;
    const win32::PipeServerFacts facts = win32::systemFacts();
    CHECK(facts.serverProcessId(client) == GetCurrentProcessId());
    // The owner comes from the descriptor the service gives the pipe, read through the window's
    // handle (READ_CONTROL is among the rights it asks for).
    CHECK(facts.pipeOwner(client) == system);
    // This process is not the service ZavruVPN (which does not run here).
    CHECK(win32::untrustedServiceServer(client).has_value());
    // As the single-instance pipe: this user's process passes, for another user it does not.
    CHECK(!win32::untrustedInstanceServer(client, win32::currentUserSid()));
    CHECK(win32::untrustedInstanceServer(client, L"S-1-5-21-1-2-3-1001").has_value());
    CHECK(win32::untrustedInstanceServer(client, L"").has_value());
    CHECK(transfer(client, server, "through the protected name"));
    CloseHandle(client);
    CloseHandle(server);
}

int main()
{
    serverCheck();
    pipe();
    stream();
    administratorsOnly();
    return check::finish();
}
