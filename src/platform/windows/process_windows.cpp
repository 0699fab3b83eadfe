#include "platform/process_platform.h"
#include "platform/windows/job_win32.h"

#include <QDir>
#include <QProcess>

#include <windows.h>

namespace platform {
QString executableSuffix()
{
    return QStringLiteral(".exe");
}

QString powerShellProgram()
{
    // By its full path: a program named bare would be looked up in the service's folder and
    // along the search path first.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    return QDir::toNativeSeparators(QString::fromWCharArray(system, static_cast<qsizetype>(length)) +
                                    QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe"));
}

void bindChildBeforeStart(QProcess &process)
{
    // The child is created suspended and runs only once it is in the job (bindChildAfterStart):
    // a child that started at once could create processes of its own before that, outside it.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_SUSPENDED; });
}

void bindChildAfterStart(QProcess &process)
{
    // One job for the service's whole run; its handle is closed by the system when the service
    // ends, however it ends, and the job then kills the children in it (cores, PowerShell runs).
    static void *const job = job_win32::createKillOnCloseJob();
    const auto pid = static_cast<unsigned long>(process.processId());
    if (job)
        job_win32::assignProcess(job, pid);
    job_win32::resumeProcess(pid);
}
} // namespace platform
