#include "platform/platform.h"

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

void limitHeapArenas()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseFreeHeapPages()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
} // namespace platform
