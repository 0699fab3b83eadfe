// The statistics tab: placeholders before any session, the clock and its colour, the latency
// colour at 99 and 100 ms, and the seven fixed bars.
#include "home/theme.h"
#include "ui_harness.h"

#include <QTest>

// Figures are put in through the ForTest setters of the clock, the traffic and the latency, so no
// test here waits for real seconds or a real connection.
class TestStatsTab : public QObject {
    Q_OBJECT
private slots:
    void placeholdersBeforeAnySession();
    void clockWhileConnected();
    void figuresStandStillWhileUnseen();
    void totalsAndLatency_data();
    void totalsAndLatency();
    void sevenFixedBars();
};

// Nothing but the account is loaded: no phase, no traffic and no ping is set, so these are the
// texts of untouched defaults.
void TestStatsTab::placeholdersBeforeAnySession()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Stats);
    UiHarness ui(&state);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("sessionClock"))), QStringLiteral("--:--:--"));
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("sessionClock"))), Theme::mutedText());
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("rxValue"))), QStringLiteral("--"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("txValue"))), QStringLiteral("--"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("pingValue"))), QStringLiteral("--"));
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("pingValue"))), Theme::mutedText());
    QCOMPARE(ui.get(QStringLiteral("sessionClock"))->property("font").value<QFont>().pixelSize(), 38);
}

void TestStatsTab::clockWhileConnected()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Stats);
    // 3723 seconds are 1 h, 2 min and 3 s. They are set before connecting, so there is a time to
    // show as soon as the phase changes.
    state.clock()->setSessionSecondsForTest(3723);
    UiHarness ui(&state);
    state.tunnel()->setPhaseForTest(TunnelController::Phase::Connected);
    // The text follows the flag at once; only the colour follows the animation.
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("sessionClock"))), state.clock()->_sessionTime());
    // The colour is read right after the phase change, before the animated value has moved, and is
    // therefore still muted.
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("sessionClock"))), Theme::mutedText());
    // Sets the animation's end value directly instead of waiting for it.
    state._connectCtrl->setValue(1.0);
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("sessionClock"))), Theme::accentGreen());

    // After a disconnect the clock shows its placeholder, the totals stay.
    state.traffic()->setFiguresForTest(0, 0, 2048, 0);
    state.tunnel()->setPhaseForTest(TunnelController::Phase::Disconnected);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("sessionClock"))), QStringLiteral("--:--:--"));
    // The third figure is the received total in bytes: 2048 / 1024 = 2.0 КБ. It is still shown
    // although the phase is no longer connected.
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("rxValue"))), QStringLiteral("2.0 КБ"));
}

// Hidden (to the tray), the tab takes in neither the clock's ticks nor the meter's samples: what
// it shows stays, and is the session's again the moment the window is seen.
void TestStatsTab::figuresStandStillWhileUnseen()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Stats);
    state.clock()->setSessionSecondsForTest(3723);
    state.traffic()->setFiguresForTest(0, 0, 2048, 0);
    UiHarness ui(&state);
    state.tunnel()->setPhaseForTest(TunnelController::Phase::Connected);
    ui.window()->hide();
    // The second set of figures must arrive at a window that is already unexposed, otherwise the
    // tab would rightly take it in.
    QTRY_VERIFY(!ui.window()->isExposed());
    state.clock()->setSessionSecondsForTest(3724);
    state.traffic()->setFiguresForTest(0, 0, 4096, 1024);
    // Still the first set: 3723 s read 01:02:03, 2048 bytes read 2.0 КБ, and a sent total of 0
    // reads as dashes.
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("sessionClock"))), QStringLiteral("01:02:03"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("rxValue"))), QStringLiteral("2.0 КБ"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("txValue"))), QStringLiteral("--"));
    ui.window()->show();
    // Only the first comparison retries, as it waits for the window to be exposed again; the
    // totals must have caught up by the same moment. 3724 s give 01:02:04, and 4096 and 1024 bytes
    // give 4.0 and 1.0 КБ.
    QTRY_COMPARE(UiHarness::text(ui.get(QStringLiteral("sessionClock"))), QStringLiteral("01:02:04"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("rxValue"))), QStringLiteral("4.0 КБ"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("txValue"))), QStringLiteral("1.0 КБ"));
}

void TestStatsTab::totalsAndLatency_data()
{
    QTest::addColumn<qint64>("rx");
    QTest::addColumn<qint64>("tx");
    QTest::addColumn<qint64>("pingMs");
    QTest::addColumn<QString>("rxText");
    QTest::addColumn<QString>("txText");
    QTest::addColumn<QString>("pingText");
    // Colours are given as ARGB numbers and not taken from the theme, so a changed theme colour
    // shows up here.
    QTest::addColumn<uint>("pingColour");
    // Zero and a negative total both read as dashes. 99 ms is the last value that gets the bright
    // colour.
    QTest::newRow("first seconds: zero totals, 99 ms") << qint64(0) << qint64(-1) << qint64(99) << "--"
                                                       << "--"
                                                       << "99 мс" << 0xFF4ADE80u;
    // 734003200 / 1048576 = 700, shown with two decimals in МБ; 1536 / 1024 = 1.5, with one in КБ.
    // 100 ms is the first value in the muted colour.
    QTest::newRow("totals, 100 ms") << qint64(734003200) << qint64(1536) << qint64(100) << "700.00 МБ"
                                    << "1.5 КБ"
                                    << "100 мс" << 0xFF7A9488u;
}

void TestStatsTab::totalsAndLatency()
{
    QFETCH(qint64, rx);
    QFETCH(qint64, tx);
    QFETCH(qint64, pingMs);
    QFETCH(QString, rxText);
    QFETCH(QString, txText);
    QFETCH(QString, pingText);
    QFETCH(uint, pingColour);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Stats);
    UiHarness ui(&state);
    // The rates stay 0; the totals are the third and fourth figures.
    state.traffic()->setFiguresForTest(0, 0, rx, tx);
    state.latency()->setPingForTest(pingMs);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("rxValue"))), rxText);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("txValue"))), txText);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("pingValue"))), pingText);
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("pingValue"))).rgba(), pingColour);
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("rxValue"))), Theme::brightGreen());
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("txValue"))), Theme::accentGreen());
}

void TestStatsTab::sevenFixedBars()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Stats);
    UiHarness ui(&state);
    // Each bar is half its value high: 35 gives 17.5 and 100 gives 50.
    const int values[] = {35, 52, 42, 68, 58, 82, 100};
    qreal base = -1;
    for (int i = 0; i < 7; ++i) {
        QQuickItem *bar = ui.get(QStringLiteral("chartBar%1").arg(i));
        QCOMPARE(bar->width(), 24.0);
        QCOMPARE(bar->height(), values[i] * 0.5);
        const qreal bottom = UiHarness::sceneRect(bar).bottom();
        // All bars stand on one line, so each bottom must equal the one before it; -1 marks that
        // there is none yet.
        if (base >= 0)
            QCOMPARE(bottom, base);
        base = bottom;
        // Bars above 60 are lit: 68 and 82 in translucent green (alpha 0x96), 100 in the same
        // green but opaque. 35, 52, 42 and 58 stay dark.
        const bool lit = values[i] > 60;
        QCOMPARE(bar->property("topColor").value<QColor>().rgba(),
                 values[i] == 100 ? 0xFF22C55Eu : (lit ? 0x9622C55Eu : 0xFF1E332Au));
    }
    // 24 wide with 3 on each side: 30 from bar to bar.
    QCOMPARE(UiHarness::sceneRect(ui.get(QStringLiteral("chartBar1"))).left() -
                 UiHarness::sceneRect(ui.get(QStringLiteral("chartBar0"))).left(),
             30.0);
    // The brightest bar's top is accent green on screen.
    const QImage shot = ui.grab();
    const QRectF last = UiHarness::sceneRect(ui.get(QStringLiteral("chartBar6")));
    // Samples the middle of the bar, 2 pixels below its top edge, to stay clear of edge smoothing.
    // Scene coordinates are used as pixel positions, so the picture must be at scale 1.
    const QColor top = shot.pixelColor(int(last.center().x()), int(last.top()) + 2);
    // Leaves room for the gradient and for rendering differences: green may be 182 to 212 around
    // 0xC5 (197), red must stay under 64.
    QVERIFY2(qAbs(top.green() - 0xC5) < 16 && top.red() < 0x40, qPrintable(top.name()));
}

ZAVRU_UI_TEST_MAIN(TestStatsTab)
#include "tst_stats_tab.moc"
