// The home tab: which taps reach _toggleConnect in each situation, the status pill and its
// 300 ms animation, the three layers of the status area, the error banner, the check marks.
#include "home/theme.h"
#include "ui_harness.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Drives the home tab through three tunnel situations and checks what it shows and which taps it
// passes on. A test loads the account first, since the frame has no tabs before that, then sets
// the state either before the harness builds the window or after it, to see live views follow. Two
// inputs are kept apart: the tunnel's phase and error text decide words, layers and banner, while
// _connectCtrl, from 0 to 1, drives the connected look. Results are read from items found by
// object name, and taps are counted by a spy on the tab's own signal.
enum class Situation { Disconnected, Connecting, Connected };

// Sets the phase and the connected look together, as both are needed for a consistent situation.
// Connecting keeps the look at 0, so the tab still has its disconnected colours then. It does not
// wait for anything: a caller that reads an animated value afterwards has to wait for it itself.
void putIn(HomeScreenState &state, Situation situation)
{
    const bool connected = situation == Situation::Connected;
    state.tunnel()->setPhaseForTest(situation == Situation::Connecting ? TunnelController::Phase::Connecting
                                    : connected                        ? TunnelController::Phase::Connected
                                                                       : TunnelController::Phase::Disconnected);
    state._connectCtrl->setValue(connected ? 1.0 : 0.0);
}

} // namespace

// Lets the enum travel through QVariant in the data tables. It has to stand outside the namespace
// and before the first addColumn<Situation>.
Q_DECLARE_METATYPE(Situation)

class TestHomeTab : public QObject {
    Q_OBJECT
private slots:
    void tapsReachToggleOnlyWhereTheTableSays_data();
    void tapsReachToggleOnlyWhereTheTableSays();
    void statusAreaAndPillFollowTheFlags_data();
    void statusAreaAndPillFollowTheFlags();
    void pillColoursAnimateOver300ms();
    void bannerWrapsAndDisappears();
    void bannerStandsAboveTheDisconnectedControlsWhileReconnecting();
    void checkMarksFollowTheConnectedLook();
    void columnStacksTheListedItemsWithTheirGaps_data();
    void columnStacksTheListedItemsWithTheirGaps();
    void controlsHaveAccessibleNames();
};

void TestHomeTab::tapsReachToggleOnlyWhereTheTableSays_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QString>("control");
    // How many toggles one tap must cause: 0 means that the tap is swallowed or hits nothing.
    QTest::addColumn<int>("taps");
    // The round button works in both settled situations, while each text control works only in its
    // own. While connecting, none of the three may toggle, or a second tap would act on a
    // connection that is still starting.
    QTest::newRow("disconnected: button") << Situation::Disconnected << "button" << 1;
    QTest::newRow("disconnected: ПОДКЛЮЧИТЬ") << Situation::Disconnected << "connect" << 1;
    QTest::newRow("disconnected: Отключить") << Situation::Disconnected << "disconnect" << 0;
    QTest::newRow("disconnected: beside the pictures") << Situation::Disconnected << "besidePictures" << 0;
    QTest::newRow("connecting: button") << Situation::Connecting << "button" << 0;
    QTest::newRow("connecting: ПОДКЛЮЧИТЬ") << Situation::Connecting << "connect" << 0;
    QTest::newRow("connecting: Отключить") << Situation::Connecting << "disconnect" << 0;
    QTest::newRow("connected: button") << Situation::Connected << "button" << 1;
    QTest::newRow("connected: ПОДКЛЮЧИТЬ") << Situation::Connected << "connect" << 0;
    QTest::newRow("connected: Отключить") << Situation::Connected << "disconnect" << 1;
    QTest::newRow("connected: beside the pictures") << Situation::Connected << "besidePictures" << 0;
}

void TestHomeTab::tapsReachToggleOnlyWhereTheTableSays()
{
    QFETCH(Situation, situation);
    QFETCH(QString, control);
    QFETCH(int, taps);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    // Set before the window exists, so the tab is built in this situation and no layer change is
    // under way when the tap comes.
    putIn(state, situation);
    UiHarness ui(&state);
    QQuickItem *tab = ui.get(QStringLiteral("homeTab"));
    // The signal is given as a string because the tab is known here only as a QQuickItem, which
    // has no toggleRequested to point at; the name is looked up at run time.
    QSignalSpy toggles(tab, SIGNAL(toggleRequested()));

    // The two text controls overlap in the status area; each is tapped where only it lies.
    if (control == QLatin1String("button")) {
        ui.click(ui.get(QStringLiteral("vizPictures")));
    } else if (control == QLatin1String("besidePictures")) {
        QQuickItem *box = ui.get(QStringLiteral("connectButton"));
        // 12 in from the left is inside the button's box but beside its pictures: the box is wider
        // than the part that reacts.
        ui.click(box, QPointF(12, box->height() / 2));
    } else if (control == QLatin1String("connect")) {
        // With false, find also returns items in a layer that is not showing. The rows expecting 0
        // need this, as they tap the place where the hidden control lies.
        QQuickItem *pill = ui.find(QStringLiteral("connectPill"), false);
        ui.click(pill, QPointF(8, pill->height() / 2));
    } else if (QQuickItem *chip = ui.find(QStringLiteral("disconnectChip"), false)) {
        // 2 from the chip's right edge, just as the pill is tapped 8 from its left edge: towards
        // the middle the two overlap, and the tap could land on the wrong one.
        ui.click(chip, QPointF(chip->width() - 2, chip->height() / 2));
    } else {
        // The chip is made with the connected layer, from the tap that starts a connection on.
        QVERIFY(situation == Situation::Disconnected);
    }
    // Read straight after the tap, with no wait. Where the chip does not exist yet nothing was
    // tapped, and the expected 0 holds by itself.
    QCOMPARE(toggles.size(), taps);
}

void TestHomeTab::statusAreaAndPillFollowTheFlags_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QString>("layer");
    QTest::addColumn<QString>("pillText");
    // An empty name stands for no shield at all: the pill shows its spinner instead.
    QTest::addColumn<QString>("shield");
    QTest::newRow("disconnected") << Situation::Disconnected << "disconnectedLayer"
                                  << "Не защищено"
                                  << "shield-outline";
    QTest::newRow("connecting") << Situation::Connecting << "connectingLayer"
                                << "Подключение..."
                                << "";
    QTest::newRow("connected") << Situation::Connected << "connectedLayer"
                               << "Защищено"
                               << "shield";
}

void TestHomeTab::statusAreaAndPillFollowTheFlags()
{
    QFETCH(Situation, situation);
    QFETCH(QString, layer);
    QFETCH(QString, pillText);
    QFETCH(QString, shield);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    // Done after the harness this time, so live views have to follow the change.
    putIn(state, situation); // layers switch at once, without a fade

    for (const char *name : {"disconnectedLayer", "connectingLayer", "connectedLayer"}) {
        // All three layers stay in the tree and the hidden ones are at opacity 0, so the search
        // must include items that are not shown.
        QQuickItem *item = ui.find(QLatin1String(name), false);
        QVERIFY(item);
        const bool shown = layer == QLatin1String(name);
        // Exactly 1 or 0, with no settle before it: a layer caught halfway through a fade would
        // fail here.
        QCOMPARE(item->opacity(), shown ? 1.0 : 0.0);
    }
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("pillText"))), pillText);
    // Spinner and shield exclude each other: the spinner must exist exactly when the row names no
    // shield.
    QCOMPARE(ui.find(QStringLiteral("pillSpinner")) != nullptr, shield.isEmpty());
    if (!shield.isEmpty())
        QCOMPARE(ui.get(QStringLiteral("pillShield"))->property("name").toString(), shield);
    // The text is already green although _connectCtrl is still 0, so this colour comes from the
    // phase and not from the connected look.
    if (situation == Situation::Connecting)
        QCOMPARE(UiHarness::color(ui.get(QStringLiteral("pillText"))), Theme::accentGreen());
    if (situation == Situation::Connected)
        QCOMPARE(UiHarness::text(ui.get(QStringLiteral("sessionTimeText"))), state.clock()->_sessionTime());
    // The button shows the disconnected look while connecting.
    QQuickItem *button = ui.get(QStringLiteral("connectButton"));
    QCOMPARE(button->property("isConnected").toBool(), situation == Situation::Connected);
    // Tappable in both settled situations, which matches the button rows of the tap table.
    QCOMPARE(button->property("tappable").toBool(), situation != Situation::Connecting);
}

void TestHomeTab::pillColoursAnimateOver300ms()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    QQuickItem *pill = ui.get(QStringLiteral("statusPill"));
    // AARRGGBB again: the resting fill is white at alpha 8 of 255, and the border is fully opaque.
    QCOMPARE(UiHarness::color(pill).rgba(), 0x08FFFFFFu);
    // The border is a grouped property, so C++ reaches its colour in two steps: first the border
    // object, then that object's color.
    QCOMPARE(pill->property("border").value<QObject *>()->property("color").value<QColor>().rgba(), 0xFF20362Cu);

    // The connected look arrives at once; the pill eases towards it instead of jumping.
    state._connectCtrl->setValue(1.0);
    // One pass lets the change reach the pill and its animation begin. The next check only asks
    // that the final colour is not there yet, so it does not depend on how far the first step got.
    QCoreApplication::processEvents();
    QVERIFY(UiHarness::color(pill).rgba() != 0x194ADE80u);
    // Polls until the end colour arrives, so a slow machine only makes the wait longer, up to the
    // macro's own limit of 5 s.
    QTRY_COMPARE(UiHarness::color(pill).rgba(), 0x194ADE80u);
    // Fill and border end in the same green and differ in alpha alone: 0x19 is 25, 0x50 is 80.
    QTRY_COMPARE(pill->property("border").value<QObject *>()->property("color").value<QColor>().rgba(), 0x504ADE80u);
    // Texts and icons follow the flags, not the animation.
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("pillText"))), QStringLiteral("Не защищено"));
    // Only _connectCtrl has moved and the phase is still disconnected. The word therefore stays,
    // while its colour is already that of the connected look.
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("pillText"))), Theme::brightGreen());
}

void TestHomeTab::bannerWrapsAndDisappears()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    QVERIFY(!ui.find(QStringLiteral("errorBanner")));
    // The reference for both directions: the button must move down for the banner and come back to
    // exactly this place.
    const qreal buttonTop = UiHarness::sceneRect(ui.get(QStringLiteral("connectButton"))).top();

    const QString longText = QStringLiteral("Ошибка запуска VPN: не удалось запустить ядро xray, процесс завершился "
                                            "с кодом 23 до настройки маршрутов через адаптер ZavruTun");
    state.tunnel()->setErrorTextForTest(std::optional<QString>(longText));
    UiHarness::settle();
    QQuickItem *banner = ui.get(QStringLiteral("errorBanner"));
    QQuickItem *text = ui.get(QStringLiteral("errorText"));
    QCOMPARE(UiHarness::text(text), longText);
    // Both checks are needed: a text can run over two lines and still be cut off at the end of the
    // last one.
    QVERIFY(text->property("lineCount").toInt() >= 2);
    QVERIFY(!text->property("truncated").toBool());
    QVERIFY(UiHarness::sceneRect(banner).contains(UiHarness::sceneRect(text)));
    QCOMPARE(UiHarness::color(text), Theme::errorRed());
    QCOMPARE(UiHarness::color(banner).rgba(), 0x14FF5252u);
    // The banner takes room in the column instead of lying over it, so the button moves down, here
    // by more than 40.
    QVERIFY(UiHarness::sceneRect(ui.get(QStringLiteral("connectButton"))).top() > buttonTop + 40);

    // An optional without a value means no error, which is not the same as an empty text.
    state.tunnel()->setErrorTextForTest(std::optional<QString>());
    UiHarness::settle();
    QVERIFY(!ui.find(QStringLiteral("errorBanner")));
    QCOMPARE(UiHarness::sceneRect(ui.get(QStringLiteral("connectButton"))).top(), buttonTop);
}

void TestHomeTab::bannerStandsAboveTheDisconnectedControlsWhileReconnecting()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    // Only the error text is set and the phase is left alone, so the banner appears together with
    // the controls for connecting again.
    state.tunnel()->setErrorTextForTest(QStringLiteral("Соединение прервано. Переподключение..."));
    UiHarness ui(&state);
    const QRectF banner = UiHarness::sceneRect(ui.get(QStringLiteral("errorBanner")));
    QVERIFY(banner.bottom() <= UiHarness::sceneRect(ui.get(QStringLiteral("connectButton"))).top());
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("disconnectedText"))), QStringLiteral("ОТКЛЮЧЕНО"));
    QVERIFY(ui.find(QStringLiteral("connectPill")));
}

void TestHomeTab::checkMarksFollowTheConnectedLook()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    const auto checks = ui.findAll(QStringLiteral("featureCheck"));
    QCOMPARE(checks.size(), 3);
    // The same three items are read at 0, 0.5 and 1, so they must be recoloured in place; cards
    // rebuilt on a change would leave these pointers dangling.
    for (QQuickItem *check : checks)
        QCOMPARE(check->property("color").value<QColor>(), Theme::dim());
    // Halfway, the colour must be the even mix of both ends, and at once: the marks follow the
    // value itself, with no easing of their own as the pill has.
    state._connectCtrl->setValue(0.5);
    for (QQuickItem *check : checks)
        QCOMPARE(check->property("color").value<QColor>(), Theme::mix(Theme::dim(), Theme::brightGreen(), 0.5));
    state._connectCtrl->setValue(1.0);
    for (QQuickItem *check : checks)
        QCOMPARE(check->property("color").value<QColor>(), Theme::brightGreen());

    QStringList titles;
    for (QQuickItem *title : ui.findAll(QStringLiteral("featureTitle")))
        titles << UiHarness::text(title);
    // Checks the order as well as the words. The positions below build on it: cards[0] is taken as
    // the leftmost card and cards[2] as the rightmost.
    QCOMPARE(titles,
             (QStringList{QStringLiteral("Без логов"), QStringLiteral("Скорость"), QStringLiteral("Шифрование")}));
    // Equal widths, 20 in from both edges.
    const auto cards = ui.findAll(QStringLiteral("featureCard"));
    const QRectF tab = UiHarness::sceneRect(ui.get(QStringLiteral("homeTab")));
    QCOMPARE(UiHarness::sceneRect(cards[0]).left(), tab.left() + 20);
    // Three equal widths need not come out as whole numbers, so the right edge may carry a
    // rounding error; the left edge has none and is compared exactly.
    QVERIFY(qAbs(UiHarness::sceneRect(cards[2]).right() - (tab.right() - 20)) < 0.01);
    QCOMPARE(cards[0]->width(), cards[1]->width());
}

void TestHomeTab::columnStacksTheListedItemsWithTheirGaps_data()
{
    QTest::addColumn<bool>("error");
    QTest::newRow("no error") << false;
    QTest::newRow("error banner") << true;
}

// Top to bottom: a gap of 4, the pill, the banner (when there is an error), the connect button,
// the status area, the server card, a gap of 6, the feature cards, a gap of 10, and the 10 the
// scrolling column keeps free below its last item. Nothing else takes room between them.
void TestHomeTab::columnStacksTheListedItemsWithTheirGaps()
{
    QFETCH(bool, error);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    // Set before the window is built, so the first layout already includes the banner and nothing
    // has to settle.
    if (error)
        state.tunnel()->setErrorTextForTest(QStringLiteral("Ошибка запуска VPN: timeout"));
    UiHarness ui(&state);
    const QRectF tab = UiHarness::sceneRect(ui.get(QStringLiteral("homeTab")));
    const QRectF pill = UiHarness::sceneRect(ui.get(QStringLiteral("statusPill")));
    const QRectF button = UiHarness::sceneRect(ui.get(QStringLiteral("connectButton")));
    const QRectF area = UiHarness::sceneRect(ui.get(QStringLiteral("statusArea")));
    const QRectF card = UiHarness::sceneRect(ui.get(QStringLiteral("serverCard")));
    const QRectF cards = UiHarness::sceneRect(ui.get(QStringLiteral("featureCards")));

    QCOMPARE(pill.top() - tab.top(), 4.0);
    if (error) {
        // The banner's block (its own inset included) fills the space between pill and button.
        const QRectF banner = UiHarness::sceneRect(ui.get(QStringLiteral("errorBanner")));
        // Strictly below the pill, as the block has an inset at its top. At its bottom there is
        // none, so the button starts right where the banner ends.
        QVERIFY(banner.top() > pill.bottom());
        QCOMPARE(button.top(), banner.bottom());
    } else {
        QCOMPARE(button.top(), pill.bottom());
    }
    // Button and status area have fixed heights, 170 and 76, so the server card starts 246 below
    // the button's top in every situation.
    QCOMPARE(button.height(), 170.0);
    QCOMPARE(area.top(), button.bottom());
    QCOMPARE(area.height(), 76.0);
    QCOMPARE(card.top(), area.bottom());
    QCOMPARE(cards.top() - card.bottom(), 6.0);
    QQuickItem *scroll = ui.get(QStringLiteral("homeScroll"));
    // Scene positions are turned into content positions by taking off the tab's top, which works
    // only while the column is not scrolled. Without the banner the fixed parts add up to 4 + 170
    // + 76 + 6 + 10 + 10 = 276, plus the heights of the pill, the server card and the feature
    // cards.
    QCOMPARE(scroll->property("contentHeight").toReal(), cards.bottom() + 10 + 10 - tab.top());
}

void TestHomeTab::controlsHaveAccessibleNames()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    QVERIFY(ui.findByAccessibleName(QStringLiteral("ПОДКЛЮЧИТЬ")));
    QVERIFY(ui.findByAccessibleName(QStringLiteral("Подключить VPN")));
    // A screen reader must not be offered a control that does nothing in this situation.
    QVERIFY(!ui.findByAccessibleName(QStringLiteral("Отключить")));
    // The window is already up, so the names have to change in live items: the round button goes
    // from "Подключить VPN" to "Отключить VPN", and the chip becomes reachable.
    putIn(state, Situation::Connected);
    QVERIFY(ui.findByAccessibleName(QStringLiteral("Отключить")));
    QVERIFY(ui.findByAccessibleName(QStringLiteral("Отключить VPN")));
}

ZAVRU_UI_TEST_MAIN(TestHomeTab)
#include "tst_home_tab.moc"
