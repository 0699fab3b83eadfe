#pragma once

#include <QPointer>
#include <QProcess>
#include <qcorotask.h>

#include <functional>

/// Writes the core's output to the log as it arrives, chunk by chunk: "[xray] " before each
/// chunk of standard output, "[xray-err] " before each chunk of standard error, decoded with
/// the system's code page.
void attachCoreOutputLog(QProcess &process);

/// Calls `onExit` once when the started `process` has exited (normally or by a crash), then
/// deletes the process object: whoever holds the handle only compares it, never owns it.
void attachCoreExitHook(QProcess &process, std::function<void()> onExit);

/// Terminates the core at once, waits for the system to report its exit (so no zombie is
/// left) and lets an exiting client wait for it meanwhile.
QCoro::Task<> terminateAndReap(QPointer<QProcess> process);
