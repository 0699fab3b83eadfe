#pragma once
// What leak protection needs from the machine's adapters, as plain functions over a table of
// the system's functions (the tests give a table of their own):
// - the tunnel adapter's LUID, from its name or else from the interface index that the route
//   script prints;
// - the tunnel adapter's resolvers (SetInterfaceDnsSettings where the system has it, netsh by
//   its full path elsewhere) and the flush of the resolver cache;
// - the private prefixes on-link on the other adapters that are up (the plan's LAN rows);
// - a notification when an address is added to or gone from any adapter.
//
// What only a real Windows machine can show: that the adapter the core creates is found by its
// name; that the system takes the resolvers and Windows' resolver then asks only them; that a
// Wi-Fi change is heard and re-plans the LAN.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include "service/leak_plan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace netcfg {

/// DNS_INTERFACE_SETTINGS of netioapi.h (Windows 10 1809 and later), which older mingw-w64
/// headers lack; the layout is Microsoft's published one.
struct DnsInterfaceSettings {
    ULONG Version;
    ULONG64 Flags;
    PWSTR Domain;
    PWSTR NameServer;
    PWSTR SearchList;
    ULONG RegistrationEnabled;
    ULONG RegisterAdapterName;
    ULONG EnableLLMNR;
    ULONG QueryAdapterName;
    PWSTR ProfileNameServer;
};
inline constexpr ULONG kDnsInterfaceSettingsVersion1 = 1; // DNS_INTERFACE_SETTINGS_VERSION1
inline constexpr ULONG64 kDnsSettingNameServer = 0x0002;  // DNS_SETTING_NAMESERVER

struct IpHelperApi {
    NETIO_STATUS(WINAPI *aliasToLuid)(const WCHAR *, NET_LUID *);
    NETIO_STATUS(WINAPI *indexToLuid)(NET_IFINDEX, NET_LUID *);
    NETIO_STATUS(WINAPI *luidToGuid)(const NET_LUID *, GUID *);
    NETIO_STATUS(WINAPI *luidToIndex)(const NET_LUID *, NET_IFINDEX *);
    ULONG(WINAPI *getAdaptersAddresses)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
    NETIO_STATUS(WINAPI *notifyUnicastIpAddressChange)
    (ADDRESS_FAMILY, PUNICAST_IPADDRESS_CHANGE_CALLBACK, PVOID, BOOLEAN, HANDLE *);
    NETIO_STATUS(WINAPI *cancelMibChangeNotify2)(HANDLE);
    /// SetInterfaceDnsSettings of iphlpapi.dll where the system has it, else nullptr.
    DWORD(WINAPI *setInterfaceDnsSettings)(GUID, const DnsInterfaceSettings *);
    /// DnsFlushResolverCache of dnsapi.dll (exported, not in the SDK's headers), or nullptr.
    BOOL(WINAPI *dnsFlushResolverCache)();
    /// Runs a program by its full path and waits for it (at most 10 s, then it is ended): its
    /// exit code, or -1 when it could not be started or did not end in time.
    int (*runProgram)(const std::wstring &path, const std::wstring &arguments);
};

/// The real functions; the two newer ones are looked up in System32's libraries at first use.
const IpHelperApi &systemIpHelperApi();

/// The tunnel adapter's LUID from its name, or else from the interface index the route script
/// printed; nothing when neither finds it.
std::optional<std::uint64_t> adapterLuid(const std::wstring &alias, std::optional<std::uint32_t> index,
                                         const IpHelperApi &api = systemIpHelperApi());

/// Gives the adapter `servers` (IPv4, host order) as its static resolvers. ERROR_SUCCESS or the
/// error of the call that failed.
DWORD setAdapterDns(std::uint64_t luid, const std::vector<std::uint32_t> &servers,
                    const IpHelperApi &api = systemIpHelperApi());

/// Empties the resolver cache, so that no answer learnt outside the tunnel is used again.
bool flushResolverCache(const IpHelperApi &api = systemIpHelperApi());

/// netsh's arguments that set the resolvers of the interface `index`, one run each.
std::vector<std::wstring> netshDnsArguments(NET_IFINDEX index, const std::vector<std::uint32_t> &servers);

struct LanPrefixes {
    std::vector<leak::Ipv4Prefix> v4;
    std::vector<leak::Ipv6Prefix> v6;
};

/// The private prefixes on-link on the adapters of `adapters` that are up, other than loopback
/// and the tunnel (by its LUID, or by its name while it has none).
LanPrefixes lanPrefixesOf(const IP_ADAPTER_ADDRESSES *adapters, std::uint64_t tunnelLuid,
                          const std::wstring &tunnelAlias);
/// The same for the machine's adapters now.
LanPrefixes lanPrefixes(std::uint64_t tunnelLuid, const std::wstring &tunnelAlias,
                        const IpHelperApi &api = systemIpHelperApi());

/// Calls `onChange` when a unicast address is added to, changed on or gone from any adapter.
/// The call comes on a thread of the system's, not the caller's: the service posts it to its
/// own loop. Destroying the watch cancels the notifications; it must never be destroyed from
/// within `onChange`. That the cancel waits for a call already under way is for a real Windows
/// machine to show.
class AddressChangeWatch {
public:
    explicit AddressChangeWatch(std::function<void()> onChange, const IpHelperApi &api = systemIpHelperApi());
    ~AddressChangeWatch();
    AddressChangeWatch(const AddressChangeWatch &) = delete;
    AddressChangeWatch &operator=(const AddressChangeWatch &) = delete;
    /// ERROR_SUCCESS when the system took the registration.
    DWORD status() const { return m_status; }

private:
    static void WINAPI notified(PVOID context, PMIB_UNICASTIPADDRESS_ROW row, MIB_NOTIFICATION_TYPE type);

    std::function<void()> m_onChange;
    NETIO_STATUS(WINAPI *m_cancel)(HANDLE) = nullptr;
    HANDLE m_handle = nullptr;
    DWORD m_status = ERROR_SUCCESS;
};

} // namespace netcfg
