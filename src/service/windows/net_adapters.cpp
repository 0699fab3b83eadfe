/*
 * Finds the tunnel adapter, gives it its resolvers, and reads which private networks the other
 * adapters are on. The LUID from adapterLuid is what setAdapterDns acts on and what lanPrefixes
 * leaves out of its result. System calls whose outcome a test may want to choose go through an
 * IpHelperApi table; its two looked-up entries may be null, and a null one selects the netsh path
 * or skips the cache flush. AddressChangeWatch stands apart: it holds one registration from
 * constructor to destructor and only signals that something changed.
 */
#include "service/windows/net_adapters.h"

#include <array>
#include <cstring>

namespace netcfg {
namespace {

// netsh runs only on systems older than Windows 10 1809, while the service waits for it.
constexpr DWORD kProgramWaitMs = 10000;

// GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too small, so
// both bounds must hold before the text is used.
std::wstring systemFolder()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring(L"C:\\Windows\\System32");
}

// The library is looked for in System32 alone, and it is never freed, so the returned pointer
// stays valid for the life of the process.
FARPROC systemExport(const wchar_t *library, const char *name)
{
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? GetProcAddress(module, name) : nullptr;
}

// Copies the pointer's bytes because the function types are unrelated; a null export stays null,
// which callers test for.
template <typename T> T exportAs(FARPROC p)
{
    T result;
    static_assert(sizeof result == sizeof p);
    std::memcpy(&result, &p, sizeof p);
    return result;
}

/// The environment a system tool runs with: the system's folders only on its PATH.
std::wstring toolEnvironment()
{
    wchar_t windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring root = length > 0 && length < MAX_PATH ? std::wstring(windows, length) : L"C:\\Windows";
    const std::wstring system = systemFolder();
    std::wstring block;
    for (const std::wstring &entry :
         {L"SystemRoot=" + root, L"windir=" + root, L"PATH=" + system + L";" + root + L";" + system + L"\\Wbem"}) {
        block += entry;
        block.push_back(L'\0');
    }
    // Each entry already ends with a null; this extra one ends the whole block, as CreateProcessW
    // requires.
    block.push_back(L'\0');
    return block;
}

int runProgramReal(const std::wstring &path, const std::wstring &arguments)
{
    // The path is quoted so that spaces in it do not split the first argument. CreateProcessW may
    // write into this buffer, so it must be a modifiable string.
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    std::wstring environment = toolEnvironment();
    const std::wstring folder = systemFolder();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), folder.c_str(), &startup,
                        &info))
        return -1;
    CloseHandle(info.hThread);
    int result = -1;
    if (WaitForSingleObject(info.hProcess, kProgramWaitMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(info.hProcess, &code))
            result = static_cast<int>(code);
    } else {
        // The result stays -1 here: the exit code 1 given to the ended process is not what the
        // caller sees.
        TerminateProcess(info.hProcess, 1);
    }
    CloseHandle(info.hProcess);
    return result;
}

std::wstring formatIpv4(std::uint32_t address)
{
    const std::string text = leak::formatIpv4(address);
    return std::wstring(text.begin(), text.end());
}

} // namespace

const IpHelperApi &systemIpHelperApi()
{
    // The last two system functions are looked up at run time, because a static import that the
    // system lacks would keep the program from loading.
    static const IpHelperApi api{
        ConvertInterfaceAliasToLuid,
        ConvertInterfaceIndexToLuid,
        ConvertInterfaceLuidToGuid,
        ConvertInterfaceLuidToIndex,
        GetAdaptersAddresses,
        NotifyUnicastIpAddressChange,
        CancelMibChangeNotify2,
        exportAs<DWORD(WINAPI *)(GUID, const DnsInterfaceSettings *)>(
            systemExport(L"iphlpapi.dll", "SetInterfaceDnsSettings")),
        exportAs<BOOL(WINAPI *)()>(systemExport(L"dnsapi.dll", "DnsFlushResolverCache")),
        runProgramReal,
    };
    return api;
}

std::optional<std::uint64_t> adapterLuid(const std::wstring &alias, std::optional<std::uint32_t> index,
                                         const IpHelperApi &api)
{
    NET_LUID luid{};
    if (api.aliasToLuid(alias.c_str(), &luid) == NO_ERROR)
        return luid.Value;
    if (index && api.indexToLuid(*index, &luid) == NO_ERROR)
        return luid.Value;
    return std::nullopt;
}

std::vector<std::wstring> netshDnsArguments(NET_IFINDEX index, const std::vector<std::uint32_t> &servers)
{
    std::vector<std::wstring> runs;
    const std::wstring name = L"name=" + std::to_wstring(index);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i == 0)
            runs.push_back(L"interface ipv4 set dnsservers " + name + L" source=static address=" +
                           formatIpv4(servers[i]) + L" register=none validate=no");
        else
            runs.push_back(L"interface ipv4 add dnsservers " + name + L" address=" + formatIpv4(servers[i]) +
                           L" index=" + std::to_wstring(i + 1) + L" validate=no");
    }
    return runs;
}

DWORD setAdapterDns(std::uint64_t luidValue, const std::vector<std::uint32_t> &servers, const IpHelperApi &api)
{
    NET_LUID luid{};
    luid.Value = luidValue;
    if (api.setInterfaceDnsSettings) {
        GUID guid{};
        if (const NETIO_STATUS error = api.luidToGuid(&luid, &guid); error != NO_ERROR)
            return error;
        std::wstring list;
        for (const std::uint32_t server : servers)
            list += (list.empty() ? L"" : L",") + formatIpv4(server);
        DnsInterfaceSettings settings{};
        settings.Version = kDnsInterfaceSettingsVersion1;
        // Flags names the fields to apply, so the zeroed rest of the structure leaves the
        // adapter's other DNS settings alone.
        settings.Flags = kDnsSettingNameServer;
        settings.NameServer = list.data();
        return api.setInterfaceDnsSettings(guid, &settings);
    }
    // Before Windows 10 1809: netsh, by its full path.
    NET_IFINDEX index = 0;
    if (const NETIO_STATUS error = api.luidToIndex(&luid, &index); error != NO_ERROR)
        return error;
    const std::wstring netsh = systemFolder() + L"\\netsh.exe";
    // Order matters, since "set" must precede "add". The first failure stops the loop, and
    // resolvers set by earlier runs remain.
    for (const std::wstring &arguments : netshDnsArguments(index, servers))
        if (api.runProgram(netsh, arguments) != 0)
            return ERROR_GEN_FAILURE;
    return ERROR_SUCCESS;
}

bool flushResolverCache(const IpHelperApi &api)
{
    return api.dnsFlushResolverCache && api.dnsFlushResolverCache();
}

LanPrefixes lanPrefixesOf(const IP_ADAPTER_ADDRESSES *adapters, std::uint64_t tunnelLuid,
                          const std::wstring &tunnelAlias)
{
    LanPrefixes result;
    for (const IP_ADAPTER_ADDRESSES *a = adapters; a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        // A LUID of 0 means unknown and must not match. The name is compared even when the LUID is
        // known.
        if ((tunnelLuid != 0 && a->Luid.Value == tunnelLuid) || (a->FriendlyName && tunnelAlias == a->FriendlyName))
            continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr *address = u->Address.lpSockaddr;
            if (!address)
                continue;
            if (address->sa_family == AF_INET) {
                sockaddr_in v4;
                std::memcpy(&v4, address, sizeof v4);
                if (const auto prefix = leak::lanPrefix(ntohl(v4.sin_addr.s_addr), u->OnLinkPrefixLength))
                    result.v4.push_back(*prefix);
            } else if (address->sa_family == AF_INET6) {
                sockaddr_in6 v6;
                std::memcpy(&v6, address, sizeof v6);
                leak::Ipv6Address bytes{};
                std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
                if (const auto prefix = leak::lanPrefix(bytes, u->OnLinkPrefixLength))
                    result.v6.push_back(*prefix);
            }
        }
    }
    return result;
}

LanPrefixes lanPrefixes(std::uint64_t tunnelLuid, const std::wstring &tunnelAlias, const IpHelperApi &api)
{
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<std::uint64_t> buffer; // 8-byte aligned, as the list's structures need
    // On overflow the call writes the needed size into `size`, and the next attempt allocates that
    // much. Adapters can appear between two calls, hence several attempts.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The extra element covers the remainder of the division: 20001 bytes give 2501 elements,
        // or 20008 bytes.
        buffer.assign(size / sizeof(std::uint64_t) + 1, 0);
        auto *list = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
        const ULONG error = api.getAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, list, &size);
        if (error == ERROR_SUCCESS)
            return lanPrefixesOf(list, tunnelLuid, tunnelAlias);
        if (error != ERROR_BUFFER_OVERFLOW)
            break;
    }
    // A failed query looks the same to the caller as a machine without private networks.
    return {};
}

AddressChangeWatch::AddressChangeWatch(std::function<void()> onChange, const IpHelperApi &api)
    : m_onChange(std::move(onChange)), m_cancel(api.cancelMibChangeNotify2)
{
    // m_onChange is already set by now, as a notification may arrive before the constructor
    // returns. FALSE asks for no initial call. The system keeps `this` as its context, so the
    // object must stay at its address.
    m_status = api.notifyUnicastIpAddressChange(AF_UNSPEC, &AddressChangeWatch::notified, this, FALSE, &m_handle);
    if (m_status != NO_ERROR)
        m_handle = nullptr;
}

AddressChangeWatch::~AddressChangeWatch()
{
    if (m_handle)
        m_cancel(m_handle);
}

void WINAPI AddressChangeWatch::notified(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE)
{
    // The changed row and the kind of change are dropped, so the receiver has to read the adapters
    // again.
    auto *self = static_cast<AddressChangeWatch *>(context);
    if (self->m_onChange)
        self->m_onChange();
}

} // namespace netcfg
