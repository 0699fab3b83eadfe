/*
 * Builds the core's JSON configuration from the deployment's server data and a client id.
 * _buildConfig picks the id and hands over to coreConfigDocument, which fills the inner objects
 * first, moves each into its parent and ends with one compact string. ordered_json keeps members
 * in the order they are inserted, so the order of the statements is the order of the text.
 */
#include "service/core_document.h"

#include "service/tun_adapter.h"

#include <nlohmann/json.hpp>

QString coreConfigDocument(const QString &serverAddress, int serverPort, const QString &clientId,
                           const QString &serverCertPin)
{
    using nlohmann::ordered_json;
    const auto text = [](const QString &value) { return value.toStdString(); };

    // An object is moved into its parent once it is complete, so a new member must be set before
    // that move; afterwards the local no longer holds the data.
    ordered_json tunSettings;
    tunSettings["name"] = tunnel::kTunAdapterName;
    tunSettings["mtu"] = 1500;
    tunSettings["gateway"] = ordered_json::array({"10.0.0.1/24"});
    tunSettings["autoSystemRoutingTable"] = ordered_json::array({"0.0.0.0/0"});
    tunSettings["autoOutboundsInterface"] = "auto";

    ordered_json inbound;
    inbound["tag"] = "tun-in";
    inbound["protocol"] = "tun";
    inbound["settings"] = std::move(tunSettings);

    ordered_json user;
    user["id"] = text(clientId);
    user["encryption"] = "none";
    user["flow"] = "";

    ordered_json server;
    server["address"] = text(serverAddress);
    server["port"] = serverPort;
    server["users"] = ordered_json::array({std::move(user)});

    ordered_json tls;
    tls["serverName"] = "";
    tls["fingerprint"] = "chrome";
    tls["pinnedPeerCertSha256"] = text(serverCertPin);

    ordered_json stream;
    stream["network"] = "tcp";
    stream["security"] = "tls";
    stream["tlsSettings"] = std::move(tls);

    ordered_json proxy;
    proxy["tag"] = "proxy";
    proxy["protocol"] = "vless";
    proxy["settings"]["vnext"] = ordered_json::array({std::move(server)});
    proxy["streamSettings"] = std::move(stream);

    ordered_json direct;
    direct["tag"] = "direct";
    direct["protocol"] = "freedom";
    ordered_json block;
    block["tag"] = "block";
    block["protocol"] = "blackhole";

    ordered_json document;
    document["log"]["loglevel"] = "debug";
    document["dns"]["servers"] = ordered_json::array({"1.1.1.1", "8.8.8.8"});
    document["inbounds"] = ordered_json::array({std::move(inbound)});
    // The order matters: Xray sends traffic that no routing rule claims to the first outbound, and
    // this document has no routing section, so "proxy" must stay first.
    document["outbounds"] = ordered_json::array({std::move(proxy), std::move(direct), std::move(block)});

    // QString::toStdString always gives valid UTF-8, so replacing invalid bytes never happens;
    // it only keeps dump() from throwing.
    return QString::fromStdString(document.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

namespace tunnel {
QString _buildConfig(const Deployment &deployment, const QString &clientId)
{
    // Only an empty id is replaced; one made of spaces, say, is written as it stands.
    const QString id = clientId.isEmpty() ? deployment.fallbackClientId : clientId;
    return coreConfigDocument(deployment.serverAddress, deployment.serverPort, id, deployment.serverCertPin);
}
} // namespace tunnel
