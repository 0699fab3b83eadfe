#include "platform/instance_place.h"

#include "platform/windows/user_sid_win32.h"

#include <QDir>
#include <QStandardPaths>

#include <windows.h>

namespace platform {

InstancePlace instancePlace()
{
    // Pipe names are shared by every user of the machine: the SID makes this one the user's.
    const QString sid = QString::fromStdWString(win32::currentUserSid());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (sid.isEmpty() || folder.isEmpty() || !QDir().mkpath(folder))
        return {{}, {}, QStringLiteral("the user's SID or local data folder is not known")};
    return {QDir(folder).filePath(QStringLiteral("instance.lock")), QStringLiteral("zavru-vpn-") + sid, {}};
}

QString serviceSocketName()
{
    return QStringLiteral("ZavruVPN.service");
}

void *holdPeerProcess(qintptr descriptor)
{
    // The client's socket is the server end of its pipe; the process is opened now, while it
    // surely runs, so that its id cannot have been given to another one by the time it is used.
    ULONG pid = 0;
    if (descriptor == -1 || !GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(descriptor), &pid) || pid == 0)
        return nullptr;
    return OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
}

void endPeerProcess(void *process, int graceMs)
{
    if (!process)
        return;
    if (WaitForSingleObject(process, static_cast<DWORD>(graceMs)) == WAIT_TIMEOUT) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
}

void releasePeerProcess(void *process)
{
    if (process)
        CloseHandle(process);
}

} // namespace platform
