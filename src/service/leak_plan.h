#pragma once
// Leak protection's filter plan: what the filtering platform must hold for a given moment, as
// plain data. Its inputs are the user's intent (armed), the tunnel's adapter when it is up, the
// service host, the adapter's resolvers, the LAN and the core's path; its output is the set of
// filters of our one sublayer. Changing from one plan to the next is one diff, applied in one
// transaction, so a block never exists without its permits.
//
// The rule the plan is built for (the platform's documented arbitration): within one sublayer,
// of the filters that match a flow, the one with the highest weight decides. Conditions on
// different fields must all match; conditions on the same field match if any one does.
//
// Plain C++ with no toolkit: the Windows layer turns rows into the platform's structures, and
// the tests run the plan on Linux.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace leak {

/// The four layers every row is planned at: the connect and receive/accept authorisation of
/// IPv4 and IPv6.
enum class Layer : std::uint8_t { ConnectV4, AcceptV4, ConnectV6, AcceptV6 };

enum class Action : std::uint8_t { Permit, Block };

/// Which of the table's rows a filter belongs to.
enum class Row : std::uint8_t {
    CoreToServer,     ///< permit 15, hard: the core's app id to the server, TCP on the tunnel's port
    DnsThroughTunnel, ///< permit 15: port 53 to the adapter's resolvers, on the tunnel
    OtherDns,         ///< block 14: port 53 anywhere else
    Loopback,         ///< permit 13
    TunnelInterface,  ///< permit 12: everything on the tunnel's adapter (IPv4)
    ServiceHost,      ///< permit 12: the server on the API port and the tunnel's port
    Dhcp4,            ///< permit 12
    Dhcp6,            ///< permit 12
    Ndp,              ///< permit 12
    Lan,              ///< permit 2: on-link private prefixes, link-local broadcast and multicast
    AllIpv4,          ///< block 0
    AllIpv6,          ///< block 0
};

/// The condition fields the plan uses. For ICMP the platform carries the type in the local
/// port's field and the code in the remote port's; the Windows layer maps them so.
enum class Field : std::uint8_t {
    AppId,
    Protocol,
    LocalAddress,
    RemoteAddress,
    LocalPort,
    RemotePort,
    IcmpType,
    IcmpCode,
    LocalInterface,
    Flags,
};

enum class Match : std::uint8_t { Equal, FlagsAllSet };

/// An IPv4 prefix, the address in host order (192.168.1.0 is 0xC0A80100).
struct Ipv4Prefix {
    std::uint32_t address = 0;
    std::uint8_t length = 32;
    friend bool operator==(const Ipv4Prefix &, const Ipv4Prefix &) = default;
    friend bool operator<(const Ipv4Prefix &a, const Ipv4Prefix &b)
    {
        return a.address != b.address ? a.address < b.address : a.length < b.length;
    }
};

using Ipv6Address = std::array<std::uint8_t, 16>;

struct Ipv6Prefix {
    Ipv6Address address{};
    std::uint8_t length = 128;
    friend bool operator==(const Ipv6Prefix &, const Ipv6Prefix &) = default;
    friend bool operator<(const Ipv6Prefix &a, const Ipv6Prefix &b)
    {
        return a.address != b.address ? a.address < b.address : a.length < b.length;
    }
};

/// The core's executable, matched by the platform through its app id.
struct AppPath {
    std::string utf8;
    friend bool operator==(const AppPath &, const AppPath &) = default;
};

/// One condition's value. The integer types are the platform's (uint8 for a protocol, uint16 for
/// a port or an ICMP type or code, uint32 for an IPv4 address in host order or for flags, uint64
/// for an interface's LUID); a prefix matches every address inside it.
using Value = std::variant<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, Ipv4Prefix, Ipv6Address,
                           Ipv6Prefix, AppPath>;

struct Condition {
    Field field = Field::Protocol;
    Match match = Match::Equal;
    Value value;
    friend bool operator==(const Condition &, const Condition &) = default;
};

struct Filter {
    Row row = Row::AllIpv4;
    Layer layer = Layer::ConnectV4;
    Action action = Action::Block;
    std::uint8_t weight = 0;
    /// A hard permit clears the action right, so that no other sublayer's block overrides it.
    bool hard = false;
    std::vector<Condition> conditions;
    friend bool operator==(const Filter &, const Filter &) = default;
};

/// The sublayer's filters, in a fixed order (the order of the table, then of the layers).
struct Plan {
    std::vector<Filter> filters;
    bool empty() const { return filters.empty(); }
    friend bool operator==(const Plan &, const Plan &) = default;
};

inline constexpr std::uint8_t kProtocolIcmp = 1;
inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kProtocolIcmpV6 = 58;
/// The platform's "is loopback" condition flag.
inline constexpr std::uint32_t kConditionFlagIsLoopback = 0x00000001;
inline constexpr std::uint16_t kDnsPort = 53;
/// The sublayer's weight: above every other sublayer a third party would normally add.
inline constexpr std::uint16_t kSublayerWeight = 0xFFFF;

/// What the plan depends on.
struct Inputs {
    /// The user's intent: block everything but the tunnel and the service host, also while the
    /// tunnel is not up.
    bool armed = false;
    /// The tunnel adapter's LUID, while the tunnel is up (routes set up).
    std::optional<std::uint64_t> tunnelLuid;
    /// The service host's IPv4 address, in host order (parseIpv4 of the deployment's address);
    /// 0 when it is no IPv4 address, and then no row names it.
    std::uint32_t server = 0;
    /// The tunnel's and the latency probe's port on the server.
    std::uint16_t serverPort = 8443;
    /// The account API's port on the server.
    std::uint16_t apiPort = 80;
    /// The resolvers the tunnel adapter is given (host order): the same list the service hands
    /// to the adapter after the route script.
    std::vector<std::uint32_t> dnsServers;
    /// The private prefixes on-link on the machine's other adapters that are up.
    std::vector<Ipv4Prefix> lanV4;
    std::vector<Ipv6Prefix> lanV6;
    /// The core's executable, UTF-8.
    std::string corePath;
    friend bool operator==(const Inputs &, const Inputs &) = default;
};

/// The filters for `inputs`. Nothing is planned while neither armed nor up.
Plan plan(const Inputs &inputs);

/// The change from one plan to the next: the filters to delete and the filters to add. Applied
/// in one transaction it turns `from` into `to`; filters in both stay untouched.
struct Diff {
    std::vector<Filter> removed;
    std::vector<Filter> added;
    bool empty() const { return removed.empty() && added.empty(); }
};
Diff diff(const Plan &from, const Plan &to);

/// The on-link prefix of an address with its on-link length, when it lies inside a private
/// range (10/8, 172.16/12, 192.168/16, 169.254/16; the unique local fc00::/7). Other prefixes
/// (public addresses, carrier-grade NAT, a length shorter than the private range's) are no LAN.
/// IPv6's link-local fe80::/10 is always in the LAN rows and needs no prefix of its own.
std::optional<Ipv4Prefix> lanPrefix(std::uint32_t address, std::uint8_t onLinkLength);
std::optional<Ipv6Prefix> lanPrefix(const Ipv6Address &address, std::uint8_t onLinkLength);

/// "a.b.c.d" in host order, or nothing.
std::optional<std::uint32_t> parseIpv4(std::string_view text);
std::string formatIpv4(std::uint32_t address);

bool isIpv4(Layer layer);
bool isConnect(Layer layer);
std::string_view rowName(Row row);
std::string_view layerName(Layer layer);
/// One line per filter, for logs and test failures.
std::string describe(const Filter &filter);
std::string describe(const Plan &plan);

} // namespace leak
