/*
 * Turns the current state (armed or not, tunnel up or not, addresses and prefixes) into an ordered
 * list of packet filters, and compares two such lists. plan() adds rows through Builder from the
 * highest weight down, sorting and deduplicating the lists it is given, so that diff() sees no
 * change when only their order differs. Weights settle overlaps: a flow takes the action of the
 * heaviest filter it matches. lanPrefix() and parseIpv4() produce values in the form the inputs
 * use, and the describe() functions render filters as text. No state is kept between calls.
 */
#include "service/leak_plan.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>

namespace leak {
namespace {

// Weights within our sublayer. A block and a permit that can match the same flow never share
// one, and the DNS block stands above the LAN permit.
constexpr std::uint8_t kWeightCore = 15;
// Two permits may share 15, since either one decides the same way. This must stay above
// kWeightOtherDns, or the tunnel's own resolvers are blocked too.
constexpr std::uint8_t kWeightTunnelDns = 15;
constexpr std::uint8_t kWeightOtherDns = 14;
constexpr std::uint8_t kWeightLoopback = 13;
constexpr std::uint8_t kWeightPermits = 12; // the tunnel, the service host, DHCP, NDP
constexpr std::uint8_t kWeightLan = 2;
// Below every permit, so a block-all row decides only for flows that no other filter matches.
constexpr std::uint8_t kWeightBlockAll = 0;

constexpr std::uint16_t kDhcp4Client = 68;
constexpr std::uint16_t kDhcp4Server = 67;
constexpr std::uint16_t kDhcp6Client = 546;
constexpr std::uint16_t kDhcp6Server = 547;
constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFF;
constexpr Ipv4Prefix kLinkLocalMulticastV4{0xE0000000, 24}; // 224.0.0.0/24

// Fills the address from the front with `head`, leaves zeros, then sets the last two bytes: {0xFF,
// 0x02} with 0x00 and 0x02 gives ff02::2. Keep `head` to 14 bytes at most, as bytes 14 and 15 are
// overwritten.
constexpr Ipv6Address v6(std::initializer_list<std::uint8_t> head, std::uint8_t last2 = 0, std::uint8_t last1 = 0)
{
    Ipv6Address a{};
    std::size_t i = 0;
    for (const std::uint8_t b : head)
        a[i++] = b;
    a[14] = last2;
    a[15] = last1;
    return a;
}
const Ipv6Prefix kLinkLocalV6{v6({0xFE, 0x80}), 10};
const Ipv6Prefix kLinkLocalMulticastV6{v6({0xFF, 0x02}), 16};
const Ipv6Prefix kUniqueLocalV6{v6({0xFC, 0x00}), 7};
// Byte 13 is the low byte of the seventh 16-bit group, which v6() cannot reach through its last
// two bytes.
constexpr Ipv6Address withDhcpGroup(Ipv6Address a)
{
    a[13] = 0x01; // ff0x::1:2 and ff0x::1:3
    return a;
}
const Ipv6Address kAllDhcpAgents = withDhcpGroup(v6({0xFF, 0x02}, 0x00, 0x02));  // ff02::1:2
const Ipv6Address kAllDhcpServers = withDhcpGroup(v6({0xFF, 0x05}, 0x00, 0x03)); // ff05::1:3
const Ipv6Address kAllRouters = v6({0xFF, 0x02}, 0x00, 0x02);                    // ff02::2

constexpr std::array<Layer, 2> kV4{Layer::ConnectV4, Layer::AcceptV4};
constexpr std::array<Layer, 2> kV6{Layer::ConnectV6, Layer::AcceptV6};
constexpr std::array<Layer, 4> kAll{Layer::ConnectV4, Layer::AcceptV4, Layer::ConnectV6, Layer::AcceptV6};

// The argument's exact type selects the variant's alternative, so a port must arrive as uint16, a
// protocol as uint8 and an IPv4 address as uint32.
Condition equal(Field field, Value value)
{
    return Condition{field, Match::Equal, std::move(value)};
}

// Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. A length of 12
// gives 0xFFF00000 and 24 gives 0xFFFFFF00; callers must keep it to 32 or less.
std::uint32_t maskV4(std::uint8_t length)
{
    return length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
}

// Compares only the first `length` bits, from the top bit of each byte down. For fe80::/10 that is
// the whole first byte and two bits of the second, so febf:: is inside and fec0:: is not. Length 0
// contains every address.
bool insideV6(const Ipv6Address &address, const Ipv6Prefix &prefix)
{
    for (std::size_t bit = 0; bit < prefix.length; ++bit) {
        const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if ((address[bit / 8] & m) != (prefix.address[bit / 8] & m))
            return false;
    }
    return true;
}

// Collects filters in call order, which becomes the plan's order. take() moves them out, so it
// must be the last call on a builder.
class Builder {
public:
    void add(Row row, Layer layer, Action action, std::uint8_t weight, std::vector<Condition> conditions,
             bool hard = false)
    {
        m_plan.filters.push_back(Filter{row, layer, action, weight, hard, std::move(conditions)});
    }
    template <std::size_t N>
    void addAt(const std::array<Layer, N> &layers, Row row, Action action, std::uint8_t weight,
               const std::vector<Condition> &conditions, bool hard = false)
    {
        for (const Layer layer : layers)
            add(row, layer, action, weight, conditions, hard);
    }
    Plan take() { return std::move(m_plan); }

private:
    Plan m_plan;
};

// The two protocols are alternatives of one field, so together with the port this matches port 53
// over UDP or TCP. Conditions a caller appends on other fields narrow it further.
std::vector<Condition> dnsConditions()
{
    return {equal(Field::RemotePort, kDnsPort), equal(Field::Protocol, kProtocolUdp),
            equal(Field::Protocol, kProtocolTcp)};
}

void addNdp(Builder &b)
{
    // Router solicitation out to the routers' group; advertisement and redirect in from a
    // link-local router; neighbour solicitation and advertisement both ways.
    const auto icmp = [](std::uint16_t type) {
        // The code is spelled as uint16 because a plain 0 is an int, which Value does not accept.
        return std::vector<Condition>{equal(Field::Protocol, kProtocolIcmpV6), equal(Field::IcmpType, type),
                                      equal(Field::IcmpCode, std::uint16_t{0})};
    };
    auto solicitation = icmp(133);
    solicitation.push_back(equal(Field::RemoteAddress, kAllRouters));
    b.add(Row::Ndp, Layer::ConnectV6, Action::Permit, kWeightPermits, solicitation);
    auto advertisement = icmp(134);
    advertisement.push_back(equal(Field::RemoteAddress, kLinkLocalV6));
    b.add(Row::Ndp, Layer::AcceptV6, Action::Permit, kWeightPermits, advertisement);
    // Neighbour messages carry no address condition, so neighbours outside fe80::/10 can be
    // resolved as well.
    b.addAt(kV6, Row::Ndp, Action::Permit, kWeightPermits, icmp(135));
    b.addAt(kV6, Row::Ndp, Action::Permit, kWeightPermits, icmp(136));
    auto redirect = icmp(137);
    redirect.push_back(equal(Field::RemoteAddress, kLinkLocalV6));
    b.add(Row::Ndp, Layer::AcceptV6, Action::Permit, kWeightPermits, redirect);
}

// Gives a canonical order without repeats. Conditions are compared in order, so without it the
// same addresses listed differently would make diff() replace filters for nothing.
template <typename T> std::vector<T> sortedUnique(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

} // namespace

// Armed alone blocks both IP versions apart from the permitted rows. Up alone leaves ordinary IPv4
// open, but still blocks IPv6 and any DNS that does not go to the tunnel's resolvers.
Plan plan(const Inputs &in)
{
    const bool up = in.tunnelLuid.has_value();
    if (!in.armed && !up)
        return {};
    Builder b;
    const bool haveServer = in.server != 0;

    // Tied to armed because the IPv4 block-all is planned only then.
    if (in.armed && haveServer && !in.corePath.empty()) {
        b.addAt(kV4, Row::CoreToServer, Action::Permit, kWeightCore,
                {equal(Field::AppId, AppPath{in.corePath}), equal(Field::RemoteAddress, in.server),
                 equal(Field::Protocol, kProtocolTcp), equal(Field::RemotePort, in.serverPort)},
                true);
    }
    const auto dnsServers = sortedUnique(in.dnsServers);
    // With no resolvers the row must be left out: lacking an address condition, it would permit
    // DNS to any server on the tunnel. Port 53 is then blocked there too, as the interface permit
    // at 12 is below the block at 14.
    if (up && !dnsServers.empty()) {
        auto conditions = dnsConditions();
        conditions.push_back(equal(Field::LocalInterface, *in.tunnelLuid));
        for (const std::uint32_t server : dnsServers)
            conditions.push_back(equal(Field::RemoteAddress, server));
        b.addAt(kV4, Row::DnsThroughTunnel, Action::Permit, kWeightTunnelDns, conditions);
    }
    b.addAt(kAll, Row::OtherDns, Action::Block, kWeightOtherDns, dnsConditions());
    b.addAt(kAll, Row::Loopback, Action::Permit, kWeightLoopback,
            {Condition{Field::Flags, Match::FlagsAllSet, kConditionFlagIsLoopback}});
    // Planned for IPv4 only; IPv6 on this adapter gets no permit of its own and falls to the IPv6
    // rows below.
    if (up)
        b.addAt(kV4, Row::TunnelInterface, Action::Permit, kWeightPermits,
                {equal(Field::LocalInterface, *in.tunnelLuid)});
    if (in.armed && haveServer) {
        std::vector<Condition> conditions{equal(Field::RemoteAddress, in.server), equal(Field::Protocol, kProtocolTcp)};
        // The ports are alternatives of one field: 80 and 8443 give two conditions, while equal
        // ports collapse into one.
        for (const std::uint16_t port : sortedUnique(std::vector<std::uint16_t>{in.apiPort, in.serverPort}))
            conditions.push_back(equal(Field::RemotePort, port));
        b.addAt(kV4, Row::ServiceHost, Action::Permit, kWeightPermits, conditions);
    }
    if (in.armed) {
        // Discovery and renewal by broadcast; a renewal sent straight to an on-link server is a
        // LAN flow and passes through the LAN row below.
        b.add(Row::Dhcp4, Layer::ConnectV4, Action::Permit, kWeightPermits,
              {equal(Field::Protocol, kProtocolUdp), equal(Field::LocalPort, kDhcp4Client),
               equal(Field::RemotePort, kDhcp4Server), equal(Field::RemoteAddress, kLimitedBroadcast)});
        // No remote address here: a reply comes from the DHCP server's own address, which is not
        // known beforehand.
        b.add(Row::Dhcp4, Layer::AcceptV4, Action::Permit, kWeightPermits,
              {equal(Field::Protocol, kProtocolUdp), equal(Field::LocalPort, kDhcp4Client),
               equal(Field::RemotePort, kDhcp4Server)});
    }
    // IPv6 is blocked whenever the tunnel is up too, so DHCPv6 and NDP keep the link working.
    b.add(Row::Dhcp6, Layer::ConnectV6, Action::Permit, kWeightPermits,
          {equal(Field::Protocol, kProtocolUdp), equal(Field::RemoteAddress, kAllDhcpAgents),
           equal(Field::RemoteAddress, kAllDhcpServers), equal(Field::RemotePort, kDhcp6Server),
           equal(Field::LocalAddress, kLinkLocalV6), equal(Field::LocalPort, kDhcp6Client)});
    b.add(Row::Dhcp6, Layer::AcceptV6, Action::Permit, kWeightPermits,
          {equal(Field::Protocol, kProtocolUdp), equal(Field::RemoteAddress, kLinkLocalV6),
           equal(Field::RemotePort, kDhcp6Server), equal(Field::LocalAddress, kLinkLocalV6),
           equal(Field::LocalPort, kDhcp6Client)});
    addNdp(b);
    if (in.armed) {
        // A filter without conditions matches every flow, as the block-all rows rely on. The two
        // fixed addresses added after the loop keep this permit from becoming such a filter when
        // lanV4 is empty.
        std::vector<Condition> conditions;
        for (const Ipv4Prefix &prefix : sortedUnique(in.lanV4))
            conditions.push_back(equal(Field::RemoteAddress, prefix));
        conditions.push_back(equal(Field::RemoteAddress, kLimitedBroadcast));
        conditions.push_back(equal(Field::RemoteAddress, kLinkLocalMulticastV4));
        b.addAt(kV4, Row::Lan, Action::Permit, kWeightLan, conditions);
    }
    {
        std::vector<Condition> conditions{equal(Field::RemoteAddress, kLinkLocalV6),
                                          equal(Field::RemoteAddress, kLinkLocalMulticastV6)};
        // A prefix inside fe80::/10 is skipped, since the first condition already covers it.
        for (const Ipv6Prefix &prefix : sortedUnique(in.lanV6))
            if (!insideV6(prefix.address, kLinkLocalV6))
                conditions.push_back(equal(Field::RemoteAddress, prefix));
        b.addAt(kV6, Row::Lan, Action::Permit, kWeightLan, conditions);
    }
    if (in.armed)
        b.addAt(kV4, Row::AllIpv4, Action::Block, kWeightBlockAll, {});
    // Not tied to armed: the tunnel has no IPv6 permit, so IPv6 would otherwise go around it over
    // the other adapters.
    b.addAt(kV6, Row::AllIpv6, Action::Block, kWeightBlockAll, {});
    return b.take();
}

// Filters are compared whole, so one changed condition shows up as a removal and an addition. A
// new lanV4 prefix, for example, replaces the two IPv4 LAN filters (connect and accept) and leaves
// the rest alone. Order within the plans is ignored.
Diff diff(const Plan &from, const Plan &to)
{
    Diff d;
    for (const Filter &f : from.filters)
        if (std::find(to.filters.begin(), to.filters.end(), f) == to.filters.end())
            d.removed.push_back(f);
    for (const Filter &f : to.filters)
        if (std::find(from.filters.begin(), from.filters.end(), f) == from.filters.end())
            d.added.push_back(f);
    return d;
}

std::optional<Ipv4Prefix> lanPrefix(std::uint32_t address, std::uint8_t onLinkLength)
{
    static constexpr std::array<Ipv4Prefix, 4> kPrivate{{
        {0x0A000000, 8},  // 10.0.0.0/8
        {0xAC100000, 12}, // 172.16.0.0/12
        {0xC0A80000, 16}, // 192.168.0.0/16
        {0xA9FE0000, 16}, // 169.254.0.0/16
    }};
    // Also keeps maskV4() within its range, as a longer length would make its shift count
    // negative.
    if (onLinkLength > 32)
        return std::nullopt;
    for (const Ipv4Prefix &range : kPrivate) {
        if (onLinkLength >= range.length && (address & maskV4(range.length)) == range.address)
            return Ipv4Prefix{address & maskV4(onLinkLength), onLinkLength};
    }
    return std::nullopt;
}

std::optional<Ipv6Prefix> lanPrefix(const Ipv6Address &address, std::uint8_t onLinkLength)
{
    // The upper bound also keeps the byte index below 16 in the loop, which copies only the prefix
    // bits into a zeroed address: fd12:3456::1 with length 64 becomes fd12:3456::/64.
    if (onLinkLength > 128 || onLinkLength < kUniqueLocalV6.length || !insideV6(address, kUniqueLocalV6))
        return std::nullopt;
    Ipv6Prefix prefix{{}, onLinkLength};
    for (std::size_t bit = 0; bit < onLinkLength; ++bit)
        prefix.address[bit / 8] |= address[bit / 8] & static_cast<std::uint8_t>(0x80 >> (bit % 8));
    return prefix;
}

std::optional<std::uint32_t> parseIpv4(std::string_view text)
{
    std::uint32_t result = 0;
    const char *p = text.data();
    const char *end = text.data() + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.')
                return std::nullopt;
            ++p;
        }
        if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9'))
            return std::nullopt; // no sign, no leading zero (an octal reading elsewhere)
        unsigned octet = 0;
        const auto [next, error] = std::from_chars(p, end, octet);
        if (error != std::errc{} || octet > 255 || next - p > 3)
            return std::nullopt;
        p = next;
        result = (result << 8) | octet;
    }
    if (p != end)
        return std::nullopt;
    return result;
}

std::string formatIpv4(std::uint32_t a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

bool isIpv4(Layer layer)
{
    return layer == Layer::ConnectV4 || layer == Layer::AcceptV4;
}

bool isConnect(Layer layer)
{
    return layer == Layer::ConnectV4 || layer == Layer::ConnectV6;
}

std::string_view rowName(Row row)
{
    // With no default label, compilers can warn when a new Row lacks a name; the "?" below is
    // reached only by a value outside the enum.
    switch (row) {
    case Row::CoreToServer:
        return "core to the server";
    case Row::DnsThroughTunnel:
        return "DNS through the tunnel";
    case Row::OtherDns:
        return "all other DNS";
    case Row::Loopback:
        return "loopback";
    case Row::TunnelInterface:
        return "the tunnel's interface";
    case Row::ServiceHost:
        return "the service host";
    case Row::Dhcp4:
        return "DHCPv4";
    case Row::Dhcp6:
        return "DHCPv6";
    case Row::Ndp:
        return "NDP";
    case Row::Lan:
        return "LAN";
    case Row::AllIpv4:
        return "all IPv4";
    case Row::AllIpv6:
        return "all IPv6";
    }
    return "?";
}

std::string_view layerName(Layer layer)
{
    switch (layer) {
    case Layer::ConnectV4:
        return "connect v4";
    case Layer::AcceptV4:
        return "accept v4";
    case Layer::ConnectV6:
        return "connect v6";
    case Layer::AcceptV6:
        return "accept v6";
    }
    return "?";
}

namespace {
std::string_view fieldName(Field field)
{
    switch (field) {
    case Field::AppId:
        return "app";
    case Field::Protocol:
        return "protocol";
    case Field::LocalAddress:
        return "local";
    case Field::RemoteAddress:
        return "remote";
    case Field::LocalPort:
        return "local port";
    case Field::RemotePort:
        return "remote port";
    case Field::IcmpType:
        return "icmp type";
    case Field::IcmpCode:
        return "icmp code";
    case Field::LocalInterface:
        return "interface";
    case Field::Flags:
        return "flags";
    }
    return "?";
}

// Writes all eight groups without shortening runs of zeros: fe80:: becomes "fe80:0:0:0:0:0:0:0".
std::string formatV6(const Ipv6Address &a)
{
    std::string text;
    char group[8];
    for (std::size_t i = 0; i < 16; i += 2) {
        std::snprintf(group, sizeof group, "%s%x", i ? ":" : "", (a[i] << 8) | a[i + 1]);
        text += group;
    }
    return text;
}

// Visitor with one overload per alternative of Value. It carries the field because a uint32 may be
// an address, printed dotted, or flags, printed in hex.
struct ValueText {
    Field field;
    std::string operator()(std::uint8_t v) const { return std::to_string(v); }
    std::string operator()(std::uint16_t v) const { return std::to_string(v); }
    std::string operator()(std::uint32_t v) const
    {
        if (field == Field::RemoteAddress || field == Field::LocalAddress)
            return formatIpv4(v);
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", v);
        return text;
    }
    std::string operator()(std::uint64_t v) const
    {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
        return text;
    }
    std::string operator()(const Ipv4Prefix &p) const { return formatIpv4(p.address) + "/" + std::to_string(p.length); }
    std::string operator()(const Ipv6Address &a) const { return formatV6(a); }
    std::string operator()(const Ipv6Prefix &p) const { return formatV6(p.address) + "/" + std::to_string(p.length); }
    std::string operator()(const AppPath &p) const { return p.utf8; }
};
} // namespace

// A DNS block reads "block 14 connect v4 all other DNS: remote port 53, protocol 17, protocol 6",
// and the loopback row ends in "flags has 0x1". A filter without conditions stops after the row
// name, with no colon.
std::string describe(const Filter &f)
{
    std::string text = std::string(f.action == Action::Permit ? "permit " : "block ") + std::to_string(f.weight) +
                       (f.hard ? " hard" : "") + " " + std::string(layerName(f.layer)) + " " +
                       std::string(rowName(f.row));
    for (std::size_t i = 0; i < f.conditions.size(); ++i) {
        const Condition &c = f.conditions[i];
        text += i == 0 ? ": " : ", ";
        text += std::string(fieldName(c.field)) + (c.match == Match::FlagsAllSet ? " has " : " ") +
                std::visit(ValueText{c.field}, c.value);
    }
    return text;
}

// Each filter ends with a newline, the last one included; an empty plan gives an empty text.
std::string describe(const Plan &p)
{
    std::string text;
    for (const Filter &f : p.filters)
        text += describe(f) + "\n";
    return text;
}

} // namespace leak
