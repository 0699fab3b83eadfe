#include "platform/process_platform.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {
void restrictLibrarySearch() {}

QProcessEnvironment powerShellEnvironment()
{
    return QProcessEnvironment::systemEnvironment();
}

QString executableSuffix()
{
    return {};
}

QString powerShellProgram()
{
    return QStringLiteral("powershell.exe");
}

void bindChildBeforeStart(QProcess &process)
{
    const pid_t parent = getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls here.
    process.setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The client may have died before the signal was armed.
        if (getppid() != parent)
            _exit(1);
    });
}

void bindChildAfterStart(QProcess &) {}
} // namespace platform
