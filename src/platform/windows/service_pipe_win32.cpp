#include "platform/windows/service_pipe_win32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace win32 {
namespace {
constexpr DWORD kBufferSize = 64 * 1024;
constexpr DWORD kDefaultTimeoutMs = 3000;

// The code is passed in because cleanup calls may overwrite GetLastError(). Code 2 with "cannot
// open the service's pipe" gives "cannot open the service's pipe (Windows error 2)".
std::string describe(const char *what, DWORD code)
{
    return std::string(what) + " (Windows error " + std::to_string(code) + ")";
}

/// A security descriptor made from SDDL, freed with LocalFree.
class Descriptor {
public:
    explicit Descriptor(const wchar_t *sddl)
    {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &m_sd, nullptr))
            m_sd = nullptr;
    }
    // A copy would free the same block twice.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_sd)
            LocalFree(m_sd);
    }
    PSECURITY_DESCRIPTOR get() const { return m_sd; }

private:
    PSECURITY_DESCRIPTOR m_sd = nullptr;
};
} // namespace

const wchar_t kServicePipeName[] = L"ProtectedPrefix\\Administrators\\ZavruVPN\\service";

// 0x12008B = FILE_GENERIC_READ (0x120089, READ_CONTROL among it) | FILE_WRITE_DATA (0x2).
const wchar_t kServicePipeSddl[] = L"O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12008B;;;IU)";

// GENERIC_WRITE would also ask for FILE_APPEND_DATA, which the SDDL withholds from interactive
// users, and their open would be denied.
unsigned long servicePipeClientAccess()
{
    return FILE_GENERIC_READ | FILE_WRITE_DATA;
}

std::wstring pipePath(const std::wstring &name)
{
    return L"\\\\.\\pipe\\" + name;
}

// Defined here so that the header needs no windows.h. It lives on the heap because a pending
// connect keeps its address.
struct PipeListener::Overlapped {
    OVERLAPPED value{};
};

PipeListener::~PipeListener()
{
    // The instance goes first, since its pending connect still refers to the event and the
    // OVERLAPPED.
    closeInstance();
    if (m_event)
        CloseHandle(m_event);
    delete m_overlapped;
}

bool PipeListener::listen(const std::wstring &name, std::string *error)
{
    m_path = pipePath(name);
    // Manual reset: the event stays signalled until takeConnected() resets it.
    m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_event) {
        if (error)
            *error = describe("cannot create the pipe's event", GetLastError());
        return false;
    }
    m_overlapped = new Overlapped;
    return createInstance(true, error);
}

bool PipeListener::createInstance(bool first, std::string *error)
{
    const Descriptor descriptor(kServicePipeSddl);
    if (!descriptor.get()) {
        if (error)
            *error = describe("cannot build the pipe's security descriptor", GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
    // Only the first instance may demand to be first. Later ones are made while the previous
    // handle is still open, and the flag would make them fail.
    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    HANDLE pipe = CreateNamedPipeW(m_path.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, kBufferSize,
                                   kBufferSize, kDefaultTimeoutMs, &attributes);
    if (pipe == INVALID_HANDLE_VALUE) {
        if (error)
            *error = describe(first ? "cannot create the pipe (is another program using its name?)"
                                    : "cannot create the next instance of the pipe",
                              GetLastError());
        return false;
    }
    m_instance = pipe;
    m_connected = false;
    // The previous connect has completed by now, so its OVERLAPPED can be cleared and used again.
    m_overlapped->value = OVERLAPPED{};
    m_overlapped->value.hEvent = m_event;
    // ConnectNamedPipe leaves the event unsignalled until a client comes.
    if (ConnectNamedPipe(pipe, &m_overlapped->value))
        return true; // overlapped: not expected, the event is signalled all the same
    const DWORD code = GetLastError();
    if (code == ERROR_IO_PENDING)
        return true;
    // The client arrived between CreateNamedPipeW and ConnectNamedPipe. No overlapped operation
    // was started, so the event is set by hand and m_connected tells takeConnected() not to ask
    // for a result.
    if (code == ERROR_PIPE_CONNECTED) {
        m_connected = true;
        SetEvent(m_event);
        return true;
    }
    closeInstance();
    if (error)
        *error = describe("cannot wait for a client on the pipe", code);
    return false;
}

void *PipeListener::takeConnected(std::string *error)
{
    if (!m_instance)
        return nullptr;
    if (!m_connected) {
        DWORD ignored = 0;
        // FALSE means do not wait: with no client yet the call fails with ERROR_IO_INCOMPLETE.
        if (!GetOverlappedResult(m_instance, &m_overlapped->value, &ignored, FALSE)) {
            const DWORD code = GetLastError();
            if (code == ERROR_IO_INCOMPLETE)
                return nullptr;
            // A client that came and went before it was taken: this instance is done, the
            // next one waits.
            if (code != ERROR_NO_DATA && code != ERROR_BROKEN_PIPE) {
                closeInstance();
                if (error)
                    *error = describe("the pipe's connect failed", code);
                return nullptr;
            }
            // The new instance is made before the old one closes, so that the pipe's name is
            // never free for someone else to take.
            HANDLE done = m_instance;
            m_instance = nullptr;
            // Reset before createInstance(), which may set the event at once for a client that is
            // already there; a later reset would lose that signal.
            ResetEvent(m_event);
            createInstance(false, error);
            CancelIo(done);
            CloseHandle(done);
            return nullptr;
        }
    }
    HANDLE connected = m_instance;
    m_instance = nullptr;
    ResetEvent(m_event);
    // Without a next instance the client just connected is dropped too, so that nullptr with
    // `error` set remains the one sign of failure.
    if (!createInstance(false, error)) {
        CloseHandle(connected);
        return nullptr;
    }
    return connected;
}

void PipeListener::closeInstance()
{
    if (!m_instance)
        return;
    CancelIo(m_instance);
    CloseHandle(m_instance);
    m_instance = nullptr;
}

void *openServicePipe(const std::wstring &name, unsigned long waitMs, std::string *error)
{
    const std::wstring path = pipePath(name);
    // A 64-bit tick count does not wrap as the 32-bit one does. With waitMs 2000 at tick 10000 the
    // deadline is 12000; a busy pipe at 10500 leaves 1500 ms to wait.
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        // SECURITY_IDENTIFICATION: the service may learn who the caller is, not act as them.
        HANDLE pipe = CreateFileW(path.c_str(), servicePipeClientAccess(), 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            return pipe;
        const DWORD code = GetLastError();
        const ULONGLONG now = GetTickCount64();
        // Only a busy pipe is worth another try; a missing pipe or a denied open fails at once.
        // With waitMs 0 there is a single attempt.
        if (code != ERROR_PIPE_BUSY || now >= deadline) {
            if (error)
                *error = describe("cannot open the service's pipe", code);
            return nullptr;
        }
        // The wait is at least 1 ms here, as 0 would select the pipe's own default timeout. Its
        // result is not needed: a free instance is not reserved for this caller, so the next open
        // decides.
        WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now));
    }
}

bool restrictToAdministrators(const std::wstring &path, std::string *error)
{
    const Descriptor descriptor(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // `dacl` points into the descriptor, which must outlive its use below. A null DACL would grant
    // everyone full access, hence the check of `present`.
    if (!descriptor.get() || !GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present) {
        if (error)
            *error = describe("cannot build the administrators' DACL", GetLastError());
        return false;
    }
    // Only the DACL pointer is passed on, so the flag, not the "P" of the SDDL, is what blocks
    // inheritance here. The error comes back as the return value.
    const DWORD code = SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, dacl, nullptr);
    if (code != ERROR_SUCCESS) {
        if (error)
            *error = describe("cannot set the file's DACL", code);
        return false;
    }
    return true;
}

} // namespace win32
