#pragma once

#include <QString>

/// The core's configuration document, compact JSON with its members in a fixed order: one TUN
/// inbound (tunnel::kTunAdapterName) and the VLESS-over-TLS outbound to the server, then "direct" and "block".
/// `clientId` is written unchanged (escaped as JSON needs).
QString xrayConfigDocument(const QString &serverAddress, int serverPort, const QString &clientId,
                           const QString &serverCertPin);
