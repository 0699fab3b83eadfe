#pragma once
// Qt-free: who is at the client end of a connected pipe instance, as the system tells the server.

#include <string>

namespace win32 {

struct PipeClient {
    std::wstring userSid;       ///< the client's user, "S-1-5-..."; empty when it could not be read
    unsigned long processId = 0;
    long sessionId = -1;        ///< the logon session of the client's token
    bool administrator = false; ///< the token has the Administrators group enabled (elevated), or is SYSTEM's
};

/// Reads the client of the server end `pipe`: its process id (GetNamedPipeClientProcessId) and
/// its token, through an impersonation at the level the client allowed (identification is
/// enough), which ends before this returns. A thread that cannot stop impersonating ends the
/// process: it must never go on with the client's rights.
PipeClient pipeClient(void *pipe);

} // namespace win32
