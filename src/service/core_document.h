#pragma once

#include "core/deployment.h"

#include <QString>

/// The core's configuration document, compact JSON with its members in a fixed order: one TUN
/// inbound (tunnel::kTunAdapterName) and the VLESS-over-TLS outbound to the server, then "direct" and "block".
/// `clientId` is written unchanged (escaped as JSON needs).
QString coreConfigDocument(const QString &serverAddress, int serverPort, const QString &clientId,
                           const QString &serverCertPin);

namespace tunnel {
/// The document the service writes for a start with `clientId`: the deployment's fallback id
/// stands in for an empty one.
QString _buildConfig(const Deployment &deployment, const QString &clientId);
} // namespace tunnel
