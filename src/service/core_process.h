#pragma once

#include <QPointer>
#include <QProcess>
#include <qcorotask.h>

#include <functional>

/// Starts `process` and completes once it runs (true) or failed to start (false, with the
/// reason in errorString()). Unlike a wait on `started` alone, a failed start ends the wait.
QCoro::Task<bool> startProcess(QProcess *process, QString program, QStringList arguments);

/// Calls `onExit` once when the started `process` has exited (normally or by a crash), then
/// deletes the process object: whoever holds the handle only compares it, never owns it.
void attachCoreExitHook(QProcess &process, std::function<void()> onExit);

/// Completes once the started `process` has exited (at once when it is not running). It
/// resumes within the `finished` signal itself, so before a deferred deletion of the object can
/// run; nothing is posted that could outlive the waiting frame.
QCoro::Task<> processExited(QProcess *process);

/// Terminates the core at once, waits for the system to report its exit (so no zombie is
/// left) and lets an exiting client wait for it meanwhile.
QCoro::Task<> terminateAndReap(QPointer<QProcess> process);
