#include "service/run_ps.h"

#include "core/lifetime.h"
#include "core/pending_cleanups.h"
#include "platform/process_platform.h"
#include "service/core_process.h"
#include "channel/tunnel_log.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>

#include <list>

namespace {

/// A run that is still going.
struct LiveRun {
    QProcess *process;
    PsKind kind;
    bool cutShort = false;
};

std::list<LiveRun> &liveRuns()
{
    static std::list<LiveRun> runs;
    return runs;
}

void cutShort(LiveRun &run)
{
    if (run.process->state() == QProcess::NotRunning)
        return;
    run.cutShort = true;
    run.process->kill(); // its exit is reaped by the run's own wait
}
} // namespace

QStringList psArguments(const QString &script)
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
            QStringLiteral("-Command"), script};
}

QCoro::Task<PsRun> runPowerShell(QString script, PsKind kind, std::chrono::milliseconds limit)
{
    PsRun run;
    // Until the process has been reaped: an exiting process lets a run that was cut short end
    // (its frame waits for the exit, which only the event loop reports).
    PendingCleanups::Token busy;
    // Owned by this frame: the run outlives whatever asked for it.
    FrameOwned<QProcess> owned(new QProcess);
    QProcess &process = *owned;
    platform::bindChildBeforeStart(process);
    process.setProcessEnvironment(platform::powerShellEnvironment()); // Windows: PATH of the system folders only
    const auto live = liveRuns().insert(liveRuns().end(), LiveRun{&process, kind});
    const auto forget = qScopeGuard([live] { liveRuns().erase(live); });

    // No input: PowerShell gets its script as an argument and must not wait on standard input.
    run.started = co_await startProcess(owned.get(), platform::powerShellProgram(), psArguments(script));
    if (!run.started) {
        qCDebug(lcTunnel).noquote() << QStringLiteral("[route] PowerShell error: ") + process.errorString();
        co_return run;
    }
    platform::bindChildAfterStart(process);

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &process, [live] { cutShort(*live); });
    deadline.start(limit);
    co_await processExited(&process);
    run.cutShort = live->cutShort;
    if (run.cutShort)
        qCDebug(lcTunnel).noquote() << QStringLiteral("[route] PowerShell run ended before it finished");
    QStringDecoder decoder(QStringDecoder::System);
    run.output = decoder(process.readAllStandardOutput());
    co_return run;
}

QCoro::Task<std::optional<QString>> tunnel::_runPs(QString script, PsKind kind, std::chrono::milliseconds limit)
{
    const PsRun run = co_await runPowerShell(std::move(script), kind, limit);
    co_return run.completedOutput();
}

void endPsRuns(PsKind kind)
{
    for (LiveRun &run : liveRuns()) {
        if (run.kind == kind)
            cutShort(run);
    }
}

void endAllPsRuns()
{
    for (LiveRun &run : liveRuns())
        cutShort(run);
}
