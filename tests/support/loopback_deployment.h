#pragma once

#include "core/deployment.h"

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

/// The same, for a test of the account service only: its API on `apiPort`, the tunnel's server
/// port left at its default (nothing connects there).
inline Deployment loopbackServiceDeployment(int apiPort)
{
    return loopbackDeployment(Deployment{}.serverPort, apiPort);
}
