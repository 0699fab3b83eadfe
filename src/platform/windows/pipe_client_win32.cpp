/*
 * Fills a PipeClient from two sources: the pipe itself gives the process id, and the client's
 * token, caught during a short impersonation, gives the user, session and administrator flag. Each
 * value that cannot be read keeps its default, so a caller may receive a partly filled result and
 * has to treat an empty SID or session -1 as unknown.
 */
#include "platform/windows/pipe_client_win32.h"

#include <vector>

#include <windows.h>
#include <sddl.h>

namespace win32 {

PipeClient pipeClient(void *pipe)
{
    PipeClient client;
    ULONG processId = 0;
    if (GetNamedPipeClientProcessId(static_cast<HANDLE>(pipe), &processId))
        client.processId = processId;
    if (!ImpersonateNamedPipeClient(static_cast<HANDLE>(pipe)))
        return client;
    HANDLE token = nullptr;
    // Opened with the service's own rights (OpenAsSelf): the client's token need not let it in.
    const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    // Comes before the check of `opened`, so that no return path leaves the thread impersonating.
    if (!RevertToSelf())
        ExitProcess(1);
    if (!opened)
        return client;

    DWORD size = 0;
    // This call is expected to fail; it only reports the size the buffer needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    PSID userSid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        // Points into `user`, which must stay alive until the EqualSid comparison below.
        userSid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
        wchar_t *text = nullptr;
        if (ConvertSidToStringSidW(userSid, &text)) {
            client.userSid = text;
            LocalFree(text);
        }
    }
    DWORD session = 0;
    if (GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size))
        client.sessionId = static_cast<long>(session);

    unsigned char administrators[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof administrators;
    BOOL member = FALSE;
    // The group counts only where it is enabled: a filtered (not elevated) token holds it for
    // denying alone.
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) &&
        CheckTokenMembership(token, administrators, &member) && member)
        client.administrator = true;
    unsigned char system[SECURITY_MAX_SID_SIZE];
    sidSize = sizeof system;
    // SYSTEM is recognised by its user SID, independently of the group check above.
    if (userSid && CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &sidSize) && EqualSid(userSid, system))
        client.administrator = true;
    CloseHandle(token);
    return client;
}

} // namespace win32
