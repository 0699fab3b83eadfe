/*
 * Finds a process's live children by scanning /proc and matching each entry's parent pid and
 * executable.
 */
#include "child_processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QList<qint64> runningChildren(const QString &program, qint64 parent)
{
    QList<qint64> children;
    const QByteArray parentPid = QByteArray::number(parent);
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name in parentheses may itself hold spaces or ')', so fields are split only
        // after the last ')': rest[0] is the state, rest[1] the parent pid.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 2 || rest[1] != parentPid || rest[0] == "Z")
            continue;
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == wanted)
            children << pid.toLongLong();
    }
    return children;
}
