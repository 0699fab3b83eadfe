#pragma once
// Qt-free: the service's end of its named pipe, the window's way in, and the administrators-only
// DACL of what the service writes. Compiled into the service and into the console tests under
// wine.

#include <string>

namespace win32 {

/// The service's pipe, under "ProtectedPrefix\Administrators\": Windows lets only the
/// administrators and SYSTEM create a name there, so no standard user can put a server of their
/// own at it while the service does not hold it (stopped, upgraded, restarting after a crash).
extern const wchar_t kServicePipeName[];

/// The pipe's security descriptor: owned by SYSTEM (the window checks that owner); SYSTEM and
/// the administrators have full control; interactive
/// users may read, and write data, but not append, which for a pipe is the right to create an
/// instance of it (FILE_APPEND_DATA == FILE_CREATE_PIPE_INSTANCE): GENERIC_WRITE would let any
/// user who is logged on add a server end of their own and answer another user's window.
extern const wchar_t kServicePipeSddl[];

/// The access the window asks for when it opens the pipe: exactly what the descriptor grants
/// interactive users (FILE_GENERIC_READ | FILE_WRITE_DATA). FILE_GENERIC_READ holds READ_CONTROL,
/// which reading the pipe's owner needs.
unsigned long servicePipeClientAccess();

/// "\\.\pipe\" + name.
std::wstring pipePath(const std::wstring &name);

/// The server end of the service's pipe: one instance waits for a client at a time, with an
/// overlapped connect whose event is signalled when a client came. Remote clients are refused.
class PipeListener {
public:
    PipeListener() = default;
    PipeListener(const PipeListener &) = delete;
    PipeListener &operator=(const PipeListener &) = delete;
    ~PipeListener();

    /// Creates the pipe's first instance. It fails when a pipe of that name already exists:
    /// whoever made it first would otherwise share the name with the service.
    bool listen(const std::wstring &name, std::string *error);
    /// The event that is signalled when a client has connected to the waiting instance.
    void *event() const { return m_event; }
    /// The waiting instance once a client connected to it (the caller owns the handle), and a
    /// new instance waits; nullptr while nobody connected, or on an error (then `error` says
    /// why and nothing waits any more).
    void *takeConnected(std::string *error);

private:
    bool createInstance(bool first, std::string *error);
    void closeInstance();

    std::wstring m_path;
    void *m_event = nullptr;
    void *m_instance = nullptr;
    bool m_connected = false; ///< a client came before ConnectNamedPipe was called
    struct Overlapped;
    Overlapped *m_overlapped = nullptr;
};

/// Opens the client end of the pipe `name` for overlapped use with servicePipeClientAccess(),
/// waiting up to `waitMs` while every instance is busy; nullptr and `error` on failure.
void *openServicePipe(const std::wstring &name, unsigned long waitMs, std::string *error);

/// Gives `path` a protected DACL with full control for SYSTEM and the administrators only; the
/// ACEs it had, inherited ones included, are gone.
bool restrictToAdministrators(const std::wstring &path, std::string *error);

} // namespace win32
