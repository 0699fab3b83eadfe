// Starts a program (argv[1], with the remaining arguments) tied to this process the way the
// client ties its core, prints the child's pid and waits to be killed. With "--powershell
// <script>" it runs the script through the client's own PowerShell runner instead, with a
// limit that never comes.
#include "platform/process_platform.h"
#include "service/run_ps.h"

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2)
        return 2;
    if (args.at(1) == QLatin1String("--powershell")) {
        const auto run = runPowerShell(args.value(2), PsKind::Route, std::chrono::hours(1));
        return QCoreApplication::exec();
    }
    QProcess child;
    platform::bindChildBeforeStart(child);
    child.start(args.at(1), args.mid(2));
    if (!child.waitForStarted())
        return 3;
    platform::bindChildAfterStart(child);
    std::printf("%lld\n", child.processId());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
