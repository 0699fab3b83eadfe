#include "platform/service_stand_in.h"

#include "platform/process_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>

namespace platform {
QString serviceStandInProgram()
{
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("zavru-vpn-service") + executableSuffix());
}

bool startServiceStandIn(const QString &socketName, const Deployment &deployment)
{
    // Each option and its value are separate elements, so a value with spaces needs no quoting.
    const QStringList arguments{
        QStringLiteral("--socket"),         socketName,
        QStringLiteral("--server-address"), deployment.serverAddress,
        QStringLiteral("--server-port"),    QString::number(deployment.serverPort),
        QStringLiteral("--fallback-id"),    deployment.fallbackClientId,
        QStringLiteral("--cert-pin"),       deployment.serverCertPin,
    };
    // True says that the process started, not that it already listens.
    return QProcess::startDetached(serviceStandInProgram(), arguments);
}
} // namespace platform
