// The frame: loading view until the account is loaded, then tabs and navigation; the
// 410-wide centred column; the first size on small screens; the shared sheet and notice
// services.
#include "home/main_view.h"
#include "home/theme.h"
#include "home/window_fit.h"
#include "ui_harness.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>

namespace {
/// One row per tab: its index in the navigation and the object name of its view.
void addTabRows()
{
    // The index serves twice: as the number in navItem0 to navItem3 and, cast, as a Tab value. Row
    // "statistics" therefore taps navItem2, or loads Tab 2, and expects statsTab. Both tests that
    // take these rows rely on the two columns agreeing.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("tab");
    QTest::newRow("home") << 0 << "homeTab";
    QTest::newRow("servers") << 1 << "serversTab";
    QTest::newRow("statistics") << 2 << "statsTab";
    QTest::newRow("account") << 3 << "accountTab";
}
} // namespace

// Qt Test runs the private slots in the order they are declared and feeds a test from the slot of
// the same name ending in _data. Each test that shows the window builds its own HomeScreenState
// first and hands the harness a pointer to it; keep that order, since locals are destroyed in
// reverse and the window must go before the state it shows. The tests then change the state or
// tap, and read items back by object name in scene coordinates.
class TestFrame : public QObject {
    Q_OBJECT
private slots:
    void loadingViewUntilAccountLoaded();
    void navigationSelectsTabs_data();
    void navigationSelectsTabs();
    void outOfRangeTabShowsHomeWithNoHighlight_data();
    void outOfRangeTabShowsHomeWithNoHighlight();
    void contentStays410WideInAWideWindow();
    void firstSizeFitsTheScreensFreeArea_data();
    void firstSizeFitsTheScreensFreeArea();
    void shortWindowKeepsTheNavigationAndScrollsTheTab_data();
    void shortWindowKeepsTheNavigationAndScrollsTheTab();
    void headerAndPalette();
    void sheetOpensAndClosesByOutsideTap();
    void undismissibleSheetStaysOnOutsideTap();
    void noticeShowsForItsTime();
    void everySymbolIsInItsBundledFont();

private:
    // Shortens the notice alone; the other times keep their defaults, so a test using this still
    // sees them unchanged.
    static Timings quickTimings()
    {
        Timings t;
        t.noticeShort = std::chrono::milliseconds(150);
        return t;
    }
};

void TestFrame::loadingViewUntilAccountLoaded()
{
    HomeScreenState state;
    // Written straight into the field, which is enough because no view exists yet. Once the
    // harness is up, a change of tab has to go with its signal, as in the assign further down.
    state.frame()->_tabIndex = 2; // whatever the tab, the loading view shows until the account is loaded
    UiHarness ui(&state);

    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("statusText"))), QStringLiteral("Запуск..."));
    QVERIFY(ui.find(QStringLiteral("loadingIndicator")));
    QVERIFY(!ui.find(QStringLiteral("bottomNav")));
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("statusText"))), Theme::mutedText());

    // Only the text changes here. The account stays unloaded, so the same statusText item must
    // take up the new message while the loading view remains.
    state.account()->setStateForTest([](auto &a) { a.statusText = QStringLiteral("Ошибка загрузки аккаунта: 404"); });
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("statusText"))), QStringLiteral("Ошибка загрузки аккаунта: 404"));

    ::assign(*state.frame(), state.frame()->_tabIndex, qint64(0), &FrameServices::_tabIndexChanged);
    state.account()->setStateForTest([](auto &a) { a.accountLoaded = true; });
    UiHarness::settle();
    QVERIFY(!ui.find(QStringLiteral("loadingView")));
    QVERIFY(!ui.find(QStringLiteral("statusText")));
    QVERIFY(ui.find(QStringLiteral("bottomNav")));
    QVERIFY(ui.find(QStringLiteral("homeTab")));
    // The views this frame made are the ones the client compiles ahead for it.
    QCOMPARE(ui.get(QStringLiteral("bodyContent"))->property("source").toUrl(),
             QUrl(QString::fromLatin1(kLoadedFrameViews[0])));
    // The navigation has a host of its own beside the body, so the order of kLoadedFrameViews
    // matters: entry 0 is the body's view for the home tab, entry 1 the navigation bar.
    QCOMPARE(ui.get(QStringLiteral("bottomNavHost"))->property("source").toUrl(),
             QUrl(QString::fromLatin1(kLoadedFrameViews[1])));
    // The navigation bar sits at the bottom of the window.
    const QRectF nav = UiHarness::sceneRect(ui.get(QStringLiteral("bottomNav")));
    // The harness got no size, so its default window is used, which is 860 high.
    QCOMPARE(nav.bottom(), 860.0);
}

void TestFrame::navigationSelectsTabs_data()
{
    addTabRows();
}

void TestFrame::navigationSelectsTabs()
{
    QFETCH(int, index);
    QFETCH(QString, tab);
    HomeScreenState state;
    // Starts on a tab other than the one under test. If row "home" began on Home, the index would
    // already be 0 and the checks would hold even if the tap did nothing.
    showLoadedAccount(state, index == 0 ? Tab::Account : Tab::Home);
    UiHarness ui(&state);

    // A tap at the edge of the item's quarter, away from its symbol and label, counts too.
    QQuickItem *item = ui.get(QStringLiteral("navItem%1").arg(index));
    ui.click(item, QPointF(2, item->height() - 2));
    QCOMPARE(state.frame()->_tabIndex, index);
    UiHarness::settle(260); // past the 200 ms fill animation
    QVERIFY(ui.find(tab));

    for (int i = 0; i < 4; ++i) {
        // Exactly one of the four items may carry the selected look, so the loop also proves that
        // the tab left behind has lost its green label, bold weight and fill.
        const bool selected = i == index;
        QQuickItem *label = ui.get(QStringLiteral("navLabel%1").arg(i));
        QCOMPARE(UiHarness::color(label), selected ? Theme::accentGreen() : Theme::mutedText());
        QCOMPARE(label->property("font").value<QFont>().weight(), selected ? 600 : 400);
        // The fill fades in 200 ms: on a busy machine its last step may come after the settle.
        QQuickItem *box = ui.get(QStringLiteral("navBox%1").arg(i));
        // The colours are AARRGGBB: the selected fill is green at alpha 0x19, 25 of 255 or about a
        // tenth. The comparison takes in every channel, so an unselected box has to end at exactly
        // zero, not merely look transparent.
        QTRY_COMPARE(UiHarness::color(box).rgba(), selected ? 0x1922C55Eu : 0x00000000u);
        QCOMPARE(UiHarness::color(ui.get(QStringLiteral("navIcon%1").arg(i))),
                 selected ? Theme::accentGreen() : Theme::mutedText());
    }

    // Tapping the selected item again changes nothing.
    QSignalSpy changed(state.frame(), &FrameServices::_tabIndexChanged);
    // The spy was made after the first tap, so it counts signals of this second one alone.
    ui.click(item);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(state.frame()->_tabIndex, index);
}

void TestFrame::outOfRangeTabShowsHomeWithNoHighlight_data()
{
    QTest::addColumn<qint64>("index");
    // Valid indexes run from 0 to 3: -1 and 4 are their nearest neighbours outside, 99 lies far
    // beyond.
    QTest::newRow("negative") << qint64(-1);
    QTest::newRow("four") << qint64(4);
    QTest::newRow("large") << qint64(99);
}

void TestFrame::outOfRangeTabShowsHomeWithNoHighlight()
{
    QFETCH(qint64, index);
    HomeScreenState state;
    // The cast checks no range, so a value without an enumerator gets through to the frame, which
    // is what this test needs.
    showLoadedAccount(state, static_cast<Tab>(index));
    UiHarness ui(&state);
    QVERIFY(ui.find(QStringLiteral("homeTab")));
    // Home is shown only as a fallback, so even item 0 must stay muted.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(UiHarness::color(ui.get(QStringLiteral("navLabel%1").arg(i))), Theme::mutedText());
}

void TestFrame::contentStays410WideInAWideWindow()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state, {1000, 700});
    const QRectF column = UiHarness::sceneRect(ui.get(QStringLiteral("frameColumn")));
    QCOMPARE(column.width(), 410.0);
    // Half of the spare width goes to each side: (1000 - 410) / 2 = 295, so the column covers x
    // from 295 to 705.
    QCOMPARE(column.left(), (1000 - 410) / 2.0);
    const QRectF nav = UiHarness::sceneRect(ui.get(QStringLiteral("bottomNav")));
    QCOMPARE(nav.width(), 410.0);
    // The background fills the rest of the window.
    const QImage shot = ui.grab();
    // x = 5 and x = 995 lie well outside the column, one on each side. Scene positions are used as
    // image pixels here, which counts on a grab at scale 1.
    QCOMPARE(shot.pixelColor(5, 350).rgb(), Theme::screenBackground().rgb());
    QCOMPARE(shot.pixelColor(995, 350).rgb(), Theme::screenBackground().rgb());

    // 410 is an upper limit, not a fixed width: in a window 360 wide the column takes all of it.
    ui.resize({360, 700});
    QCOMPARE(UiHarness::sceneRect(ui.get(QStringLiteral("frameColumn"))).width(), 360.0);
}

void TestFrame::firstSizeFitsTheScreensFreeArea_data()
{
    // QMargins run left, top, right, bottom and stand for the window's border and title bar. The
    // expected size and origin are those of the content inside that border.
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QPoint>("origin"); // (-1, -1): left to the system
    // Works as a marker only while no row expects (-1, -1) as a real place. Negative origins as
    // such are fine: the screen left of the primary gives x = -1175.
    const QPoint system(-1, -1);
    QTest::newRow("fits: as designed, placed by the system")
        << QMargins(8, 31, 8, 8) << QRect(0, 0, 1920, 1040) << QSize(430, 860) << QSize(360, 600) << system;
    // 860 does not fit into 728, so the height is cut to 728 and the window is centred across:
    // (1366 - 430) / 2 = 468.
    QTest::newRow("1366 × 768, task bar below")
        << QMargins() << QRect(0, 0, 1366, 728) << QSize(430, 728) << QSize(360, 600) << QPoint(468, 0);
    // The border takes 31 + 8 from the height: 728 - 39 = 689. Across, the outer width is 446, so
    // the frame starts at (1366 - 446) / 2 = 460 and the content 8 further in, at 468; its top
    // lies below the title bar, at 31.
    QTest::newRow("the title bar counts")
        << QMargins(8, 31, 8, 8) << QRect(0, 0, 1366, 728) << QSize(430, 689) << QSize(360, 600) << QPoint(468, 31);
    QTest::newRow("1920 × 1080 at 150 %")
        << QMargins() << QRect(0, 0, 1280, 690) << QSize(430, 690) << QSize(360, 600) << QPoint(425, 0);
    // Only 560 - 30 = 530 is left, less than the minimum height of 600. The minimum is lowered to
    // 530 as well, otherwise it would force the window past the free area.
    QTest::newRow("minimum taller than the free area")
        << QMargins(0, 30, 0, 0) << QRect(0, 0, 1024, 560) << QSize(430, 530) << QSize(360, 530) << QPoint(297, 30);
    // The area's own corner counts: x = -1920 + (1920 - 430) / 2 = -1175, and y starts at 40 below
    // the task bar.
    QTest::newRow("screen left of the primary, task bar on top")
        << QMargins() << QRect(-1920, 40, 1920, 700) << QSize(430, 700) << QSize(360, 600) << QPoint(-1175, 40);
    // The width alone is cut, to 400. The full height fits, so the window is centred down the
    // screen: (900 - 860) / 2 = 20.
    QTest::newRow("narrower than designed")
        << QMargins() << QRect(0, 0, 400, 900) << QSize(400, 860) << QSize(360, 600) << QPoint(0, 20);
}

void TestFrame::firstSizeFitsTheScreensFreeArea()
{
    QFETCH(QMargins, frame);
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);
    QFETCH(QPoint, origin);
    const WindowFit fit = fitToArea({430, 860}, {360, 600}, frame, available);
    QCOMPARE(fit.size, size);
    QCOMPARE(fit.minimum, minimum);
    QCOMPARE(fit.origin.value_or(QPoint(-1, -1)), origin);
    // Adds the border back before comparing. In the title bar row the content at (468, 31), 430 ×
    // 689, grows to (460, 0), 446 × 728, which just fills the height; touching the edge still
    // counts as contained.
    if (fit.origin) // frame and all inside the free area
        QVERIFY(available.contains(QRect(*fit.origin, fit.size).marginsAdded(frame)));
}

void TestFrame::shortWindowKeepsTheNavigationAndScrollsTheTab_data()
{
    addTabRows();
}

void TestFrame::shortWindowKeepsTheNavigationAndScrollsTheTab()
{
    QFETCH(int, index);
    QFETCH(QString, tab);
    HomeScreenState state;
    showLoadedAccount(state, static_cast<Tab>(index));
    UiHarness ui(&state, {430, 600}); // the window's minimum height

    const QRectF nav = UiHarness::sceneRect(ui.get(QStringLiteral("bottomNav")));
    QCOMPARE(nav.bottom(), 600.0);
    QQuickItem *flick = nullptr;
    // The flickable is looked for by class name among the tab's direct children, since its C++
    // class is private to Qt Quick. Wrapping it in another item would make this search come up
    // empty.
    for (QQuickItem *child : ui.get(tab)->childItems())
        if (child->inherits("QQuickFlickable"))
            flick = child;
    QVERIFY2(flick, "the tab scrolls");
    // Equal, not just above: the scrolling area must neither run under the navigation nor leave a
    // strip between them.
    QCOMPARE(UiHarness::sceneRect(flick).bottom(), nav.top());

    // Scrolled to its end, the tab's last piece stands above the navigation.
    const qreal contentHeight = flick->property("contentHeight").toReal();
    // The end of the scroll is the content height less the visible height, for instance 700 - 500
    // = 200. The max keeps content shorter than the view at 0, where a negative offset would push
    // it down.
    flick->setProperty("contentY", std::max(0.0, contentHeight - flick->height()));
    UiHarness::settle();
    // The pieces are children of the flickable's content item, which moves up as contentY grows,
    // so their scene positions already include the scroll.
    QQuickItem *content = flick->property("contentItem").value<QQuickItem *>();
    qreal lowest = 0;
    for (QQuickItem *child : content->childItems())
        lowest = std::max(lowest, UiHarness::sceneRect(child).bottom());
    QVERIFY2(lowest <= nav.top(), qPrintable(QStringLiteral("%1 below %2").arg(lowest).arg(nav.top())));
}

void TestFrame::headerAndPalette()
{
    // The account is not loaded here, so the header has to be present above the loading view too.
    HomeScreenState state;
    UiHarness ui(&state);
    QQuickItem *badge = ui.get(QStringLiteral("headerBadge"));
    const QRectF r = UiHarness::sceneRect(badge);
    const qreal left = UiHarness::sceneRect(ui.get(QStringLiteral("frameColumn"))).left();
    QCOMPARE(r, QRectF(left + 16, 12, 32, 32));
    QQuickItem *title = ui.get(QStringLiteral("headerTitle"));
    QCOMPARE(UiHarness::text(title), QStringLiteral("Zavru VPN"));
    QCOMPARE(UiHarness::color(title), Theme::text());
    // Inset 16, badge 32 and gap 8 put the title 56 from the column's left edge.
    QCOMPARE(UiHarness::sceneRect(title).left(), left + 16 + 32 + 8.0);

    // The badge's gradient runs from deep green (top left) to accent green (bottom right).
    const QImage shot = ui.grab();
    // Of the badge's 32 pixels, 0 to 31, these samples take 3 and 28, each 3 in from its edge:
    // right() is one past the last pixel, hence the 4.
    const QColor topLeft = shot.pixelColor(int(r.left()) + 3, int(r.top()) + 3);
    const QColor bottomRight = shot.pixelColor(int(r.right()) - 4, int(r.bottom()) - 4);
    // Green alone tells the two ends apart, 128 against 197. The samples lie a little inside the
    // gradient, so they may differ from its end colours by up to 19.
    QVERIFY2(qAbs(topLeft.green() - 0x80) < 20, qPrintable(topLeft.name()));
    QVERIFY2(qAbs(bottomRight.green() - 0xC5) < 20, qPrintable(bottomRight.name()));
}

void TestFrame::sheetOpensAndClosesByOutsideTap()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    QSignalSpy closed(state.frame(), &FrameServices::sheetClosed);

    state.frame()->openSheet(Frame::Sheet::About);
    QVERIFY(ui.waitForSheetOpen());
    QQuickItem *content = ui.get(QStringLiteral("aboutSheet"));
    // It rises from the bottom edge.
    QCOMPARE(UiHarness::sceneRect(ui.get(QStringLiteral("sheetBackground"))).bottom(), 860.0);
    // The sheet keeps to the lower part of the 860 high window, which also makes sure that the tap
    // at y = 100 falls outside it.
    QVERIFY(UiHarness::sceneRect(content).top() > 400);

    ui.clickAt({200, 100}); // outside the sheet
    QVERIFY(ui.waitForNoSheet());
    QCOMPARE(closed.size(), 1);
    // the owner learns which sheet closed
    QCOMPARE(closed.at(0).at(0).value<Frame::Sheet>(), Frame::Sheet::About);
    QCOMPARE(state.frame()->sheetKind(), Frame::Sheet::None);
    QVERIFY(!ui.find(QStringLiteral("aboutSheet")));
}

void TestFrame::undismissibleSheetStaysOnOutsideTap()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    // The last argument is what differs from the test before: with false, an outside tap must not
    // close the sheet.
    state.frame()->openSheet(Frame::Sheet::About, nullptr, false);
    QVERIFY(ui.waitForSheetOpen());
    ui.clickAt({200, 100});
    // Leaves time for a wrong close to run its course. Checked at once, a sheet just starting to
    // close could still be found.
    UiHarness::settle(300);
    QVERIFY(ui.find(QStringLiteral("aboutSheet")));
    QVERIFY(state.frame()->isSheetOpen(Frame::Sheet::About));

    // Its owner closes it.
    QVERIFY(state.frame()->closeSheet(Frame::Sheet::About));
    QVERIFY(ui.waitForNoSheet());
    QVERIFY(!ui.find(QStringLiteral("aboutSheet")));
}

void TestFrame::noticeShowsForItsTime()
{
    HomeScreenState state(Deployment::fromBuild(), quickTimings());
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    QVERIFY(!ui.find(QStringLiteral("noticeText")));
    state.frame()->_showNotice(QStringLiteral("ID скопирован"), state.timings.noticeShort);
    // 60 ms is well inside the notice's 150 ms, so the text must still be up.
    UiHarness::settle(60);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("noticeText"))), QStringLiteral("ID скопирован"));
    // gone after its time
    QTRY_VERIFY_WITH_TIMEOUT(!state.frame()->noticeVisible(), 2000);
    // Waited for apart from the flag, because the item may leave the window later than
    // noticeVisible() turns false.
    QTRY_VERIFY_WITH_TIMEOUT(!ui.find(QStringLiteral("noticeText")), 2000);
}

// The bundled symbol fonts hold only the symbols of the table (tools/fonts/subset_icons.py
// cuts them down): a symbol added to the table but not to the fonts would show as a box.
void TestFrame::everySymbolIsInItsBundledFont()
{
    // The bundled files themselves: a symbol font installed on the system must not stand in.
    QHash<QString, QRawFont> bundled;
    const QDir fonts(QStringLiteral(":/qt/qml/Zavru/assets/fonts"));
    for (const QString &file : fonts.entryList(QDir::Files)) {
        QFile data(fonts.filePath(file));
        QVERIFY(data.open(QIODevice::ReadOnly));
        // The size of 24 is only something the constructor asks for; which characters a font holds
        // does not depend on it.
        const QRawFont raw(data.readAll(), 24);
        QVERIFY2(raw.isValid(), qPrintable(file));
        // Keyed by the family name inside the font, the name iconFamily() has to return. Two files
        // of one family would leave only the later one here.
        bundled.insert(raw.familyName(), raw);
    }
    const QStringList names = Theme::iconNames();
    // With an empty table the loop below would check nothing and the test would still pass.
    QVERIFY(!names.isEmpty());
    for (const QString &name : names) {
        const QString family = Theme::iconFamily(name);
        // Counts code points, not QString units: a symbol above U+FFFF, such as U+F0001, takes two
        // units (DB80 DC01) but is one character. Font coverage is asked per code point as well.
        const QList<uint> code = Theme::iconGlyph(name).toUcs4();
        QCOMPARE(code.size(), 1);
        // Comes before value(), which for an unknown family would give an empty font and hide the
        // real cause, a wrong family name.
        QVERIFY2(bundled.contains(family), qPrintable(name + QStringLiteral(": ") + family));
        QVERIFY2(bundled.value(family).supportsCharacter(code.first()), qPrintable(name));
    }
}

ZAVRU_UI_TEST_MAIN(TestFrame)
#include "tst_frame.moc"
