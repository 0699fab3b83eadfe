// The decisions behind the recovery, without an event loop: the health watchdog's reading of the
// traffic samples, and which parts of a stored route record may go into a command.
#include "monitoring/tunnel_watchdog.h"
#include "service/route_record.h"

#include <QTest>

namespace {
using namespace std::chrono_literals;
// Handed to validRoutes as the server and used as the host of the accepted rows, so those rows
// match by construction.
const QString kServer = QStringLiteral("203.0.113.7");
constexpr int kStallSamples = 3;
// Measured between verdicts on the times after "@", never in real time: a restart at 6 s and a
// stall at 14 s are 8 s apart.
constexpr auto kRepeatWindow = 60s;

/// Runs `steps` through a watchdog and gives one character per sample: "." healthy, "R" restart,
/// "G" give up. A step is "received/sent@seconds", "S" (the meter starts a new session) or "C"
/// (the user connects anew).
QString verdicts(const QString &steps)
{
    // A fresh watchdog for each call, so no row inherits a restart or a count from another.
    TunnelWatchdog watchdog(kStallSamples, kRepeatWindow);
    const TunnelWatchdog::Clock::time_point start{};
    QString result;
    for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("S")) {
            // Markers add no character, so the expected text counts only the traffic samples.
            watchdog.newSession();
            continue;
        }
        if (step == QLatin1String("C")) {
            watchdog.newConnection();
            continue;
        }
        // "0/100@2" becomes received 0, sent 100, at 2 s. Text that is missing or not a number
        // reads as 0 instead of failing, so a typo in a row silently changes its samples.
        const QStringList counters = step.section(QLatin1Char('@'), 0, 0).split(QLatin1Char('/'));
        const auto at = start + std::chrono::seconds(step.section(QLatin1Char('@'), 1).toLongLong());
        switch (watchdog.sample(counters.value(0).toLongLong(), counters.value(1).toLongLong(), at)) {
        case TunnelWatchdog::Verdict::Healthy:
            result += QLatin1Char('.');
            break;
        case TunnelWatchdog::Verdict::Restart:
            result += QLatin1Char('R');
            break;
        case TunnelWatchdog::Verdict::GiveUp:
            result += QLatin1Char('G');
            break;
        }
    }
    return result;
}

const QString kStall = QStringLiteral("0/0@0 0/100@2 0/200@4 0/300@6"); // base + three stalled samples
} // namespace

// QTest pairs the slots by name: a "_data" slot fills the table, then its partner runs once for
// each row.
class TestRecovery : public QObject {
    Q_OBJECT
private slots:
    void watchdog_data();
    void watchdog();
    void storedRoutes_data();
    void storedRoutes();
};

void TestRecovery::watchdog_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sent grows three samples, nothing received: restart") << kStall << "...R";
    QTest::newRow("two stalled samples are not enough") << "0/0@0 0/100@2 0/200@4 9/300@6"
                                                        << "....";
    // The reply at 6 s clears two stalled samples; those at 8, 10 and 12 s make three again.
    QTest::newRow("a reply starts the count over") << "0/0@0 0/100@2 0/200@4 5/300@6 5/400@8 5/500@10 5/600@12"
                                                   << "......R";
    QTest::newRow("idle: nothing sent, nothing received") << "7/7@0 7/7@2 7/7@4 7/7@6 7/7@8"
                                                          << ".....";
    // Sent falls from 5000 to 100, so that sample is a new base and only two stalled ones follow.
    // Counted as a stall, it would make the last one "R".
    QTest::newRow("counters that start over are no stall") << "0/5000@0 0/100@2 0/200@4 0/300@6"
                                                           << "....";
    // The second stall completes at 14 s, 8 s after the restart. The new session in between does
    // not clear the memory of that restart.
    QTest::newRow("again within the minute: the banner, once, then quiet")
        << kStall + " S 0/0@8 0/100@10 0/200@12 0/300@14 0/400@16 0/500@18 0/600@20"
        << "...R...G...";
    // The last sample is at 67 s, not 66, to put it 61 s after the restart, past the window.
    QTest::newRow("again after the minute: another restart") << kStall + " S 0/0@60 0/100@62 0/200@64 0/300@67"
                                                             << "...R...R";
    // Same timing as the row that gives up; only the "C" in place of "S" turns "G" into "R".
    QTest::newRow("a new connection forgets the restart") << kStall + " C 0/0@8 0/100@10 0/200@12 0/300@14"
                                                          << "...R...R";
    // Without the "S", the sample at 6 s would be the third stalled one and restart.
    QTest::newRow("a new session starts from a fresh base") << "0/0@0 0/100@2 0/200@4 S 0/300@6 0/400@8"
                                                            << ".....";
}

void TestRecovery::watchdog()
{
    QFETCH(QString, steps);
    QFETCH(QString, expected);
    QCOMPARE(verdicts(steps), expected);
}

void TestRecovery::storedRoutes_data()
{
    using Text = std::optional<QString>;
    QTest::addColumn<Text>("index");
    QTest::addColumn<Text>("host");
    QTest::addColumn<Text>("expectedIndex");
    QTest::addColumn<Text>("expectedHost");
    const Text none;
    const Text host = kServer;
    const Text index = QStringLiteral("17");
    QTest::newRow("both") << index << host << index << host;
    QTest::newRow("host only") << none << host << none << host;
    QTest::newRow("index only") << index << none << index << none;
    // A bad index is dropped alone, while the valid host stays usable.
    QTest::newRow("a command after the index") << Text(QStringLiteral("17; Remove-Item C:\\x")) << host << none << host;
    // Any host but the server drops the whole record, its index too.
    QTest::newRow("another host") << index << Text(QStringLiteral("203.0.113.8")) << none << none;
    QTest::newRow("the default routes' address") << index << Text(QStringLiteral("0.0.0.0")) << none << none;
    // Begins with the server's address, so a check of the prefix alone would let it through.
    QTest::newRow("a command after the host") << index << Text(QStringLiteral("203.0.113.7; calc")) << none << none;
    QTest::newRow("a host name") << none << Text(QStringLiteral("example.org")) << none << none;
    QTest::newRow("a short form of the address") << none << Text(QStringLiteral("203.0.7")) << none << none;
    QTest::newRow("an IPv6 address") << none << Text(QStringLiteral("::1")) << none << none;
    QTest::newRow("empty texts") << Text(QString()) << Text(QString()) << none << none;
}

void TestRecovery::storedRoutes()
{
    // The same type as the local alias Text in the data slot; QFETCH needs the column's exact
    // type.
    QFETCH(std::optional<QString>, index);
    QFETCH(std::optional<QString>, host);
    QFETCH(std::optional<QString>, expectedIndex);
    QFETCH(std::optional<QString>, expectedHost);
    // Index and host share a type, so swapping them would still compile.
    const RecordedRoutes routes = route_record::validRoutes(index, host, kServer);
    QCOMPARE(routes.tunIfIndex, expectedIndex);
    QCOMPARE(routes.bypassRouteHost, expectedHost);
}

// Creates no application object, so nothing tested here may depend on one.
QTEST_APPLESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
