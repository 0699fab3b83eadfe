#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

/// The pids of `parent`'s children (this process's by default) that still run `program`;
/// zombies are left out.
QList<qint64> runningChildren(const QString &program, qint64 parent = QCoreApplication::applicationPid());
