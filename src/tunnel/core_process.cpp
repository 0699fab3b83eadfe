/*
 * Ties a core's QProcess to the log, to a one-time exit callback and to a kill that can be
 * awaited. The exit hook deletes the process object, so terminateAndReap takes a QPointer and
 * copes with one already gone. Output and exit handling both run from the process's own signals.
 */
#include "core_process.h"

#include "pending_cleanups.h"
#include "tunnel_log.h"

#include <QStringDecoder>
#include <qcorosignal.h>

#include <memory>

void attachCoreOutputLog(QProcess &process)
{
    // One decoder per stream keeps a character that is split between two chunks whole.
    auto logChunks = [&process](QProcess::ProcessChannel channel, QString tag) {
        auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::System);
        return [&process, channel, tag, decoder] {
            const QByteArray bytes = channel == QProcess::StandardOutput ? process.readAllStandardOutput()
                                                                         : process.readAllStandardError();
            const QString chunk = (*decoder)(bytes);
            // A chunk that holds only the first bytes of a character decodes to nothing yet.
            if (!chunk.isEmpty())
                qCDebug(lcTunnel).noquote() << tag + chunk;
        };
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     logChunks(QProcess::StandardOutput, QStringLiteral("[xray] ")));
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     logChunks(QProcess::StandardError, QStringLiteral("[xray-err] ")));
}

void attachCoreExitHook(QProcess &process, std::function<void()> onExit)
{
    // Shared by every copy of the lambda below, so emptying it once silences them all.
    auto once = std::make_shared<std::function<void()>>(std::move(onExit));
    auto exited = [once, proc = &process] {
        if (!*once)
            return;
        // Emptied before the call, so a signal arriving while the hook runs finds nothing to
        // repeat.
        const auto hook = std::exchange(*once, nullptr);
        hook();
        proc->deleteLater();
    };
    QObject::connect(&process, &QProcess::finished, &process, exited);
    QObject::connect(&process, &QProcess::errorOccurred, &process, [exited](QProcess::ProcessError error) {
        // A crash emits both signals; other errors, such as a failed write, may leave the process
        // running.
        if (error == QProcess::Crashed)
            exited();
    });
    // The exit may have been reported before the hook was attached.
    if (process.state() == QProcess::NotRunning)
        exited();
}

QCoro::Task<> terminateAndReap(QPointer<QProcess> process)
{
    PendingCleanups::Token busy;
    // A process that has already ended emits no further finished, and the wait below would never
    // resume.
    if (!process || process->state() == QProcess::NotRunning)
        co_return;
    process->kill();
    // The exit hook deletes the object only after `finished` has been delivered.
    co_await qCoro(process.data(), &QProcess::finished);
}
