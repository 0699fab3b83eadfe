#pragma once
// What leak protection asks of the machine's adapters, beside the filters themselves: the tunnel
// adapter's LUID, its resolvers and the resolver cache, the LAN prefixes of the other adapters
// and a watch on their addresses. On Windows these are the IP Helper API's (net_adapters.h); the
// Linux stand-in has no tunnel adapter of its own to find and changes nothing on the machine.
#include "service/leak_plan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace leak_machine {

/// Whether a tunnel whose adapter is not found fails its start: where the filters are real, a
/// tunnel without its own rows would be blocked whole while the window shows it as up.
extern const bool kAdapterRequired;

/// The tunnel adapter's LUID from its name, or else from the interface index the route script
/// printed. The Linux stand-in takes the index itself as the LUID, so that the plan it records
/// has the tunnel's rows.
std::optional<std::uint64_t> tunnelLuid(std::optional<std::uint32_t> index);

/// Gives the tunnel adapter `servers` (IPv4, host order) as its resolvers, then flushes the
/// resolver cache; the system's error text when the resolvers were refused.
std::optional<std::string> setTunnelDns(std::uint64_t luid, const std::vector<std::uint32_t> &servers);

/// The private prefixes on-link on the machine's other adapters that are up.
void lanPrefixes(std::optional<std::uint64_t> tunnelLuid, std::vector<leak::Ipv4Prefix> &v4,
                 std::vector<leak::Ipv6Prefix> &v6);

/// Calls its function when an address is added to or gone from an adapter, on a thread of the
/// system's; destroying it ends the calls.
class AddressWatch {
public:
    virtual ~AddressWatch() = default;
};
/// Nothing where the system gives no such notification (the Linux stand-in).
std::unique_ptr<AddressWatch> watchAddresses(std::function<void()> onChange);

} // namespace leak_machine
