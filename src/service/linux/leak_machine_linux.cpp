// The Linux stand-in has no tunnel adapter and no packet filter: it finds no LAN, watches no
// address and gives no adapter a resolver. The route script's index stands for the LUID.
#include "service/leak_machine.h"

namespace leak_machine {

const bool kAdapterRequired = false;

std::optional<std::uint64_t> tunnelLuid(std::optional<std::uint32_t> index)
{
    return index ? std::optional<std::uint64_t>(*index) : std::nullopt;
}

std::optional<std::string> setTunnelDns(std::uint64_t, const std::vector<std::uint32_t> &)
{
    return std::nullopt;
}

void lanPrefixes(std::optional<std::uint64_t>, std::vector<leak::Ipv4Prefix> &v4, std::vector<leak::Ipv6Prefix> &v6)
{
    v4.clear();
    v6.clear();
}

std::unique_ptr<AddressWatch> watchAddresses(std::function<void()>)
{
    return nullptr;
}

} // namespace leak_machine
