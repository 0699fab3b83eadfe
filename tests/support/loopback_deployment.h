#pragma once

#include "deployment.h"

/// A deployment that reaches nothing but this machine: the server (and the latency target) at
/// 127.0.0.1:`serverPort`, the API on `apiPort`, placeholder client id and certificate pin.
inline Deployment loopbackDeployment(int serverPort, int apiPort = 80)
{
    Deployment deployment;
    deployment.serverAddress = QStringLiteral("127.0.0.1");
    deployment.apiPort = apiPort;
    deployment.serverPort = serverPort;
    deployment.fallbackClientId = QStringLiteral("00000000-0000-4000-8000-000000000000");
    deployment.serverCertPin = QString(64, QLatin1Char('a'));
    return deployment;
}
