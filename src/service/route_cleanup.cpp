#include "service/route_cleanup.h"

#include <QStringList>

namespace {
const QString kSeparator = QStringLiteral("; ");
} // namespace

QString routeCleanupScript(const RecordedRoutes &routes)
{
    QStringList commands;
    if (routes.tunIfIndex) {
        commands << QStringLiteral("route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF ") + *routes.tunIfIndex
                 << QStringLiteral("route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF ") + *routes.tunIfIndex;
    }
    if (routes.bypassRouteHost)
        commands << QStringLiteral("route delete ") + *routes.bypassRouteHost;
    return commands.join(kSeparator);
}
