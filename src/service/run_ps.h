#pragma once

#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <chrono>
#include <optional>

/// What a PowerShell run is for: each kind has its own time limit, and the runs of one kind
/// can be ended together.
enum class PsKind {
    Route,    ///< the route script of a start
    Counters, ///< one sample of the tunnel adapter's byte counters
    Cleanup,  ///< route deletions
};

/// How one PowerShell run went.
struct PsRun {
    bool started = false;  ///< PowerShell could be run
    bool cutShort = false; ///< it was killed: it outlasted its limit, or its kind was ended
    QString output;        ///< its standard output, decoded with the system's code page
    /// The output of a run that ended by itself; nothing otherwise.
    std::optional<QString> completedOutput() const
    {
        return started && !cutShort ? std::optional<QString>(output) : std::nullopt;
    }
};

/// Runs "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command <script>" until it exits.
/// A run still going after `limit`, or when endPsRuns() ends its kind, is killed and reaped.
/// PowerShell is tied to the client like the core: it does not outlive a client that crashes
/// or is killed. When PowerShell cannot be run, "[route] PowerShell error: " and the reason
/// go to the log.
QCoro::Task<PsRun> runPowerShell(QString script, PsKind kind, std::chrono::milliseconds limit);

namespace tunnel {
/// The standard output of a run that ended by itself; nothing when PowerShell could not be run
/// or the run was cut short.
QCoro::Task<std::optional<QString>> _runPs(QString script, PsKind kind, std::chrono::milliseconds limit);
} // namespace tunnel

/// Kills the runs of `kind` that are still going; each ends as cut short.
void endPsRuns(PsKind kind);
/// Kills every run still going, whatever its kind: an exiting client leaves no PowerShell behind.
void endAllPsRuns();

/// The argument list _runPs gives PowerShell for `script`.
QStringList psArguments(const QString &script);

/// The output split at line breaks ("\r?\n"), each piece trimmed, empty pieces dropped.
QStringList psOutputLines(const QString &output);
