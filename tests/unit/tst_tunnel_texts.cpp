// The texts the tunnel engine and the monitors hand to the outside, byte for byte, and the
// parsers of what comes back: the core's document, the route script and its clean-up, the
// counter command, and the latency and clock figures.
#include "account/account_session.h"
#include "home/home_screen_state.h"
#include "monitoring/latency_probe.h"
#include "monitoring/session_clock.h"
#include "service/adapter_counters.h"
#include "service/core_document.h"
#include "service/route_cleanup.h"
#include "service/route_script.h"
#include "service/run_ps.h"
#include "tunnel/tunnel_controller.h"

#include <QTest>

namespace {
// Compares the texts and parsed values of the tunnel code with literals written out by hand, so a
// change in wording, key order or spacing shows up as a failure. Most tests come in pairs: a data
// slot fills a table of inputs and expected results, and the slot of the same name fetches one row
// by column name and checks it. The route and counter tests cover both directions, the command
// that is sent and the reading of what it prints. The tests share nothing but the constants below,
// so they do not depend on each other's order.
const QString kServer = QStringLiteral("203.0.113.7");
// The expected texts spell out the address, this pin and the fallback id again instead of building
// them from the constants, so a change here must be repeated in those literals.
const QString kPin = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString kFallback = QStringLiteral("11111111-2222-4333-8444-555555555555");

/// The whole document for a client id already written as JSON text.
QString expectedDocument(const QString &jsonId)
{
    // The id is spliced in verbatim, so the caller supplies its quotation marks and escapes. The
    // comparison is on text, not on parsed JSON: reordering keys or adding a space fails even
    // though the document would mean the same.
    return QStringLiteral(
               R"json({"log":{"loglevel":"debug"},"dns":{"servers":["1.1.1.1","8.8.8.8"]},)json"
               R"json("inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"name":"ZavruTun","mtu":1500,)json"
               R"json("gateway":["10.0.0.1/24"],"autoSystemRoutingTable":["0.0.0.0/0"],"autoOutboundsInterface":"auto"}}],)json"
               R"json("outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"203.0.113.7",)json"
               R"json("port":8443,"users":[{"id":)json") +
           jsonId +
           QStringLiteral(
               R"json(,"encryption":"none","flow":""}]}]},"streamSettings":{"network":"tcp","security":"tls",)json"
               R"json("tlsSettings":{"serverName":"","fingerprint":"chrome",)json"
               R"json("pinnedPeerCertSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}}},)json"
               R"json({"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}]})json");
}
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data runs first to build
// the table for its namesake, which is then called once per row.
class TestTunnelTexts : public QObject {
    Q_OBJECT
private slots:
    void configDocument_data();
    void configDocument();
    void routeScript_isByteForByte();
    void psArguments_areExact();
    void routeOutput_data();
    void routeOutput();
    void counterCommand_isByteForByte();
    void counters_data();
    void counters();
    void latency_data();
    void latency();
    void clock_data();
    void clock();
};

void TestTunnelTexts::configDocument_data()
{
    QTest::addColumn<std::optional<QString>>("uuid3xui");
    QTest::addColumn<QString>("jsonId");
    QTest::newRow("no id: fallback") << std::optional<QString>()
                                     << QStringLiteral("\"11111111-2222-4333-8444-555555555555\"");
    // This optional holds a value, an empty string, unlike the row above. Both reach the builder
    // as an empty string through value_or, and both must give the fallback id.
    QTest::newRow("empty id: fallback") << std::optional<QString>(QString())
                                        << QStringLiteral("\"11111111-2222-4333-8444-555555555555\"");
    QTest::newRow("quotation mark and backslash are escaped")
        << std::optional<QString>(QStringLiteral("ab\"cd\\ef")) << QStringLiteral(R"("ab\"cd\\ef")");
    QTest::newRow("not a uuid, kept as it is, untrimmed, non-ASCII unchanged")
        << std::optional<QString>(QStringLiteral(" ключ/1 ")) << QStringLiteral("\" ключ/1 \"");
    QTest::newRow("control characters are escaped")
        << std::optional<QString>(QStringLiteral("a\nb\tc") + QChar(0x01)) << QStringLiteral(R"("a\nb\tc\u0001")");
}

void TestTunnelTexts::configDocument()
{
    QFETCH(std::optional<QString>, uuid3xui);
    QFETCH(QString, jsonId);
    Deployment deployment;
    deployment.serverAddress = kServer;
    deployment.fallbackClientId = kFallback;
    deployment.serverCertPin = kPin;
    HomeScreenState state(deployment, Timings{});
    // The id goes in through the account state and comes back through its accessor, so a row also
    // covers that the state hands it on unchanged.
    state.account()->setStateForTest([&](auto &a) { a.uuid3xui = uuid3xui; });
    QCOMPARE(tunnel::_buildConfig(deployment, state.account()->uuid3xui().value_or(QString())), expectedDocument(jsonId));
}

void TestTunnelTexts::routeScript_isByteForByte()
{
    const QString expected = QStringLiteral(
        "$gw = (Find-NetRoute -RemoteIPAddress '203.0.113.7' -ErrorAction SilentlyContinue | Where-Object { "
        "$_.NextHop } | Select-Object -First 1).NextHop; if ($gw) { route add 203.0.113.7 mask 255.255.255.255 $gw "
        "metric 1 | Out-Null }; $idx = $null; for ($i = 0; $i -lt 30; $i++) { $idx = (Get-NetAdapter -Name "
        "'ZavruTun' -ErrorAction SilentlyContinue).ifIndex; if ($idx) { break }; Start-Sleep -Milliseconds 500 }; "
        "if ($idx -and $gw) { netsh interface ip set address name=\"ZavruTun\" static 10.0.0.2 255.255.255.0 | "
        "Out-Null; route add 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF $idx metric 1 | Out-Null; route add 128.0.0.0 mask "
        "128.0.0.0 0.0.0.0 IF $idx metric 1 | Out-Null }; Write-Output $gw; Write-Output $idx");
    QCOMPARE(routeScript(kServer), expected);
}

void TestTunnelTexts::psArguments_areExact()
{
    // The script must stay one argument with its quotes untouched, and come last, because
    // PowerShell takes everything after -Command as the command.
    QCOMPARE(psArguments(QStringLiteral("a 'b' \"c\"")),
             QStringList({"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", "a 'b' \"c\""}));
}

void TestTunnelTexts::routeOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<QString>>("bypass");
    QTest::addColumn<std::optional<QString>>("ifIndex");
    QTest::addColumn<QString>("cleanup");
    const std::optional<QString> none;
    const std::optional<QString> server(kServer);
    QTest::newRow("gateway and index, CR and blanks")
        << QStringLiteral("  192.168.1.1 \r\n\t17  \r\n") << server << std::optional<QString>(QStringLiteral("17"))
        << QStringLiteral("route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; route delete 128.0.0.0 mask 128.0.0.0 "
                          "0.0.0.0 IF 17; route delete 203.0.113.7");
    QTest::newRow("gateway only") << QStringLiteral("192.168.1.1\r\n\r\n") << server << none
                                  << QStringLiteral("route delete 203.0.113.7");
    QTest::newRow("blank lines before the values")
        << QStringLiteral("\n\r\n 10.1.1.1\n\n 5\n") << server << std::optional<QString>(QStringLiteral("5"))
        << QStringLiteral("route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 5; "
                          "route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF 5; "
                          "route delete 203.0.113.7");
    // Blank lines are skipped, so 23 becomes the first value and no index is left. The clean-up
    // still covers the script's work, since without a gateway it adds no routes at all.
    QTest::newRow("no gateway, adapter found: the index reads as the gateway")
        << QStringLiteral("\r\n23\r\n") << server << none << QStringLiteral("route delete 203.0.113.7");
    QTest::newRow("empty output") << QString() << none << none << QString();
    // The index is pasted into the clean-up command, so the whole line has to be digits. It is
    // dropped entirely, not cut down to 17, while the gateway line before it still counts.
    QTest::newRow("index that is not a number is not recorded")
        << QStringLiteral("192.168.1.1\r\n17; Remove-Item x\r\n") << server << none
        << QStringLiteral("route delete 203.0.113.7");
    QTest::newRow("signed index is not recorded")
        << QStringLiteral("192.168.1.1\n-1\n") << server << none << QStringLiteral("route delete 203.0.113.7");
    // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value; the next row has 11 digits and is
    // refused.
    QTest::newRow("index of 10 digits, the most an interface index has")
        << QStringLiteral("192.168.1.1\n4294967295\n") << server << std::optional<QString>(QStringLiteral("4294967295"))
        << QStringLiteral("route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 4294967295; "
                          "route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF 4294967295; route delete 203.0.113.7");
    QTest::newRow("longer index is not recorded")
        << QStringLiteral("192.168.1.1\n17000000000\n") << server << none << QStringLiteral("route delete 203.0.113.7");
    QTest::newRow("index of ten million digits is not recorded")
        << QStringLiteral("192.168.1.1\n") + QString(10'000'000, QLatin1Char('7')) << server << none
        << QStringLiteral("route delete 203.0.113.7");
}

void TestTunnelTexts::routeOutput()
{
    QFETCH(QString, output);
    QFETCH(std::optional<QString>, bypass);
    QFETCH(std::optional<QString>, ifIndex);
    QFETCH(QString, cleanup);
    // The server address is passed in because the script prints only the gateway and the index.
    const RecordedRoutes routes = routesFromScriptOutput(output, kServer);
    QCOMPARE(routes.bypassRouteHost, bypass);
    QCOMPARE(routes.tunIfIndex, ifIndex);
    // The clean-up is built from the record just parsed, so each row checks the path from script
    // output to delete commands.
    QCOMPARE(routeCleanupScript(routes), cleanup);
}

void TestTunnelTexts::counterCommand_isByteForByte()
{
    // Received comes before sent, and the parser tells the two apart by position alone. With no
    // adapter nothing is printed, which is the "empty" row below.
    QCOMPARE(kAdapterCountersCommand,
             QStringLiteral("$s = Get-NetAdapterStatistics -Name 'ZavruTun' -ErrorAction SilentlyContinue; if ($s) { "
                            "Write-Output $s.ReceivedBytes; Write-Output $s.SentBytes }"));
}

void TestTunnelTexts::counters_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<bool>("valid");
    QTest::newRow("two lines") << QStringLiteral("1000\r\n2000\r\n") << qint64(1000) << qint64(2000) << true;
    QTest::newRow("blank lines around and between")
        << QStringLiteral("\r\n  \n 5 \r\n\r\n 6\n\n") << qint64(5) << qint64(6) << true;
    QTest::newRow("further lines ignored") << QStringLiteral("1\n2\nthree\n") << qint64(1) << qint64(2) << true;
    // 8589934592 is 2^33, which a 32-bit counter would lose.
    QTest::newRow("beyond 32 bits") << QStringLiteral("8589934592\n1\n") << qint64(8589934592) << qint64(1) << true;
    QTest::newRow("single number") << QStringLiteral("1000\r\n") << qint64(0) << qint64(0) << false;
    QTest::newRow("empty") << QString() << qint64(0) << qint64(0) << false;
    // One bad line discards the pair: the valid 1000 is not returned on its own.
    QTest::newRow("not a number") << QStringLiteral("1000\n1.5\n") << qint64(0) << qint64(0) << false;
    QTest::newRow("signs") << QStringLiteral("-1\n+2\n") << qint64(0) << qint64(0) << false;
    // 9223372036854775808 is 2^63, one more than qint64 can hold; the "largest" row has 2^63 - 1
    // and is accepted.
    QTest::newRow("beyond 64 bits") << QStringLiteral("9223372036854775808\n1\n") << qint64(0) << qint64(0) << false;
    QTest::newRow("largest") << QStringLiteral("9223372036854775807\n0\n") << qint64(9223372036854775807) << qint64(0)
                             << true;
}

void TestTunnelTexts::counters()
{
    QFETCH(QString, output);
    QFETCH(qint64, received);
    QFETCH(qint64, sent);
    QFETCH(bool, valid);
    const auto parsed = parseAdapterCounters(output);
    QCOMPARE(parsed.has_value(), valid);
    // The zeros in invalid rows are fillers and are not compared. Dereferencing is fine here
    // because a failed QCOMPARE returns from the test, so a valid row gets this far only with a
    // value.
    if (valid)
        QCOMPARE(*parsed, std::pair(received, sent));
}

void TestTunnelTexts::latency_data()
{
    QTest::addColumn<std::vector<qint64>>("samples");
    QTest::addColumn<std::optional<qint64>>("stored");
    QTest::newRow("40 41 43") << std::vector<qint64>{40, 41, 43} << std::optional<qint64>(41);
    // The midpoint is 61 / 2 = 30.5, which must become 31; integer division would give 30.
    QTest::newRow("one failed: 30 31, half up") << std::vector<qint64>{30, 31} << std::optional<qint64>(31);
    QTest::newRow("0 is stored as 1") << std::vector<qint64>{0} << std::optional<qint64>(1);
    // Both samples exceed the upper bound, so the result is held at 9999. At the other end, the
    // row above raises 0 to 1.
    QTest::newRow("above the bound") << std::vector<qint64>{12000, 11000} << std::optional<qint64>(9999);
    // Without samples the result is no value rather than 0, which keeps a failed measurement apart
    // from a fast one.
    QTest::newRow("all failed") << std::vector<qint64>{} << std::optional<qint64>();
}

void TestTunnelTexts::latency()
{
    QFETCH(std::vector<qint64>, samples);
    QFETCH(std::optional<qint64>, stored);
    QCOMPARE(latencyFromSamples(samples), stored);
}

void TestTunnelTexts::clock_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << QStringLiteral("00:00:00");
    QTest::newRow("59") << qint64(59) << QStringLiteral("00:00:59");
    QTest::newRow("3600") << qint64(3600) << QStringLiteral("01:00:00");
    QTest::newRow("3661") << qint64(3661) << QStringLiteral("01:01:01");
    QTest::newRow("86399") << qint64(86399) << QStringLiteral("23:59:59");
    // 360000 / 3600 = 100: hours neither wrap into days at 24 nor stop at two digits.
    QTest::newRow("360000") << qint64(360000) << QStringLiteral("100:00:00");
}

void TestTunnelTexts::clock()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(sessionClockText(seconds), text);
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc include after
// it is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTunnelTexts)
#include "tst_tunnel_texts.moc"
