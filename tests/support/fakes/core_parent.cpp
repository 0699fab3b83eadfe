// Starts a program (argv[1], with the remaining arguments) tied to this process the way the
// client ties its core, prints the child's pid and waits to be killed.
#include "platform/process_platform.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(2);
    if (QCoreApplication::arguments().size() < 2)
        return 2;
    QProcess child;
    platform::bindChildBeforeStart(child);
    child.start(QCoreApplication::arguments().at(1), arguments);
    if (!child.waitForStarted())
        return 3;
    platform::bindChildAfterStart(child);
    std::printf("%lld\n", child.processId());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
