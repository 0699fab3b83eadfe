/*
 * Locates the core's files beside the running executable; both paths are built on the install
 * directory.
 */
#include "service/core_paths.h"

#include "platform/process_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

const QString &tunnel::_kInstallDir()
{
    // The first call fixes the result for good, so the QCoreApplication must exist by then.
    static const QString dir = [] {
        const QFileInfo exe(QCoreApplication::applicationFilePath());
        // canonicalFilePath() is empty when the file cannot be resolved; the absolute path, with
        // symlinks kept, then stands in.
        const QString resolved = exe.canonicalFilePath().isEmpty() ? exe.absoluteFilePath() : exe.canonicalFilePath();
        return QDir::toNativeSeparators(QFileInfo(resolved).absolutePath());
    }();
    return dir;
}

const QString &kXrayExePath()
{
    static const QString path =
        tunnel::_kInstallDir() + QDir::toNativeSeparators(QStringLiteral("/xray/xray")) + platform::executableSuffix();
    return path;
}

const QString &kXrayConfigPath()
{
    static const QString path = tunnel::_kInstallDir() + QDir::toNativeSeparators(QStringLiteral("/xray/config.json"));
    return path;
}
