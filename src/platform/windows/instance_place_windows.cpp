#include "platform/instance_place.h"

#include "platform/windows/instance_quit_win32.h"
#include "platform/windows/pipe_server_check_win32.h"
#include "platform/windows/service_pipe_win32.h"
#include "platform/windows/user_sid_win32.h"

#include <QDir>
#include <QStandardPaths>

#include <windows.h>

#include <cstring>

namespace platform {

InstancePlace instancePlace()
{
    // Pipe names are shared by every session of the machine: the SID and the session's id make
    // this one the user's in this session.
    const QString name = QString::fromStdWString(win32::instancePipeName());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (name.isEmpty() || folder.isEmpty() || !QDir().mkpath(folder))
        return {{}, {}, QStringLiteral("the user's SID, the session or the local data folder is not known")};
    return {QDir(folder).filePath(QStringLiteral("instance.lock")), name, {}};
}

std::optional<QString> foreignInstanceServer(qintptr descriptor)
{
    if (descriptor == -1)
        return QStringLiteral("the pipe's handle is not known");
    if (const std::optional<std::string> why =
            win32::untrustedInstanceServer(reinterpret_cast<void *>(descriptor), win32::currentUserSid()))
        return QString::fromStdString(*why);
    return std::nullopt;
}

std::optional<int> quitBeforeQt(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quit") == 0)
            return win32::quitClients();
    }
    return std::nullopt;
}

QString serviceSocketName()
{
    return QString::fromWCharArray(win32::kServicePipeName);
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
