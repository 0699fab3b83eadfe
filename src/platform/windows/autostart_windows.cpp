#include "platform/autostart.h"

#include "platform/windows/registry_win32.h"

#include <QCoreApplication>
#include <QDir>

namespace platform {
namespace {
/// The value's name under the user's Run key.
constexpr wchar_t kRunValue[] = L"Zavru VPN";
} // namespace

QString startAtLogonText()
{
    return QStringLiteral("Запускать при входе в Windows");
}

bool startsAtLogon()
{
    const win32::RegistryText entry = win32::readCurrentUserText(win32::kUserRunKey, kRunValue);
    return entry.ok && entry.value != L"unknown";
}

bool setStartAtLogon(bool on, QString *error, const QString &program)
{
    std::string problem;
    bool ok = false;
    if (on) {
        // Quoted: the path has spaces ("Program Files"), and Windows splits the value at them.
        const QString path =
            QDir::toNativeSeparators(program.isEmpty() ? QCoreApplication::applicationFilePath() : program);
        // The argument has the client start hidden in the tray.
        const std::wstring value = L"\"" + path.toStdWString() + L"\" " + QString::fromLatin1(kStartedAtLogon).toStdWString();
        ok = win32::writeCurrentUserText(win32::kUserRunKey, kRunValue, value, &problem);
    } else {
        ok = win32::deleteCurrentUserValue(win32::kUserRunKey, kRunValue, &problem);
    }
    if (!ok && error)
        *error = QString::fromStdString(problem);
    return ok;
}

} // namespace platform
