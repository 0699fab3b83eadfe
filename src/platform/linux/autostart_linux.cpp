#include "platform/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {
namespace {
QString entryPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart/zavru-vpn.desktop"));
}

/// The program as one argument of an Exec key: quoted, with the characters that the desktop
/// entry format reserves escaped inside the quotes, then as a string value ("\\" for "\").
QString execArgument(const QString &program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}
} // namespace

QString startAtLogonText()
{
    return QStringLiteral("Запускать при входе в систему");
}

bool startsAtLogon()
{
    return QFile::exists(entryPath());
}

bool setStartAtLogon(bool on, QString *error)
{
    const QString path = entryPath();
    if (!on) {
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("%1 cannot be removed").arg(path);
        return false;
    }
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Zavru VPN\nExec=%1\n"
                                             "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
                                  .arg(execArgument(QCoreApplication::applicationFilePath()));
        file.write(entry.toUtf8());
        if (file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace platform
