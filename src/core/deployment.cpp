/*
 * Fills a Deployment from the build's macros and forms API addresses from it.
 */
#include "core/deployment.h"

Deployment Deployment::fromBuild()
{
    // serverPort is not set here and keeps its default, 8443.
    Deployment d;
    d.serverAddress = QStringLiteral(ZAVRU_SERVER_ADDRESS);
    d.apiPort = ZAVRU_API_PORT;
    d.fallbackClientId = QStringLiteral(ZAVRU_FALLBACK_CLIENT_ID);
    d.serverCertPin = QStringLiteral(ZAVRU_SERVER_CERT_PIN);
    d.botUrl = QStringLiteral(ZAVRU_BOT_URL);
    d.supportEmail = QStringLiteral(ZAVRU_SUPPORT_EMAIL);
    d.supportHandle = QStringLiteral(ZAVRU_SUPPORT_HANDLE);
    d.siteHost = QStringLiteral(ZAVRU_SITE_HOST);
    return d;
}

QString Deployment::apiUrl(const QString &path) const
{
    QString url = QStringLiteral("http://") + serverAddress;
    if (apiPort != 80)
        url += QLatin1Char(':') + QString::number(apiPort);
    // `path` is appended as it is, so it must bring its own leading slash.
    return url + path;
}
