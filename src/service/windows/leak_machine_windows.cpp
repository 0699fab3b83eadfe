// The tunnel adapter and the other adapters through the IP Helper API (net_adapters.h).
#include "service/leak_machine.h"

#include "service/tun_adapter.h"
#include "service/windows/net_adapters.h"
#include "service/windows/wfp_engine.h"

namespace leak_machine {
namespace {
std::wstring tunnelAlias()
{
    const std::string name = tunnel::kTunAdapterName;
    return std::wstring(name.begin(), name.end()); // ASCII
}

class SystemAddressWatch : public AddressWatch {
public:
    explicit SystemAddressWatch(std::function<void()> onChange) : m_watch(std::move(onChange)) {}
    DWORD status() const { return m_watch.status(); }

private:
    netcfg::AddressChangeWatch m_watch;
};
} // namespace

const bool kAdapterRequired = true;

std::optional<std::uint64_t> tunnelLuid(std::optional<std::uint32_t> index)
{
    return netcfg::adapterLuid(tunnelAlias(), index);
}

std::optional<std::string> setTunnelDns(std::uint64_t luid, const std::vector<std::uint32_t> &servers)
{
    const DWORD status = netcfg::setAdapterDns(luid, servers);
    // The cache goes also when the resolvers were refused: an answer learnt outside the tunnel
    // is never used again.
    netcfg::flushResolverCache();
    if (status != ERROR_SUCCESS)
        return wfp::errorText(status);
    return std::nullopt;
}

void lanPrefixes(std::optional<std::uint64_t> tunnelLuid, std::vector<leak::Ipv4Prefix> &v4,
                 std::vector<leak::Ipv6Prefix> &v6)
{
    netcfg::LanPrefixes lan = netcfg::lanPrefixes(tunnelLuid.value_or(0), tunnelAlias());
    v4 = std::move(lan.v4);
    v6 = std::move(lan.v6);
}

std::unique_ptr<AddressWatch> watchAddresses(std::function<void()> onChange)
{
    auto watch = std::make_unique<SystemAddressWatch>(std::move(onChange));
    if (watch->status() != ERROR_SUCCESS)
        return nullptr;
    return watch;
}

} // namespace leak_machine
