// The servers tab: the grade table with its bounds, figure and unit on one base line, and the
// refresh control, enabled or measuring.
#include "home/theme.h"
#include "ui_harness.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using OptMs = std::optional<qint64>;
Q_DECLARE_METATYPE(OptMs)

class TestServersTab : public QObject {
    Q_OBJECT
private slots:
    void gradeFollowsTheLatency_data();
    void gradeFollowsTheLatency();
    void figureAndUnitShareABaseLine();
    void refreshIgnoresTapsWhileMeasuring();
};

// The rows sit on both sides of each bound: up to 79 is excellent, 80 to 149 good, 150 and above
// high. A measured grade has the figure's colour with alpha 0xB4, while the prompt shown before a
// measurement is fully opaque.
void TestServersTab::gradeFollowsTheLatency_data()
{
    QTest::addColumn<OptMs>("pingMs");
    QTest::addColumn<QString>("figure");
    // Unsigned, to match the type that rgba() returns; QCOMPARE needs the same type on both sides.
    QTest::addColumn<uint>("colour");
    QTest::addColumn<QString>("grade");
    QTest::addColumn<uint>("gradeColour");
    QTest::newRow("never measured") << OptMs{} << "--" << 0xFF7A9488u << "Нажмите, чтобы измерить пинг" << 0xFF7A9488u;
    QTest::newRow("79") << OptMs{79} << "79" << 0xFF4ADE80u << "Отличное соединение" << 0xB44ADE80u;
    QTest::newRow("80") << OptMs{80} << "80" << 0xFFFBBF24u << "Хорошее соединение" << 0xB4FBBF24u;
    QTest::newRow("149") << OptMs{149} << "149" << 0xFFFBBF24u << "Хорошее соединение" << 0xB4FBBF24u;
    QTest::newRow("150") << OptMs{150} << "150" << 0xFF7A9488u << "Высокая задержка" << 0xB47A9488u;
}

// The tunnel stays disconnected in every row, so this tab must show a measured ping without a
// connection, unlike the server card.
void TestServersTab::gradeFollowsTheLatency()
{
    QFETCH(OptMs, pingMs);
    QFETCH(QString, figure);
    QFETCH(uint, colour);
    QFETCH(QString, grade);
    QFETCH(uint, gradeColour);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Servers);
    UiHarness ui(&state);
    state.latency()->setPingForTest(pingMs);

    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("pingFigure"))), figure);
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("pingFigure"))).rgba(), colour);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("pingUnit"))), QStringLiteral("мс"));
    // Keeps the red, green and blue of the figure and replaces its alpha: for 79, 0xFF4ADE80
    // becomes 0xB44ADE80. This holds for the unmeasured row too, though its grade text is opaque.
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("pingUnit"))).rgba(), (colour & 0x00FFFFFFu) | 0xB4000000u);
    QCOMPARE(ui.get(QStringLiteral("gradeIcon"))->property("color").value<QColor>().rgba(), colour);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("gradeText"))), grade);
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("gradeText"))).rgba(), gradeColour);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("pingNote"))),
             QStringLiteral("Обновляется каждые 10 секунд при подключении"));
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("pingNote"))), Theme::dim());
}

void TestServersTab::figureAndUnitShareABaseLine()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Servers);
    state.latency()->setPingForTest(42);
    UiHarness ui(&state);
    QQuickItem *figure = ui.get(QStringLiteral("pingFigure"));
    QQuickItem *unit = ui.get(QStringLiteral("pingUnit"));
    // An item's baseline offset counts from its own top. Both are mapped to the scene because the
    // two texts differ in size, and aligning their tops or centres would leave the base lines
    // apart.
    const qreal figureBase = figure->mapToScene({0, figure->baselineOffset()}).y();
    const qreal unitBase = unit->mapToScene({0, unit->baselineOffset()}).y();
    QCOMPARE(figureBase, unitBase);
    QCOMPARE(figure->property("font").value<QFont>().pixelSize(), 28);
    QCOMPARE(unit->property("font").value<QFont>().pixelSize(), 14);
    // The gap is at least 4, with half a pixel allowed for rounding of the text widths.
    QVERIFY(UiHarness::sceneRect(unit).left() >= UiHarness::sceneRect(figure).right() + 4 - 0.5);
}

// Taps the control when idle, while measuring and when idle again, and expects the count to go 1,
// 1, 2. setPingForTest sets the measuring state by hand, so the checks do not depend on the timing
// of the real measurements.
void TestServersTab::refreshIgnoresTapsWhileMeasuring()
{
    // The taps start real measurements: aim them at a closed loopback port with short waits, so
    // that they end quickly and none is still under way when the test ends.
    Deployment deployment = Deployment::fromBuild();
    deployment.serverAddress = QStringLiteral("127.0.0.1");
    {
        // Listening without a given port makes the system pick a free one. Its number has to be
        // read while the server is still open, and the inner scope then closes it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        deployment.serverPort = probe.serverPort();
    } // closed again: connections to it are refused at once
    Timings timings;
    // Even if attempts ran into their time limit, three of 100 ms with pauses of 5 ms come to
    // about 310 ms, which fits in the 500 ms wait at the end.
    timings.pingAttemptTimeout = std::chrono::milliseconds(100);
    timings.pingPause = std::chrono::milliseconds(5);
    HomeScreenState state(deployment, timings);
    showLoadedAccount(state, Tab::Servers);
    UiHarness ui(&state);
    QQuickItem *tab = ui.get(QStringLiteral("serversTab"));
    QSignalSpy measures(tab, SIGNAL(measureRequested()));
    QQuickItem *refresh = ui.get(QStringLiteral("refreshControl"));
    QCOMPARE(refresh->size(), QSizeF(38, 38));
    QVERIFY(ui.find(QStringLiteral("refreshIcon")));
    ui.click(refresh);
    QCOMPARE(measures.size(), 1);

    // The probe marks the measurement: spinners, "Измерение...", and no taps.
    state.latency()->setPingForTest(42, true);
    QVERIFY(ui.find(QStringLiteral("refreshSpinner")));
    QVERIFY(!ui.find(QStringLiteral("refreshIcon")));
    QVERIFY(ui.find(QStringLiteral("measureSpinner")));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("measuringText"))), QStringLiteral("Измерение..."));
    // The figure gives way to the measuring text, so an old number is not shown as if it were
    // current.
    QVERIFY(!ui.find(QStringLiteral("pingFigure")));
    QCOMPARE(refresh->property("border").value<QObject *>()->property("color").value<QColor>().rgba(), 0x5022C55Eu);
    // The grade still shows the previous result.
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("gradeText"))), QStringLiteral("Отличное соединение"));
    ui.click(refresh);
    QCOMPARE(measures.size(), 1);

    // Ends the measuring state with a new result: the figure returns and the control takes taps
    // again, which the next click confirms.
    state.latency()->setPingForTest(120, false);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("pingFigure"))), QStringLiteral("120"));
    ui.click(refresh);
    QCOMPARE(measures.size(), 2);
    QVERIFY(ui.findByAccessibleName(QStringLiteral("Измерить пинг")));
    // Let the measurements the taps started run out (three refused attempts each).
    QTest::qWait(500);
    // The measuring flag was set by hand above, so on its own it does not tell whether the earlier
    // measurement has ended; the fixed wait comes first and this check after it.
    QTRY_VERIFY(!state.latency()->pingMeasuring());
}

ZAVRU_UI_TEST_MAIN(TestServersTab)
#include "tst_servers_tab.moc"
