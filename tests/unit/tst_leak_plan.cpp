// Leak protection's plan: which rows each moment holds, the rules that keep a block from
// deciding a flow a permit should (and the reverse), flows run through the platform's rule of
// the highest matching weight, and the diffs from one moment to the next.
#include "service/leak_plan.h"
#include "service/recording_leak_engine.h"
#include "wfp_evaluator.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <set>

// Builds leak plans from fixed inputs and checks them by row name and layer, by rules over pairs
// of filters, by sample flows run through an evaluator, and by the diffs between plans. Nearly
// every plan comes from the same input helper, so the cases vary mainly in the switch, the
// tunnel's adapter and the LAN prefixes. Filters are reduced to short row names, gathered into
// sorted lists without duplicates, and expected lists must be sorted the same way. Where names are
// too coarse, whole filters are compared instead, ignoring their order. The metatype declarations
// let flows and inputs travel through test table columns.
Q_DECLARE_METATYPE(wfp_eval::Flow)
Q_DECLARE_METATYPE(leak::Inputs)

using namespace leak;

namespace {
// Addresses are integers with the first octet in the top byte: 203 is 0xCB, 0 is 0x00, 113 is 0x71
// and 7 is 0x07.
constexpr std::uint32_t kServer = 0xCB007107; // 203.0.113.7
// Differs from the 8443 that inputs() sets as the server port, so the flow table can tell both
// permitted ports from a third one, 22, that stays blocked while armed.
constexpr std::uint16_t kApiPort = 80;
constexpr std::uint64_t kTunLuid = 0x0006000000000017ULL;
// Must differ from kTunLuid: the reconnect cases need tunnel rows that are not equal to those made
// for the first adapter.
constexpr std::uint64_t kTunLuidAfterRestart = 0x0006000000000018ULL;
// Appears only in flows and never in inputs(), so no plan here is told about this adapter.
constexpr std::uint64_t kWifiLuid = 0x0047000000000003ULL;
const std::string kCore = "C:\\Program Files\\Zavru VPN\\xray\\xray.exe";
const std::string kWindow = "C:\\Program Files\\Zavru VPN\\zavru-vpn.exe";
const std::string kBrowser = "C:\\Program Files\\Browser\\browser.exe";
constexpr std::uint32_t kHomeRouter = 0xC0A80101;  // 192.168.1.1
constexpr std::uint32_t kPrinter = 0xC0A80114;     // 192.168.1.20
constexpr std::uint32_t kWifiAddress = 0xC0A80142; // 192.168.1.66
constexpr std::uint32_t kCloudflareDns = 0x01010101;
constexpr std::uint32_t kGoogleDns = 0x08080808;
// Neither the server, nor a configured resolver, nor a LAN address, so while armed and off the
// tunnel it has to fall through to the block of all IPv4.
constexpr std::uint32_t kPublicSite = 0x5DB8D822; // 93.184.216.34
const Ipv4Prefix kHomeLan{0xC0A80100, 24};
// Only the first eight bytes are written and the rest are zero, which gives fd12:3456:789a:1::/64.
// The last group, 0001, is the byte pair 0 and 1.
const Ipv6Prefix kHomeUla{{0xFD, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 1}, 64};

// Writes each 16-bit group high byte first, so 0xFE80 becomes 0xFE, 0x80, and leaves the groups
// not given at zero. The index is not checked, so pass at most eight groups.
Ipv6Address v6(std::initializer_list<std::uint16_t> groups)
{
    Ipv6Address a{};
    std::size_t i = 0;
    for (const std::uint16_t g : groups) {
        a[i++] = static_cast<std::uint8_t>(g >> 8);
        a[i++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    return a;
}
/// A group-wise address whose last groups are given separately: v6tail({0xfe80}, {0, 1}) is fe80::1.
Ipv6Address v6tail(std::initializer_list<std::uint16_t> head, std::initializer_list<std::uint16_t> tail)
{
    Ipv6Address a = v6(head);
    // Starts where the last tail group will end at byte 15: two groups start at 16 - 4 = 12. An
    // empty head with the tail {1} gives ::1. Head and tail together must stay within eight
    // groups, or the tail overwrites the head.
    std::size_t i = 16 - 2 * tail.size();
    for (const std::uint16_t g : tail) {
        a[i++] = static_cast<std::uint8_t>(g >> 8);
        a[i++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    return a;
}

// An empty luid means that no tunnel is up. The lan flag only adds the on-link prefixes; it does
// not decide whether LAN rows exist, and rows() expects them in the armed plans either way.
Inputs inputs(bool armed, std::optional<std::uint64_t> luid, bool lan = true)
{
    Inputs in;
    in.armed = armed;
    in.tunnelLuid = luid;
    in.server = kServer;
    // The flow table repeats this number as a literal, so changing it here alone would turn those
    // flows into flows to some other port of the server.
    in.serverPort = 8443;
    in.apiPort = kApiPort;
    in.dnsServers = {kCloudflareDns, kGoogleDns};
    if (lan) {
        in.lanV4 = {kHomeLan};
        in.lanV6 = {kHomeUla};
    }
    in.corePath = kCore;
    return in;
}

/// A short name per row and address family, which the tables below use.
QString token(const Filter &f)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new row. Until it gets a name here, such a row shows up as "?".
    switch (f.row) {
    case Row::CoreToServer:
        return "core";
    case Row::DnsThroughTunnel:
        return "tunnelDns";
    case Row::OtherDns:
        return "otherDns";
    case Row::Loopback:
        return "loopback";
    case Row::TunnelInterface:
        return "tunnelIf";
    case Row::ServiceHost:
        return "serviceHost";
    case Row::Dhcp4:
        return "dhcp4";
    case Row::Dhcp6:
        return "dhcp6";
    case Row::Ndp:
        return "ndp";
    case Row::Lan:
        // One enumerator serves both families, so the layer picks the name. OtherDns and Loopback
        // are not split this way and keep one name across all four layers.
        return isIpv4(f.layer) ? "lan4" : "lan6";
    case Row::AllIpv4:
        return "all4";
    case Row::AllIpv6:
        return "all6";
    }
    return "?";
}

/// The layers each row stands at, from the table: both layers of its family, or all four.
std::set<Layer> expectedLayers(const QString &t)
{
    const std::set<Layer> v4{Layer::ConnectV4, Layer::AcceptV4};
    const std::set<Layer> v6{Layer::ConnectV6, Layer::AcceptV6};
    if (t == "otherDns" || t == "loopback")
        return {Layer::ConnectV4, Layer::AcceptV4, Layer::ConnectV6, Layer::AcceptV6};
    if (t == "dhcp6" || t == "ndp" || t == "lan6" || t == "all6")
        return v6;
    // The fallback is IPv4, which covers core, tunnelDns, tunnelIf, serviceHost, dhcp4, lan4 and
    // all4. A new row with IPv6 layers must be added to a condition above, or rows() will compare
    // it with the wrong set.
    return v4;
}

// A row has a filter at each of its layers, so repeated names are dropped: the list tells which
// rows are present, not how many filters they have. Sorting frees the comparisons from the plan's
// own order.
QStringList tokens(const std::vector<Filter> &filters)
{
    QStringList list;
    for (const Filter &f : filters)
        if (!list.contains(token(f)))
            list << token(f);
    list.sort();
    return list;
}

// Takes its argument by value, so a shared constant list can be passed and used again unsorted.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Returns null when the plan lacks the row at that layer. The pointer leads into p.filters, so it
// is valid only while that plan lives and its vector is unchanged.
const Filter *find(const Plan &p, Row row, Layer layer)
{
    for (const Filter &f : p.filters)
        if (f.row == row && f.layer == layer)
            return &f;
    return nullptr;
}

// The comparison covers the type held as well as the number, so a single address never equals a
// prefix. That is why callers spell out std::uint32_t{0xFFFFFFFF} or Ipv4Prefix.
bool hasRemote(const Filter &f, const Value &v)
{
    return std::any_of(f.conditions.begin(), f.conditions.end(),
                       [&v](const Condition &c) { return c.field == Field::RemoteAddress && c.value == v; });
}

/// `from` with the diff applied as the engine applies it.
Plan applied(const Plan &from, const Diff &d)
{
    Plan p = from;
    // Each removed filter must be present in `from`, since erase() needs a valid element and
    // find() returns end() when there is none. A diff computed from that same plan meets this.
    for (const Filter &f : d.removed)
        p.filters.erase(std::find(p.filters.begin(), p.filters.end(), f));
    // Added filters go to the end, so the result may be ordered differently from the target plan.
    // Compare it with sameSet(), not with ==.
    p.filters.insert(p.filters.end(), d.added.begin(), d.added.end());
    return p;
}

// Equality without regard to order. Equal sizes and exactly one match for each filter of `a` are
// enough only if `a` holds no duplicates, which rules() checks for plans on its own.
bool sameSet(const Plan &a, const Plan &b)
{
    return a.filters.size() == b.filters.size() &&
           std::all_of(a.filters.begin(), a.filters.end(),
                       [&b](const Filter &f) { return std::count(b.filters.begin(), b.filters.end(), f) == 1; });
}
} // namespace

// Qt Test finds the private slots through the meta-object, so the class needs Q_OBJECT and a new
// test must be declared among the slots to run at all.
class TestLeakPlan : public QObject {
    Q_OBJECT
private slots:
    // Slots are paired by name: the one ending in _data fills a table, and its partner runs once
    // per row. The column names and types must match what the partner fetches.
    void rows_data();
    void rows();
    void rules_data();
    void rules();
    void evaluator_followsThePlatformsRule();
    void flows_data();
    void flows();
    void diffs_data();
    void diffs();
    void sequence_appliesEachChangeAsOneDiff();
    void recorder_keepsWhatItWasGivenAndRefusesWhole();
    void lanPrefix_data();
    void lanPrefix();
    void parseIpv4_data();
    void parseIpv4();
};

void TestLeakPlan::rows_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("lan");
    QTest::addColumn<QStringList>("expected");

    const QStringList armedRows{"core", "otherDns", "loopback", "serviceHost", "dhcp4", "dhcp6",
                                "ndp",  "lan4",     "lan6",     "all4",        "all6"};
    // Compared with armedRows this lacks core, serviceHost, dhcp4, lan4 and all4. With all4 gone,
    // IPv4 passes by default apart from DNS, while the IPv6 rows stay complete.
    const QStringList upRows{"tunnelDns", "otherDns", "loopback", "tunnelIf", "dhcp6", "ndp", "lan6", "all6"};
    // Armed and up is the union of the two lists. The other six names in upRows are already among
    // armedRows, so only the two tunnel rows are added.
    QStringList both = armedRows;
    both << "tunnelDns"
         << "tunnelIf";

    QTest::newRow("off, down") << false << false << false << QStringList{};
    QTest::newRow("off, down, LAN") << false << false << true << QStringList{};
    QTest::newRow("armed, down") << true << false << false << sorted(armedRows);
    QTest::newRow("armed, down, LAN") << true << false << true << sorted(armedRows);
    QTest::newRow("off, up: DNS and IPv6 only") << false << true << false << sorted(upRows);
    QTest::newRow("off, up, LAN") << false << true << true << sorted(upRows);
    QTest::newRow("armed, up") << true << true << false << sorted(both);
    QTest::newRow("armed, up, LAN") << true << true << true << sorted(both);
}

void TestLeakPlan::rows()
{
    QFETCH(bool, armed);
    QFETCH(bool, up);
    QFETCH(bool, lan);
    QFETCH(QStringList, expected);

    const Plan p = plan(inputs(armed, up ? std::optional(kTunLuid) : std::nullopt, lan));
    QCOMPARE(tokens(p.filters), expected);

    // Collects the layers found under each name. A row that stands at only one of its layers
    // passes the name check above but fails here.
    std::map<QString, std::set<Layer>> layers;
    for (const Filter &f : p.filters)
        layers[token(f)].insert(f.layer);
    for (const auto &[t, at] : layers)
        QVERIFY2(at == expectedLayers(t), qPrintable(t));

    // The LAN rows carry the on-link prefixes, beside link-local broadcast and multicast.
    if (const Filter *lan4 = find(p, Row::Lan, Layer::ConnectV4)) {
        // Compared with the flag rather than merely required, so the prefix must be absent when no
        // LAN is given. Broadcast and multicast are required in both cases.
        QCOMPARE(hasRemote(*lan4, kHomeLan), lan);
        QVERIFY(hasRemote(*lan4, std::uint32_t{0xFFFFFFFF}));
        QVERIFY(hasRemote(*lan4, Ipv4Prefix{0xE0000000, 24}));
    }
    if (const Filter *lan6 = find(p, Row::Lan, Layer::AcceptV6)) {
        QCOMPARE(hasRemote(*lan6, kHomeUla), lan);
        // fe80::/10 is link-local unicast. The ff02::/16 below it is link-local multicast.
        QVERIFY(hasRemote(*lan6, Ipv6Prefix{v6({0xFE80}), 10}));
        QVERIFY(hasRemote(*lan6, Ipv6Prefix{v6({0xFF02}), 16}));
    }
    // The tunnel's rows name the tunnel's adapter.
    if (const Filter *dns = find(p, Row::DnsThroughTunnel, Layer::ConnectV4)) {
        // Conditions on different fields must all match, so this one keeps the permit on the
        // tunnel. Without it the same resolvers would be reachable over the Wi-Fi too.
        QVERIFY(std::count(dns->conditions.begin(), dns->conditions.end(),
                           Condition{Field::LocalInterface, Match::Equal, kTunLuid}) == 1);
        // Both addresses sit in one filter, where conditions on the same field are alternatives,
        // so a match on either is enough.
        QVERIFY(hasRemote(*dns, kCloudflareDns) && hasRemote(*dns, kGoogleDns));
    }
}

void TestLeakPlan::rules_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("lan");
    // Builds all 2 x 2 x 2 = 8 states. There is no expected column, because the rules must hold in
    // each of them.
    for (const bool armed : {false, true})
        for (const bool up : {false, true})
            for (const bool lan : {false, true})
                QTest::addRow("%s, %s%s", armed ? "armed" : "off", up ? "up" : "down", lan ? ", LAN" : "")
                    << armed << up << lan;
}

void TestLeakPlan::rules()
{
    QFETCH(bool, armed);
    QFETCH(bool, up);
    QFETCH(bool, lan);
    const Plan p = plan(inputs(armed, up ? std::optional(kTunLuid) : std::nullopt, lan));

    for (const Filter &f : p.filters) {
        // A block and a permit at one layer never share a weight, so no flow they both match
        // is left to the platform's unspecified order among equals.
        for (const Filter &g : p.filters)
            if (f.layer == g.layer && f.action != g.action)
                QVERIFY2(f.weight != g.weight, qPrintable(QString::fromStdString(describe(f) + " / " + describe(g))));
        // Only the core's permit is hard.
        QCOMPARE(f.hard, f.row == Row::CoreToServer);
        // Compares two booleans, so it works both ways: these three rows must block, and any other
        // row must permit.
        QCOMPARE(f.action == Action::Block, f.row == Row::OtherDns || f.row == Row::AllIpv4 || f.row == Row::AllIpv6);
        // An address of the wrong family would be refused by the platform.
        for (const Condition &c : f.conditions) {
            // Ports, protocols, interfaces and flags have no address family, so only address
            // conditions are checked.
            if (c.field != Field::RemoteAddress && c.field != Field::LocalAddress)
                continue;
            // Any other type counts as IPv6. The comparison below therefore rejects an IPv6 value
            // at an IPv4 layer as well as an IPv4 value at an IPv6 layer.
            const bool v4Value =
                std::holds_alternative<std::uint32_t>(c.value) || std::holds_alternative<Ipv4Prefix>(c.value);
            QVERIFY2(v4Value == isIpv4(f.layer), qPrintable(QString::fromStdString(describe(f))));
        }
        // Each filter once: the diff tells filters apart by their whole content.
        QCOMPARE(std::count(p.filters.begin(), p.filters.end(), f), 1);
    }
    // The DNS block stands above the LAN permit: DNS to the home router stays blocked while
    // the printer on the same LAN is reached.
    for (const Filter &dns : p.filters)
        for (const Filter &lanRow : p.filters)
            if (dns.row == Row::OtherDns && lanRow.row == Row::Lan)
                QVERIFY(dns.weight > lanRow.weight);

    // A plan against itself gives no work. Against an empty plan every filter is added, and since
    // the next line compares vectors, they must also come in the plan's own order.
    QVERIFY(diff(p, p).empty());
    QCOMPARE(diff({}, p).added, p.filters);
}

void TestLeakPlan::evaluator_followsThePlatformsRule()
{
    // The tool itself, on a hand-made sublayer: one field's conditions are alternatives, the
    // fields must all match, the highest matching weight decides, equal weights of both actions
    // are a tie.
    const auto equal = [](Field field, Value value) { return Condition{field, Match::Equal, std::move(value)}; };
    Plan p;
    p.filters.push_back(Filter{Row::AllIpv4, Layer::ConnectV4, Action::Block, 0, false, {}});
    p.filters.push_back(Filter{Row::ServiceHost,
                               Layer::ConnectV4,
                               Action::Permit,
                               5,
                               false,
                               {equal(Field::Protocol, kProtocolTcp), equal(Field::RemotePort, std::uint16_t{80}),
                                equal(Field::RemotePort, std::uint16_t{443})}});
    p.filters.push_back(Filter{Row::OtherDns,
                               Layer::ConnectV4,
                               Action::Block,
                               7,
                               false,
                               {equal(Field::RemoteAddress, Ipv4Prefix{0x0A000000, 8})}});
    // The layer is a parameter so that one check below can ask at ConnectV6, where this plan has
    // no filter.
    const auto flow = [](std::uint8_t protocol, std::uint32_t to, std::uint16_t port, Layer layer = Layer::ConnectV4) {
        return wfp_eval::Flow{layer, "app", protocol, kWifiAddress, to, 50000, port, kWifiLuid, 0};
    };
    // Ports 80 and 443 each satisfy the port field on their own, and the permit's weight 5 beats
    // the block's 0.
    QCOMPARE(wfp_eval::evaluate(p, flow(kProtocolTcp, kPublicSite, 80)).action, Action::Permit);
    QCOMPARE(wfp_eval::evaluate(p, flow(kProtocolTcp, kPublicSite, 443)).action, Action::Permit);
    // UDP to 443 has the right port but the wrong protocol; TCP to 22 below has the reverse. Both
    // miss the permit and drop to the block at weight 0.
    QCOMPARE(wfp_eval::evaluate(p, flow(kProtocolUdp, kPublicSite, 443)).action, Action::Block);
    QCOMPARE(wfp_eval::evaluate(p, flow(kProtocolTcp, kPublicSite, 22)).action, Action::Block);
    QCOMPARE(wfp_eval::evaluate(p, flow(kProtocolTcp, 0x0A010203, 443)).winner->weight, std::uint8_t{7});
    // A flow that no filter matches must be told apart from one that a permit decided.
    QVERIFY(!wfp_eval::evaluate(p, flow(kProtocolTcp, kPublicSite, 80, Layer::ConnectV6)).matched);
    p.filters.push_back(Filter{Row::Lan, Layer::ConnectV4, Action::Permit, 7, false, {}});
    QVERIFY(wfp_eval::evaluate(p, flow(kProtocolTcp, 0x0A010203, 443)).tie);
}

void TestLeakPlan::flows_data()
{
    using wfp_eval::Flow;
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("up");
    QTest::addColumn<wfp_eval::Flow>("flow");
    QTest::addColumn<bool>("permitted");

    // After the protocol come local address, remote address, local port, remote port, adapter and
    // flags. The order is the same at the accept layers, where the remote side is the sender.
    const auto tcp4 = [](const std::string &app, std::uint32_t to, std::uint16_t port, std::uint64_t luid) {
        return Flow{Layer::ConnectV4, app, kProtocolTcp, kWifiAddress, to, 50000, port, luid, 0};
    };
    // The remote port is fixed at 53 and the protocol varies, because DNS rows have to hold for
    // TCP as well as UDP.
    const auto dns4 = [](std::uint8_t protocol, std::uint32_t to, std::uint64_t luid) {
        return Flow{
            Layer::ConnectV4, "C:\\Windows\\System32\\svchost.exe", protocol, kWifiAddress, to, 50001, 53, luid, 0};
    };
    // Starts with 0x2606, outside both fc00::/7 and fe80::/10, so it counts as neither LAN nor
    // link-local.
    const Ipv6Address publicV6 = v6tail({0x2606, 0x4700}, {0x1111});
    const Ipv6Address linkLocal = v6tail({0xFE80}, {0x1});

    for (const bool up : {false, true}) {
        // Each flow in this loop must end the same way whether the tunnel is up or down. None of
        // them uses the tunnel's adapter.
        const char *state = up ? "armed, up" : "armed, down";
        QTest::addRow("%s: browser to a public address on the Wi-Fi", state)
            << true << up << tcp4(kBrowser, kPublicSite, 443, kWifiLuid) << false;
        QTest::addRow("%s: core to the server's 8443", state)
            << true << up << tcp4(kCore, kServer, 8443, kWifiLuid) << true;
        QTest::addRow("%s: window to the API", state)
            << true << up << tcp4(kWindow, kServer, kApiPort, kWifiLuid) << true;
        // Comes from kWindow rather than kCore, so a permit tied to the core's path cannot cover
        // it. Another permit for the server's port has to.
        QTest::addRow("%s: latency probe to the server's 8443", state)
            << true << up << tcp4(kWindow, kServer, 8443, kWifiLuid) << true;
        QTest::addRow("%s: another port of the server", state)
            << true << up << tcp4(kBrowser, kServer, 22, kWifiLuid) << false;
        // The router lies inside kHomeLan, so the LAN permit matches this flow too. It is blocked
        // only because the DNS block weighs more.
        QTest::addRow("%s: DNS to the home router", state)
            << true << up << dns4(kProtocolUdp, kHomeRouter, kWifiLuid) << false;
        QTest::addRow("%s: DNS to 1.1.1.1 on the Wi-Fi", state)
            << true << up << dns4(kProtocolUdp, kCloudflareDns, kWifiLuid) << false;
        QTest::addRow("%s: printer on the LAN", state)
            << true << up << tcp4(kBrowser, kPrinter, 631, kWifiLuid) << true;
        // Connect and accept are separate layers, so a permit standing only at connect would not
        // let this inbound flow through.
        QTest::addRow("%s: printer's answer in", state)
            << true << up
            << Flow{Layer::AcceptV4, kBrowser, kProtocolTcp, kWifiAddress, kPrinter, 50002, 631, kWifiLuid, 0} << true;
        QTest::addRow("%s: mDNS", state)
            << true << up
            << Flow{Layer::ConnectV4, kBrowser, kProtocolUdp, kWifiAddress, 0xE00000FBu, 5353, 5353, kWifiLuid, 0}
            << true;
        QTest::addRow("%s: a public address that merely looks private", state)
            << true << up << tcp4(kBrowser, 0xC0A90101, 443, kWifiLuid) << false;
        QTest::addRow("%s: DHCP discover", state)
            << true << up << Flow{Layer::ConnectV4, "svchost", kProtocolUdp, 0u, 0xFFFFFFFFu, 68, 67, kWifiLuid, 0}
            << true;
        QTest::addRow("%s: DHCP offer", state)
            << true << up << Flow{Layer::AcceptV4, "svchost", kProtocolUdp, 0u, kHomeRouter, 68, 67, kWifiLuid, 0}
            << true;
        // Adapter 1 is neither the tunnel nor the Wi-Fi; what marks this flow as loopback is the
        // flag in the last field.
        QTest::addRow("%s: loopback", state)
            << true << up
            << Flow{Layer::ConnectV4,        kBrowser, kProtocolTcp, 0x7F000001u, 0x7F000001u, 50003, 8080, 1,
                    kConditionFlagIsLoopback}
            << true;
    }
    // The tunnel carries everything but IPv6, and DNS only to its own resolvers.
    for (const bool armed : {false, true}) {
        const char *state = armed ? "armed, up" : "off, up";
        QTest::addRow("%s: browser through the tunnel", state)
            << armed << true << tcp4(kBrowser, kPublicSite, 443, kTunLuid) << true;
        QTest::addRow("%s: DNS to 1.1.1.1 on the tunnel", state)
            << armed << true << dns4(kProtocolUdp, kCloudflareDns, kTunLuid) << true;
        QTest::addRow("%s: DNS over TCP to 8.8.8.8 on the tunnel", state)
            << armed << true << dns4(kProtocolTcp, kGoogleDns, kTunLuid) << true;
        QTest::addRow("%s: DNS to another resolver on the tunnel", state)
            << armed << true << dns4(kProtocolUdp, 0x09090909, kTunLuid) << false;
        // The same resolver is permitted on the tunnel a few rows up. Only the adapter differs
        // here.
        QTest::addRow("%s: DNS to 1.1.1.1 on the Wi-Fi", state)
            << armed << true << dns4(kProtocolUdp, kCloudflareDns, kWifiLuid) << false;
        QTest::addRow("%s: DNS to the home router", state)
            << armed << true << dns4(kProtocolUdp, kHomeRouter, kWifiLuid) << false;
        // The tunnel's interface permit stands at the IPv4 layers only, so IPv6 on the same
        // adapter meets the IPv6 block.
        QTest::addRow("%s: IPv6 on the tunnel", state)
            << armed << true
            << Flow{Layer::ConnectV6, kBrowser, kProtocolTcp, linkLocal, publicV6, 50004, 443, kTunLuid, 0} << false;
    }
    // IPv6 is blocked whenever armed or up, but the link keeps working.
    for (const auto &[armed, up] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
        // The fourth state, off and down, is left out because its plan is empty and IPv6 would
        // simply pass.
        const QString state = QString(armed ? "armed" : "off") + (up ? ", up" : ", down");
        QTest::addRow("%s: %s", qPrintable(state), "IPv6 to a public address")
            << armed << up
            << Flow{Layer::ConnectV6, kBrowser, kProtocolTcp, linkLocal, publicV6, 50005, 443, kWifiLuid, 0} << false;
        QTest::addRow("%s: %s", qPrintable(state), "IPv6 in from a public address")
            << armed << up
            << Flow{Layer::AcceptV6, kBrowser, kProtocolTcp, linkLocal, publicV6, 443, 50006, kWifiLuid, 0} << false;
        QTest::addRow("%s: %s", qPrintable(state), "IPv6 DNS")
            << armed << up
            << Flow{Layer::ConnectV6, "svchost", kProtocolUdp, linkLocal, v6tail({0x2606, 0x4700}, {0x1111}), 50007, 53,
                    kWifiLuid,        0}
            << false;
        // ff02::1:2 is the multicast address for DHCPv6 servers and relays; the client uses port
        // 546 and the server 547.
        QTest::addRow("%s: %s", qPrintable(state), "DHCPv6 solicit")
            << armed << up
            << Flow{Layer::ConnectV6, "svchost", kProtocolUdp, linkLocal, v6tail({0xFF02}, {0x1, 0x2}), 546, 547,
                    kWifiLuid,        0}
            << true;
        QTest::addRow("%s: %s", qPrintable(state), "DHCPv6 reply")
            << armed << up
            << Flow{Layer::AcceptV6, "svchost", kProtocolUdp, linkLocal, v6tail({0xFE80}, {0xBEEF}), 546, 547,
                    kWifiLuid,       0}
            << true;
        // For ICMP the platform puts the message type in the local port field and the code in the
        // remote port field, so 133 and 0 here are no ports.
        QTest::addRow("%s: %s", qPrintable(state), "NDP router solicitation")
            << armed << up
            << Flow{Layer::ConnectV6, "", kProtocolIcmpV6, linkLocal, v6tail({0xFF02}, {0x2}), 133, 0, kWifiLuid, 0}
            << true;
        QTest::addRow("%s: %s", qPrintable(state), "NDP router advertisement")
            << armed << up
            << Flow{Layer::AcceptV6, "", kProtocolIcmpV6, linkLocal, v6tail({0xFE80}, {0x1}), 134, 0, kWifiLuid, 0}
            << true;
        // A neighbour on the link may have a public address, so type 135 must pass even to one.
        QTest::addRow("%s: %s", qPrintable(state), "NDP neighbour solicitation")
            << armed << up << Flow{Layer::ConnectV6, "", kProtocolIcmpV6, linkLocal, publicV6, 135, 0, kWifiLuid, 0}
            << true;
        // The same type 134 passes from fe80::1 above, so the permit must look at the sender and
        // not just at the message type.
        QTest::addRow("%s: %s", qPrintable(state), "NDP router advertisement from a public address")
            << armed << up << Flow{Layer::AcceptV6, "", kProtocolIcmpV6, linkLocal, publicV6, 134, 0, kWifiLuid, 0}
            << false;
        // fd12:3456:789a:1::20 falls inside kHomeUla, so it depends on the on-link prefix being
        // handed to the plan.
        QTest::addRow("%s: %s", qPrintable(state), "IPv6 on the home ULA")
            << armed << up << Flow{Layer::ConnectV6,
                                   kBrowser,
                                   kProtocolTcp,
                                   linkLocal,
                                   v6tail({0xFD12, 0x3456, 0x789A, 0x0001}, {0x20}),
                                   50008,
                                   631,
                                   kWifiLuid,
                                   0}
            << true;
        QTest::addRow("%s: %s", qPrintable(state), "IPv6 loopback")
            << armed << up
            << Flow{Layer::ConnectV6,        kBrowser, kProtocolTcp, v6tail({}, {1}), v6tail({}, {1}), 50009, 8080, 1,
                    kConditionFlagIsLoopback}
            << true;
    }
    // Without the switch and without a tunnel, nothing is held.
    QTest::newRow("off, down: browser to a public address")
        << false << false << tcp4(kBrowser, kPublicSite, 443, kWifiLuid) << true;
    // With the switch off the plan has neither all4 nor lan4, so this flow passes because nothing
    // matches it, not because of a permit.
    QTest::newRow("off, up: a LAN address is no business of the plan")
        << false << true << tcp4(kBrowser, kPrinter, 631, kWifiLuid) << true;
}

void TestLeakPlan::flows()
{
    QFETCH(bool, armed);
    QFETCH(bool, up);
    QFETCH(wfp_eval::Flow, flow);
    QFETCH(bool, permitted);

    // The LAN flag keeps its default of true, which the printer and ULA flows depend on.
    const Plan p = plan(inputs(armed, up ? std::optional(kTunLuid) : std::nullopt));
    const wfp_eval::Verdict verdict = wfp_eval::evaluate(p, flow);
    // The winner is null when nothing matched. The text is used only to name the deciding filter
    // when a check fails.
    const QString decidedBy =
        verdict.winner ? QString::fromStdString(describe(*verdict.winner)) : QStringLiteral("no filter matched");
    // Checked before the action, since an action means little when a block and a permit share the
    // top weight.
    QVERIFY2(!verdict.tie, qPrintable(decidedBy));
    // An unmatched flow has to count as permitted: the "off, down" case runs on an empty plan and
    // expects true.
    QVERIFY2((verdict.action == Action::Permit) == permitted, qPrintable(decidedBy));
}

void TestLeakPlan::diffs_data()
{
    QTest::addColumn<Inputs>("from");
    QTest::addColumn<Inputs>("to");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("added");

    const Inputs off = inputs(false, std::nullopt);
    const Inputs armed = inputs(true, std::nullopt);
    const Inputs armedUp = inputs(true, kTunLuid);
    const Inputs armedUpAgain = inputs(true, kTunLuidAfterRestart);
    const Inputs offUp = inputs(false, kTunLuid);
    Inputs armedNewLan = armed;
    // Replaces the IPv4 prefix and leaves the IPv6 one alone. Filters are compared by their whole
    // content, so lan4 turns up as both removed and added while lan6 stays put.
    armedNewLan.lanV4 = {Ipv4Prefix{0x0A000000, 24}};
    Inputs armedUpOtherDns = armedUp;
    // Dropping one of two resolvers still replaces the tunnelDns filters whole, since a diff adds
    // and removes filters and does not edit them.
    armedUpOtherDns.dnsServers = {kCloudflareDns};

    // Written in sorted order already, because diffs() compares it with the output of tokens() as
    // it stands.
    const QStringList armedRows{"all4", "all6",     "core", "dhcp4",    "dhcp6",      "lan4",
                                "lan6", "loopback", "ndp",  "otherDns", "serviceHost"};
    QTest::newRow("arm") << off << armed << QStringList{} << armedRows;
    // Nothing is removed here, so the blocks stay in place while the tunnel's permits are added.
    QTest::newRow("tunnel up") << armed << armedUp << QStringList{} << QStringList{"tunnelDns", "tunnelIf"};
    QTest::newRow("core exits: the block stays")
        << armedUp << armed << QStringList{"tunnelDns", "tunnelIf"} << QStringList{};
    // Starts from armed rather than armedUp: the old adapter's rows went when the core exited, so
    // none are left to remove.
    QTest::newRow("up again on a new adapter")
        << armed << armedUpAgain << QStringList{} << QStringList{"tunnelDns", "tunnelIf"};
    QTest::newRow("disarm after the routes and the core") << armed << off << armedRows << QStringList{};
    // Only the five rows that depend on the switch go. DNS and IPv6 stay guarded for as long as
    // the tunnel is up.
    QTest::newRow("switch off while up") << armedUp << offUp
                                         << QStringList{"all4", "core", "dhcp4", "lan4", "serviceHost"}
                                         << QStringList{};
    QTest::newRow("switch on while up") << offUp << armedUp << QStringList{}
                                        << QStringList{"all4", "core", "dhcp4", "lan4", "serviceHost"};
    QTest::newRow("network change re-plans the LAN")
        << armed << armedNewLan << QStringList{"lan4"} << QStringList{"lan4"};
    QTest::newRow("resolvers change") << armedUp << armedUpOtherDns << QStringList{"tunnelDns"}
                                      << QStringList{"tunnelDns"};
    QTest::newRow("tunnel gone while off")
        << offUp << off
        << sorted(QStringList{"tunnelDns", "otherDns", "loopback", "tunnelIf", "dhcp6", "ndp", "lan6", "all6"})
        << QStringList{};
}

void TestLeakPlan::diffs()
{
    QFETCH(Inputs, from);
    QFETCH(Inputs, to);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, added);

    const Plan before = plan(from);
    const Plan after = plan(to);
    const Diff d = diff(before, after);
    QCOMPARE(tokens(d.removed), removed);
    QCOMPARE(tokens(d.added), added);
    // The lists above compare row names only, so a filter missing at one layer could slip past
    // them. Replaying the diff and comparing whole filters catches that.
    QVERIFY(sameSet(applied(before, d), after));
}

void TestLeakPlan::sequence_appliesEachChangeAsOneDiff()
{
    // The lifetime's order: arm before the core, the tunnel's rows after the routes, the core
    // exits (the block stays), the reconnect's new adapter, the user's disconnect.
    RecordingLeakEngine engine;
    // The third and fifth moments equal the first: each time the tunnel goes, the plan must return
    // to plain armed, with no row left over from the adapter before.
    const std::vector<Inputs> moments{inputs(true, std::nullopt), inputs(true, kTunLuid),
                                      inputs(true, std::nullopt), inputs(true, kTunLuidAfterRestart),
                                      inputs(true, std::nullopt), inputs(false, std::nullopt)};
    // An empty string from apply() means success; anything else is the reason for refusal.
    for (const Inputs &moment : moments)
        QCOMPARE(engine.apply(plan(moment)), std::string{});
    engine.close();

    const auto &events = engine.events();
    // One event for each applied moment, plus one for the close.
    QCOMPARE(events.size(), moments.size() + 1);
    // Starts empty, as the engine does. Each recorded diff is relative to the plan before it, so
    // they have to be replayed in order.
    Plan held;
    for (std::size_t i = 0; i < moments.size(); ++i) {
        QCOMPARE(events[i].kind, RecordingLeakEngine::Event::Kind::Apply);
        held = applied(held, events[i].diff);
        QVERIFY(sameSet(held, plan(moments[i])));
        // Every moment before the disconnect holds the block.
        if (i + 1 < moments.size())
            QVERIFY(tokens(held.filters).contains("all4"));
    }
    // The last moment is off with no tunnel, so its diff must have removed every filter that was
    // still held.
    QVERIFY(held.empty());
    QCOMPARE(events.back().kind, RecordingLeakEngine::Event::Kind::Close);
    QVERIFY(!engine.open());
}

void TestLeakPlan::recorder_keepsWhatItWasGivenAndRefusesWhole()
{
    RecordingLeakEngine engine;
    const Plan armed = plan(inputs(true, std::nullopt));
    QCOMPARE(engine.apply(armed), std::string{});
    // Affects only the next apply(). That call must return this text and change nothing.
    engine.failNextApply("The filter engine refused the transaction.");
    QCOMPARE(engine.apply(plan(inputs(true, kTunLuid))), std::string("The filter engine refused the transaction."));
    // Still the first plan, and the event count below stays at one: a refused plan is neither held
    // in part nor recorded.
    QCOMPARE(engine.held(), armed);
    QCOMPARE(engine.events().size(), std::size_t{1});
    engine.close();
    QVERIFY(engine.held().empty());
}

void TestLeakPlan::lanPrefix_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expected"); // empty: no LAN

    QTest::newRow("home Wi-Fi") << "192.168.1.66" << 24 << "192.168.1.0/24";
    QTest::newRow("office /16 inside 10/8") << "10.20.30.40" << 16 << "10.20.0.0/16";
    QTest::newRow("172.16/12 edge") << "172.31.255.1" << 20 << "172.31.240.0/20";
    QTest::newRow("172.32 is public") << "172.32.0.1" << 24 << "";
    QTest::newRow("link-local") << "169.254.7.9" << 16 << "169.254.0.0/16";
    QTest::newRow("wider than the private range") << "192.168.1.66" << 15 << "";
    QTest::newRow("carrier-grade NAT") << "100.64.1.2" << 10 << "";
    QTest::newRow("public") << "203.0.113.9" << 24 << "";
    QTest::newRow("a host route") << "10.1.2.3" << 32 << "10.1.2.3/32";
    QTest::newRow("length out of range") << "10.1.2.3" << 33 << "";
}

void TestLeakPlan::lanPrefix()
{
    QFETCH(QString, address);
    QFETCH(int, length);
    QFETCH(QString, expected);
    const auto a = leak::parseIpv4(address.toStdString());
    // QVERIFY leaves the function on failure, so the dereference below is not reached without a
    // value.
    QVERIFY(a);
    const auto prefix = leak::lanPrefix(*a, static_cast<std::uint8_t>(length));
    QCOMPARE(prefix ? QString::fromStdString(formatIpv4(prefix->address) + "/" + std::to_string(prefix->length))
                    : QString(),
             expected);

    // IPv6: unique local addresses are LAN, the rest is not (link-local is always in the rows).
    const auto ula = leak::lanPrefix(v6tail({0xFD12, 0x3456, 0x789A, 0x0001}, {0x1234}), 64);
    // The host part 0x1234 is cleared by the /64. These IPv6 checks do not use the row's data, so
    // they repeat unchanged for each row.
    QVERIFY(ula && *ula == kHomeUla);
    QVERIFY(!leak::lanPrefix(v6tail({0x2001, 0xDB8}, {1}), 64));
    QVERIFY(!leak::lanPrefix(v6tail({0xFE80}, {1}), 64));
    // A /6 is wider than the unique local range fc00::/7, so it is refused for the same reason as
    // the /15 above.
    QVERIFY(!leak::lanPrefix(v6tail({0xFD12}, {1}), 6));
}

void TestLeakPlan::parseIpv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected"); // -1: refused
    QTest::newRow("server") << "203.0.113.7" << qint64{0xCB007107};
    QTest::newRow("zeros") << "0.0.0.0" << qint64{0};
    QTest::newRow("broadcast") << "255.255.255.255" << qint64{0xFFFFFFFF};
    QTest::newRow("octet too big") << "256.1.1.1" << qint64{-1};
    QTest::newRow("three parts") << "10.1.1" << qint64{-1};
    QTest::newRow("five parts") << "10.1.1.1.1" << qint64{-1};
    // Some parsers read a leading zero as octal, so 010 could mean 8 or 10. Refusing it leaves one
    // reading for each text.
    QTest::newRow("leading zero") << "010.1.1.1" << qint64{-1};
    QTest::newRow("sign") << "+1.1.1.1" << qint64{-1};
    QTest::newRow("host name") << "vpn.example" << qint64{-1};
    QTest::newRow("trailing space") << "1.1.1.1 " << qint64{-1};
    QTest::newRow("empty") << "" << qint64{-1};
}

void TestLeakPlan::parseIpv4()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    const auto parsed = leak::parseIpv4(text.toStdString());
    QCOMPARE(parsed ? qint64{*parsed} : qint64{-1}, expected);
    // Formatting an accepted address must give back the very same text, which works because only
    // one spelling of each address is accepted.
    if (parsed)
        QCOMPARE(QString::fromStdString(formatIpv4(*parsed)), text);
}

// Supplies a main() with a QCoreApplication and no GUI, so the tests need no display. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestLeakPlan)
#include "tst_leak_plan.moc"
