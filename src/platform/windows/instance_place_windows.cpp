#include "platform/instance_place.h"

#include "platform/windows/user_sid_win32.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

InstancePlace instancePlace()
{
    // Pipe names are shared by every user of the machine: the SID makes this one the user's.
    const QString sid = QString::fromStdWString(win32::currentUserSid());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (sid.isEmpty() || folder.isEmpty() || !QDir().mkpath(folder))
        return {{}, {}, QStringLiteral("the user's SID or local data folder is not known")};
    return {QDir(folder).filePath(QStringLiteral("instance.lock")), QStringLiteral("zavru-vpn-") + sid, {}};
}

QString serviceSocketName()
{
    return QStringLiteral("ZavruVPN.service");
}

} // namespace platform
