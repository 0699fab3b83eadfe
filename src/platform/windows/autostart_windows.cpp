#include "platform/autostart.h"

#include "platform/windows/logon_task_win32.h"

#include <QCoreApplication>
#include <QDir>

namespace platform {
namespace {
/// One task per user: "Zavru VPN (user)".
std::wstring taskName()
{
    const std::wstring user = win32::currentUserId();
    return L"Zavru VPN (" + user.substr(user.find_last_of(L'\\') + 1) + L")";
}
} // namespace

QString startAtLogonText()
{
    return QStringLiteral("Запускать при входе в Windows");
}

bool startsAtLogon()
{
    return win32::logonTaskExists(taskName());
}

bool setStartAtLogon(bool on, QString *error, const QString &program)
{
    win32::TaskResult result;
    if (on) {
        const QString path =
            QDir::toNativeSeparators(program.isEmpty() ? QCoreApplication::applicationFilePath() : program);
        result = win32::registerLogonTask({taskName(), path.toStdWString(), win32::currentUserId()});
    } else {
        result = win32::deleteLogonTask(taskName());
    }
    if (!result.ok && error)
        *error = QString::fromStdString(result.error);
    return result.ok;
}

} // namespace platform
