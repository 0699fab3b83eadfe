// The development stand-in: started by its window from beside its executable, with the window's
// rights; it ends when its window's session has ended, after the clean-up.
#include "service/service_host.h"

#include "platform/platform.h"
#include "service/tunnel_service.h"

#include <QCoreApplication>
#include <qcorotask.h>

namespace service_host {

Settings settings(const QStringList &arguments)
{
    Settings result;
    result.endWithWindow = true;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments[i];
        if (i + 1 >= arguments.size()) {
            result.valid = false;
            break;
        }
        const QString value = arguments[++i];
        if (name == QLatin1String("--socket"))
            result.socketName = value;
        else if (name == QLatin1String("--server-address"))
            result.deployment.serverAddress = value;
        else if (name == QLatin1String("--server-port"))
            result.deployment.serverPort = value.toInt();
        else if (name == QLatin1String("--fallback-id"))
            result.deployment.fallbackClientId = value;
        else if (name == QLatin1String("--cert-pin"))
            result.deployment.serverCertPin = value;
        else
            result.valid = false;
    }
    return result;
}

int run(QCoreApplication &app, TunnelService &tunnel)
{
    Q_UNUSED(app)
    platform::quitOnTerminationRequests();
    const int code = QCoreApplication::exec();
    tunnel.endSession(); // the process waits for it before it ends
    return code;
}

} // namespace service_host
