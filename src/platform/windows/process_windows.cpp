#include "platform/process_platform.h"
#include "platform/windows/job_win32.h"

#include <QDir>
#include <QProcess>

#include <windows.h>

namespace platform {
namespace {
QString systemFolder()
{
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return QStringLiteral("C:\\Windows\\System32");
    return QDir::toNativeSeparators(QString::fromWCharArray(system, static_cast<qsizetype>(length)));
}

QString windowsFolder()
{
    wchar_t windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return QStringLiteral("C:\\Windows");
    return QDir::toNativeSeparators(QString::fromWCharArray(windows, static_cast<qsizetype>(length)));
}
} // namespace

void restrictLibrarySearch()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    SetDllDirectoryW(L"");
}

QProcessEnvironment powerShellEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString system = systemFolder();
    // Windows' own default PATH; PSModulePath and the rest stay as the system set them.
    environment.insert(QStringLiteral("PATH"), QStringList{system, windowsFolder(), system + QStringLiteral("\\Wbem"),
                                                           system + QStringLiteral("\\WindowsPowerShell\\v1.0\\")}
                                                   .join(QLatin1Char(';')));
    return environment;
}

QString executableSuffix()
{
    return QStringLiteral(".exe");
}

QString powerShellProgram()
{
    // By its full path: a program named bare would be looked up in the service's folder and
    // along the search path first.
    return systemFolder() + QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe");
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
    // A child outside the job could outlive the service: it is ended before its first
    // instruction, and its run fails like any that did not start.
    if (!job_win32::startInJob(job, static_cast<unsigned long>(process.processId())))
        qWarning("[service] a child could not join the service's job and was ended");
}
} // namespace platform
