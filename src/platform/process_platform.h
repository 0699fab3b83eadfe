#pragma once

#include <QProcessEnvironment>
#include <QString>

class QProcess;

/// What differs between the systems in how the client runs the core and its tools.
namespace platform {
/// The first call of both programs' main(): on Windows DLLs are looked up in the system folder
/// and the program's own folder only (SetDefaultDllDirectories), never in the current folder or
/// along PATH, and SetDllDirectory's folder is cleared. Nothing on Linux.
void restrictLibrarySearch();
/// The environment PowerShell runs with. On Windows the service's own with a PATH of the
/// system folders only, so that the route script's `route` and `netsh` resolve to System32
/// whatever folder is on the machine's PATH; elsewhere (development and tests) the process's
/// own, whose PATH leads to the stand-in.
QProcessEnvironment powerShellEnvironment();
/// File name suffix of executables: ".exe" on Windows, empty elsewhere.
QString executableSuffix();
/// The PowerShell the route scripts and counter samples run with. On Windows its full path
/// under the system directory, never looked up through the search path; elsewhere (development
/// and tests) "powershell.exe" from the search path, where the stand-in lives.
QString powerShellProgram();
/// Called before a child (the core, a PowerShell run) starts: ties the child's life to the
/// client's where the system can do so at creation (Linux: the parent-death signal), so a
/// client that crashes or is killed leaves no child behind.
void bindChildBeforeStart(QProcess &process);
/// Called once the child runs: the same tie where the system makes it after the start (Windows:
/// a job object that kills its members when the client's last handle to it closes).
void bindChildAfterStart(QProcess &process);
} // namespace platform
