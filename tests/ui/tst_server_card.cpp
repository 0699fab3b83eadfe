// The server card: the latency readout table, the subtitle, the speed strip (present only
// while connected, 400 ms of growth, "-- Б/с" for rates that are not positive), the map strip.
#include "home/theme.h"
#include "ui_harness.h"
#include "widgets/world_map_painter.h"

#include <QSignalSpy>
#include <QTest>

using OptMs = std::optional<qint64>;
// Makes the optional usable as a column of a QTest data table and with QFETCH. An empty value
// stands for no measurement.
Q_DECLARE_METATYPE(OptMs)

namespace {

// Sets the tunnel's phase directly. What is animated in answer to it takes its own time, so
// callers wait for heights with QTRY macros.
void setConnected(HomeScreenState &state, bool connected)
{
    state.tunnel()->setPhaseForTest(connected ? TunnelController::Phase::Connected
                                              : TunnelController::Phase::Disconnected);
}
} // namespace

// QTest runs each private slot as a test; a slot whose name ends in _data fills the table for the
// slot it is named after.
class TestServerCard : public QObject {
    Q_OBJECT
private slots:
    void latencyReadout_data();
    void latencyReadout();
    void speedStripOnlyWhileConnected();
    void ratesThatAreNotPositiveShowDashes();
    void ratesStandStillWhileUnseen();
    void latencyAndMapFollowTheConnectedLook();
};

// The rows cross connected with measured. The second one matters most: 42 ms is known, yet a
// disconnected card must still show dashes.
void TestServerCard::latencyReadout_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<OptMs>("pingMs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("disconnected") << false << OptMs{} << "-- мс"
                                  << "Париж, сервер";
    QTest::newRow("disconnected, measured") << false << OptMs{42} << "-- мс"
                                            << "Париж, сервер";
    QTest::newRow("connected, not measured") << true << OptMs{} << "... мс"
                                             << "Париж — под защитой";
    QTest::newRow("connected, 42") << true << OptMs{42} << "42 мс"
                                   << "Париж — под защитой";
}

void TestServerCard::latencyReadout()
{
    QFETCH(bool, connected);
    QFETCH(OptMs, pingMs);
    QFETCH(QString, text);
    QFETCH(QString, subtitle);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    // The phase and the ping are set after the scene is built, so the texts have to follow the
    // changes and not merely start out right.
    setConnected(state, connected);
    state.latency()->setPingForTest(pingMs);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("latencyText"))), text);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("serverSubtitle"))), subtitle);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("serverCountry"))), QStringLiteral("Франция"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("serverFlag"))), QStringLiteral("🇫🇷"));
    QCOMPARE(ui.get(QStringLiteral("serverFlag"))->property("font").value<QFont>().family(), Theme::emojiFamily());
}

void TestServerCard::speedStripOnlyWhileConnected()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    // The strip has to be found while it is collapsed and invisible, hence the false passed to the
    // lookup.
    QQuickItem *strip = ui.find(QStringLiteral("speedStrip"), false);
    QVERIFY(strip);
    QCOMPARE(strip->height(), 0.0);
    QVERIFY(!strip->isVisible());
    // Taken while the strip is collapsed, so the later comparisons show that the card grows and
    // shrinks by the strip's 70 and nothing else.
    const qreal cardHeight = ui.get(QStringLiteral("serverCard"))->height();

    setConnected(state, true);
    // It grows over 400 ms, passing through heights between.
    QTRY_VERIFY(strip->height() > 5 && strip->height() < 65);
    QTRY_COMPARE(strip->height(), 70.0);
    QTRY_COMPARE(ui.get(QStringLiteral("serverCard"))->height(), cardHeight + 70);

    setConnected(state, false);
    // Closing is animated as well: a strip that jumped from 70 straight to 0 would never be caught
    // between 5 and 65, and this would time out.
    QTRY_VERIFY(strip->height() > 5 && strip->height() < 65);
    QTRY_COMPARE(strip->height(), 0.0);
    QTRY_COMPARE(ui.get(QStringLiteral("serverCard"))->height(), cardHeight);
}

void TestServerCard::ratesThatAreNotPositiveShowDashes()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    state.tunnel()->setPhaseForTest(TunnelController::Phase::Connected);
    UiHarness ui(&state);
    // 450 ms outlasts the 400 ms of growth, so the rates are read in a fully open strip.
    UiHarness::settle(450);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("downRate"))), QStringLiteral("-- Б/с"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("upRate"))), QStringLiteral("-- Б/с"));
    // The first two figures are the down and up rates in bytes per second. 1536000 / 1024 / 1024 =
    // 1.4648, shown as 1.46 МБ/с; 84200 / 1024 = 82.23, shown as 82.2 КБ/с.
    state.traffic()->setFiguresForTest(1536000.0, 84200.0, 0, 0);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("downRate"))), QStringLiteral("1.46 МБ/с"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("upRate"))), QStringLiteral("82.2 КБ/с"));
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("downRate"))), Theme::brightGreen());
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("upRate"))), Theme::accentGreen());
}

// Hidden (to the tray), the window takes in no sample: the rates shown stay, and are the
// meter's again the moment it is seen.
void TestServerCard::ratesStandStillWhileUnseen()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    state.tunnel()->setPhaseForTest(TunnelController::Phase::Connected);
    UiHarness ui(&state);
    UiHarness::settle(450);
    state.traffic()->setFiguresForTest(1536000.0, 84200.0, 0, 0);
    ui.window()->hide();
    // Hiding may reach the window later than the call, so the next sample waits until the window
    // is no longer exposed; sent earlier, it could still be taken in.
    QTRY_VERIFY(!ui.window()->isExposed());
    state.traffic()->setFiguresForTest(2048.0, 0.0, 0, 0);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("downRate"))), QStringLiteral("1.46 МБ/с"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("upRate"))), QStringLiteral("82.2 КБ/с"));
    ui.window()->show();
    // Exposure comes back through the event loop, hence the retry. 2048 / 1024 gives 2.0, and the
    // up rate of 0 turns to dashes in the same refresh, so it is compared without one.
    QTRY_COMPARE(UiHarness::text(ui.get(QStringLiteral("downRate"))), QStringLiteral("2.0 КБ/с"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("upRate"))), QStringLiteral("-- Б/с"));
}

void TestServerCard::latencyAndMapFollowTheConnectedLook()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    auto *map = qobject_cast<WorldMapPainter *>(ui.get(QStringLiteral("mapStrip")));
    QVERIFY(map);
    QCOMPARE(map->height(), 44.0);
    QCOMPARE(map->progress(), 0.0);
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("latencyText"))), Theme::mutedText());

    // Sets the animated value by hand, with the tunnel still disconnected: the map and the latency
    // colour follow this value and not the phase. At 0.5 the colour is halfway between muted and
    // bright green.
    state._connectCtrl->setValue(0.5);
    QCOMPARE(map->progress(), 0.5);
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("latencyText"))),
             Theme::mix(Theme::mutedText(), Theme::brightGreen(), 0.5));
    // A redraw with the same look does not repaint the map.
    QSignalSpy mapPaints(map, &WorldMapPainter::progressChanged); // each progress change repaints the map
    // The signals are emitted although nothing changed, which makes their listeners refresh;
    // settling then gives a late progress change the time to show up in the spy.
    emit state.clock()->_sessionSecondsChanged();
    emit state.latency()->_pingMsChanged();
    UiHarness::settle();
    QCOMPARE(mapPaints.size(), 0);
}

ZAVRU_UI_TEST_MAIN(TestServerCard)
#include "tst_server_card.moc"
