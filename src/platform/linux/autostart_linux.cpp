#include "platform/autostart.h"

#include "platform/own_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>

namespace platform {
namespace {
Q_LOGGING_CATEGORY(lcAutostart, "zavru.autostart")

const QString kEntryName = QStringLiteral("zavru-vpn.desktop");

QString entryFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

std::filesystem::path fsPath(const QString &path)
{
    return {path.toStdU16String()};
}

/// One argument of an Exec key: quoted, with the characters that the desktop entry format
/// reserves escaped inside the quotes and "%" doubled, then written as a string value ("\\"
/// for "\", "\n" for a line break...).
QString execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    QString value;
    for (const QChar c : std::as_const(quoted)) {
        switch (c.unicode()) {
        case u'\\':
            value += QStringLiteral("\\\\");
            break;
        case u'\n':
            value += QStringLiteral("\\n");
            break;
        case u'\r':
            value += QStringLiteral("\\r");
            break;
        case u'\t':
            value += QStringLiteral("\\t");
            break;
        default:
            value += c;
        }
    }
    return u'"' + value + u'"';
}

/// The Exec key's value for `program`. A launcher checks that the program exists before it
/// expands the "%%" escape, so a path holding "%" (or a control character) is not the
/// program itself: the shell starts it, with the path as its argument ("$0").
QString execLine(const QString &program)
{
    const bool plain = std::none_of(program.begin(), program.end(),
                                    [](QChar c) { return c == u'%' || c.category() == QChar::Other_Control; });
    // The argument has the client start hidden in the tray.
    const QString startedAtLogon = QString::fromLatin1(kStartedAtLogon);
    if (plain)
        return execArgument(program) + u' ' + startedAtLogon;
    QStringList arguments{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$1\""), program,
                          startedAtLogon};
    for (QString &argument : arguments)
        argument = execArgument(argument);
    return arguments.join(u' ');
}

QString entryText(const QString &program)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Zavru VPN\nExec=%1\n"
                          "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
        .arg(execLine(program));
}
} // namespace

QString startAtLogonText()
{
    return QStringLiteral("Запускать при входе в систему");
}

bool startsAtLogon()
{
    // Only a real file is the client's entry; a link found there is not.
    const QFileInfo folder(entryFolder());
    const QFileInfo entry(QDir(entryFolder()).filePath(kEntryName));
    return !folder.isSymLink() && folder.isDir() && !entry.isSymLink() && entry.isFile();
}

bool setStartAtLogon(bool on, QString *error, const QString &program)
{
    const QString folderPath = entryFolder();
    const QString path = QDir(folderPath).filePath(kEntryName);
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!on) {
        // Through a link to another folder there is no entry of the client's to remove.
        const bool none = !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
        if (QFileInfo(folderPath).isSymLink() || none || QFile::remove(path))
            return true;
        return fail(QStringLiteral("%1 cannot be removed").arg(path));
    }
    // Written to a new file beside it and renamed over it, at their own names: a link at the
    // folder or at the entry is replaced, never written through.
    OwnFolder folder;
    const OpenOutcome opened = folder.open(fsPath(folderPath));
    if (opened == OpenOutcome::Failed)
        return fail(QString::fromStdString(folder.error()));
    if (opened == OpenOutcome::ReplacedLink)
        qCWarning(lcAutostart).noquote() << "[autostart]" << folderPath << "was a link; a folder took its place";
    if (QFileInfo(path).isSymLink())
        qCWarning(lcAutostart).noquote() << "[autostart]" << path << "was a link; a file takes its place";
    const std::filesystem::path temporary = fsPath(kEntryName + QStringLiteral(".new"));
    OwnFile file;
    if (folder.openFile(temporary, true, file) == OpenOutcome::Failed)
        return fail(QString::fromStdString(folder.error()));
    const QByteArray text = entryText(program.isEmpty() ? QCoreApplication::applicationFilePath() : program).toUtf8();
    const bool written = file.write(text.constData(), static_cast<std::size_t>(text.size()));
    file.close();
    if (!written || !folder.rename(temporary, fsPath(kEntryName))) {
        folder.remove(temporary);
        return fail(QStringLiteral("%1 cannot be written").arg(path));
    }
    return true;
}

} // namespace platform
