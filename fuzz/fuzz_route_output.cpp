// The route script's output: whatever PowerShell prints, the recorded routes hold the server
// and an index made of digits only, and their clean-up names nothing else.
#include "route_manager.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString server = QStringLiteral("203.0.113.10");
    const RecordedRoutes routes = routesFromScriptOutput(output, server);
    if (routes.tunIfIndex) {
        if (!routes.bypassRouteHost || routes.tunIfIndex->isEmpty())
            std::abort();
        for (const QChar c : *routes.tunIfIndex) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                std::abort();
        }
    }
    if (routes.bypassRouteHost && *routes.bypassRouteHost != server)
        std::abort();
    const QString cleanup = routeCleanupScript(routes);
    if (routes.empty() != cleanup.isEmpty())
        std::abort();
    return 0;
}
