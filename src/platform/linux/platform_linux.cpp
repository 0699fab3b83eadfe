#include "platform/platform.h"

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

namespace platform {
QString emojiFontFamily()
{
    return QStringLiteral("Noto Color Emoji");
}
QString monospaceFontFamily()
{
    return QStringLiteral("DejaVu Sans Mono");
}

void findSessionBusWithoutLaunching()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = "/run/user/" + QByteArray::number(static_cast<qulonglong>(getuid()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
}
} // namespace platform
