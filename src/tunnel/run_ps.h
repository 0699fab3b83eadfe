#pragma once

#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <optional>

/// Runs "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command <script>" to completion and
/// gives its standard output decoded with the system's code page; nothing (and a
/// "[route] PowerShell error: " line in the log) when PowerShell cannot be run.
QCoro::Task<std::optional<QString>> _runPs(QString script);

/// The argument list _runPs gives PowerShell for `script`.
QStringList psArguments(const QString &script);

/// The output split at line breaks ("\r?\n"), each piece trimmed, empty pieces dropped.
QStringList psOutputLines(const QString &output);
