#include "platform/service_platform.h"

#include <QFile>

namespace platform {
void restrictToAdministrators(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}
} // namespace platform
