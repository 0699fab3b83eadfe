#include "run_ps.h"

#include "core_process.h"
#include "tunnel_log.h"

#include <QProcess>
#include <QStringDecoder>
#include <qcoroprocess.h>

namespace {
const QString kPowerShell = QStringLiteral("powershell.exe");
constexpr std::chrono::milliseconds kNoTimeout{-1};
} // namespace

QStringList psArguments(const QString &script)
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
            QStringLiteral("-Command"), script};
}

QCoro::Task<std::optional<QString>> _runPs(QString script)
{
    // Owned by this frame: the run outlives whatever asked for it.
    FrameOwned<QProcess> owned(new QProcess);
    QProcess &process = *owned;
    // No input: PowerShell gets its script as an argument and must not wait on standard input.
    const bool started = co_await startProcess(owned.get(), kPowerShell, psArguments(script));
    if (!started) {
        qCDebug(lcTunnel).noquote() << QStringLiteral("[route] PowerShell error: ") + process.errorString();
        co_return std::nullopt;
    }
    co_await qCoro(process).waitForFinished(kNoTimeout);
    QStringDecoder decoder(QStringDecoder::System);
    co_return QString(decoder(process.readAllStandardOutput()));
}
