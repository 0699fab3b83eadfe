#pragma once

#include <QString>

/// Values fixed when the client is built for one deployment of the service. The build takes
/// them from CMake cache variables; tests construct their own (pointing at loopback).
struct Deployment {
    QString serverAddress;    ///< kServerAddress: the service host's IPv4 address
    int apiPort = 80;         ///< port of the HTTP API; 80 gives "http://" + address + path
    int serverPort = 8443;    ///< the tunnel's server port, also the latency probe's target
    QString fallbackClientId; ///< kFallbackClientId
    QString serverCertPin;    ///< kServerCertPin
    QString botUrl;           ///< kBotUrl
    QString supportEmail;     ///< kSupportEmail
    QString supportHandle;    ///< kSupportHandle
    QString siteHost;         ///< kSiteHost

    /// The values compiled into this build.
    static Deployment fromBuild();

    /// "http://" + address (+ ":" + port when it is not 80) + path.
    QString apiUrl(const QString &path) const;
};
