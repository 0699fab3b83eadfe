#include "platform/instance_place.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
/// The user's private folder, checked; the problem's text when there is none.
QString privateFolder(QString &problem)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is treated like an unset one. The user id keeps users apart in
    // the shared temporary folder: user 1000 gets "zavru-vpn-1000".
    const QString folder = !runtime.isEmpty() && QDir::isAbsolutePath(runtime)
                               ? QDir(runtime).filePath(QStringLiteral("zavru-vpn"))
                               : QDir(QDir::tempPath()).filePath(QStringLiteral("zavru-vpn-%1").arg(::geteuid()));
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700); // an existing one is checked below
    // lstat() does not follow a link, so a link to a folder fails the S_ISDIR test. Mode 0750 is
    // refused, since 0750 & 077 leaves 050; 0700 leaves 0.
    struct stat entry {};
    if (::lstat(native.constData(), &entry) != 0)
        problem = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISDIR(entry.st_mode))
        problem = QStringLiteral("not a folder");
    else if (entry.st_uid != ::geteuid())
        problem = QStringLiteral("owned by another user");
    else if ((entry.st_mode & 077) != 0)
        problem = QStringLiteral("open to other users");
    if (!problem.isEmpty())
        problem = folder + QStringLiteral(": ") + problem;
    return folder;
}
} // namespace

InstancePlace instancePlace()
{
    QString problem;
    const QDir dir(privateFolder(problem));
    if (!problem.isEmpty())
        return {{}, {}, problem};
    return {dir.filePath(QStringLiteral("instance.lock")), dir.filePath(QStringLiteral("instance")), {}};
}

QString serviceSocketName()
{
    QString problem;
    const QDir dir(privateFolder(problem));
    return problem.isEmpty() ? dir.filePath(QStringLiteral("service")) : QString();
}

std::optional<QString> foreignInstanceServer(qintptr)
{
    return std::nullopt;
}

std::optional<int> quitBeforeQt(int, char **)
{
    return std::nullopt;
}

void *holdPeerProcess(qintptr)
{
    return nullptr;
}

// Nothing to wait for or end: holdPeerProcess() gives only nullptr here.
void endPeerProcess(void *, int) {}

void releasePeerProcess(void *) {}

} // namespace platform
