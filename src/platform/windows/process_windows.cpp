#include "platform/process_platform.h"
#include "platform/windows/job_win32.h"

#include <QProcess>

namespace platform {
QString executableSuffix()
{
    return QStringLiteral(".exe");
}

QString powerShellProgram()
{
    return QStringLiteral("powershell.exe"); // TODO(windows): the full path under the system directory
}

void bindChildBeforeStart(QProcess &) {}

void bindChildAfterStart(QProcess &process)
{
    // One job for the client's whole run; its handle is closed by the system when the client
    // ends, however it ends, and the job then kills the children in it (cores, PowerShell runs).
    static void *const job = job_win32::createKillOnCloseJob();
    if (job)
        job_win32::assignProcess(job, static_cast<unsigned long>(process.processId()));
}
} // namespace platform
