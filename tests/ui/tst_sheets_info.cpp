// The about and help sheets: their contents, closing by "Закрыть" and by a tap outside, and
// that neither touches the record, with or without a running connection behind them.
#include "home/theme.h"
#include "ui_harness.h"

#include <QSignalSpy>
#include <QTest>

namespace {
using Sheet = Frame::Sheet;

/// The fields a sheet could disturb, to compare before and after.
QVariantList snapshot(const HomeScreenState &s)
{
    // Includes the connect animation's value and whether it runs, so a sheet that merely started
    // the animation would be noticed. Of the error only its presence is compared, not its text.
    return {s.tunnel()->_connected(),   s.tunnel()->_connecting(),   s.frame()->_tabIndex,
            s.account()->balance(),     s.account()->daysLeft(),     s.account()->tariff(),
            s.account()->tariffPrice(), s.account()->shortIdValue(), s.account()->userIdValue(),
            s._connectCtrl->value(),    s._connectCtrl->isRunning(), s.tunnel()->errorText().has_value()};
}
} // namespace

// Both sheet-by-sheet tests take the sheet from a table, so a new sheet is covered by adding a
// row, and, where it has an opener of its own, a branch that calls it.
class TestSheetsInfo : public QObject {
    Q_OBJECT
private slots:
    void sheetsOpenAndCloseWithoutTouchingTheState_data();
    void sheetsOpenAndCloseWithoutTouchingTheState();
    void helpShowsTheDeploymentsContactsAsPlainTexts();
    void aboutNamesTheApplication();
    void sheetsReadAsNamedDialogsWithNothingBehindThem_data();
    void sheetsReadAsNamedDialogsWithNothingBehindThem();
};

// Four rows stand for the eight combinations: each sheet is closed once by its button and once
// from outside, and is met once connected and once disconnected.
void TestSheetsInfo::sheetsOpenAndCloseWithoutTouchingTheState_data()
{
    QTest::addColumn<Sheet>("sheet");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("close");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("outsideTap");
    QTest::newRow("about, Закрыть") << Sheet::About << "aboutSheet"
                                    << "aboutClose" << false << false;
    QTest::newRow("about, outside, connected") << Sheet::About << "aboutSheet"
                                               << "aboutClose" << true << true;
    QTest::newRow("help, Закрыть, connected") << Sheet::Help << "helpSheet"
                                              << "helpClose" << true << false;
    QTest::newRow("help, outside") << Sheet::Help << "helpSheet"
                                   << "helpClose" << false << true;
}

void TestSheetsInfo::sheetsOpenAndCloseWithoutTouchingTheState()
{
    QFETCH(Sheet, sheet);
    QFETCH(QString, root);
    QFETCH(QString, close);
    QFETCH(bool, connected);
    QFETCH(bool, outsideTap);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Account);
    // Gives the short ID a known value, so the comparison of snapshots covers an ID that is set.
    state.account()->setStateForTest([](auto &a) { a.shortId = 100002; });
    state.tunnel()->setPhaseForTest(connected ? TunnelController::Phase::Connected
                                              : TunnelController::Phase::Disconnected);
    // Puts the look at the end that belongs to the phase. The snapshot holds this value, so an
    // animation still under way would make before and after differ without any fault of the sheet.
    state._connectCtrl->setValue(connected ? 1.0 : 0.0);
    UiHarness ui(&state);
    // Starts counting before the sheet opens, so the single signal expected below covers the whole
    // life of the sheet: one closing, announced once.
    QSignalSpy closed(state.frame(), &FrameServices::sheetClosed);
    const QVariantList before = snapshot(state);

    // Opens the sheet through the frame's own entry for it and not through openSheet().
    if (sheet == Sheet::About)
        state.frame()->_showAboutDialog();
    else
        state.frame()->_showHelpDialog();
    QVERIFY(ui.waitForSheetOpen());
    QQuickItem *content = ui.get(root);
    QVERIFY(UiHarness::sceneRect(content).top() > 400); // risen from the bottom, only as tall as it needs

    // The point lies 60 from the top of the scene, and the check above has put the sheet's top
    // below 400, so this tap is certain to fall outside it.
    if (outsideTap)
        ui.clickAt({200, 60});
    else
        ui.click(close);
    // Closing takes time. Only after this wait can the sheet's root be expected to be gone from
    // the scene, as the lookup below demands.
    QVERIFY(ui.waitForNoSheet());
    QCOMPARE(closed.size(), 1);
    QVERIFY(!state.frame()->isSheetOpen(sheet));
    QVERIFY(!ui.find(root));
    QCOMPARE(snapshot(state), before);
    QVERIFY(ui.find(QStringLiteral("accountTab"))); // back on the tab underneath
}

void TestSheetsInfo::helpShowsTheDeploymentsContactsAsPlainTexts()
{
    // Starts from the build's deployment and replaces the three contacts, so the texts compared
    // below are known here and do not depend on how the build was configured. The deployment has
    // to be complete before the state is constructed from it.
    Deployment deployment = Deployment::fromBuild();
    deployment.supportEmail = QStringLiteral("help@zavru.test");
    deployment.supportHandle = QStringLiteral("@zavru_help");
    deployment.siteHost = QStringLiteral("zavru.test");
    HomeScreenState state(deployment);
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    state.frame()->_showHelpDialog();
    QVERIFY(ui.waitForSheetOpen());
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("helpTitle"))), QStringLiteral("Поддержка"));
    // Listed from top to bottom as the sheet shows them; the gap check in the loop relies on this
    // order.
    const struct {
        const char *row;
        QString text;
        const char *icon;
    } rows[] = {{"contactEmail", deployment.supportEmail, "mail-outline"},
                {"contactTelegram", deployment.supportHandle, "telegram"},
                {"contactSite", deployment.siteHost, "globe"}};
    // Negative means that no row has been measured yet, so the first row has no gap to check.
    qreal previousBottom = -1;
    for (const auto &row : rows) {
        QQuickItem *item = ui.get(QLatin1String(row.row));
        QCOMPARE(item->property("text").toString(), row.text);
        QCOMPARE(item->property("icon").toString(), QLatin1String(row.icon));
        // A wrong icon name would pass the comparison above if the sheet used the same one, so the
        // theme must also have a glyph for it.
        QVERIFY(!Theme::iconGlyph(QLatin1String(row.icon)).isEmpty());
        const QRectF r = UiHarness::sceneRect(item);
        // From the second row on, the space between one row's bottom and the next one's top must
        // be exactly 12.
        if (previousBottom >= 0)
            QCOMPARE(r.top() - previousBottom, 12.0);
        previousBottom = r.bottom();
        // A tap on a contact opens nothing and closes nothing.
        ui.click(item);
        // Checked after every tap, so a contact that closed the sheet is caught at its own row.
        QVERIFY(state.frame()->isSheetOpen(Sheet::Help));
    }
}

void TestSheetsInfo::aboutNamesTheApplication()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    state.frame()->_showAboutDialog();
    QVERIFY(ui.waitForSheetOpen());
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("aboutTitle"))), QStringLiteral("Zavru VPN"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("aboutDescription"))),
             QStringLiteral("Быстрый и приватный VPN. Версия для Windows."));
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("aboutDescription"))), Theme::mutedText());
    // Looks the button up by the name a screen reader would read, not by its object name.
    QVERIFY(ui.findByAccessibleName(QStringLiteral("Закрыть")));
    // The close button spans the sheet's column.
    QCOMPARE(ui.get(QStringLiteral("aboutClose"))->width(), ui.get(QStringLiteral("aboutSheet"))->width() - 48);
}

// The first text of a row serves twice: it must be the dialog's name and must also appear inside
// it. The others are looked up one by one, so their order does not matter, and texts of the sheet
// that are not listed do not fail the test.
void TestSheetsInfo::sheetsReadAsNamedDialogsWithNothingBehindThem_data()
{
    QTest::addColumn<Sheet>("sheet");
    QTest::addColumn<QStringList>("texts"); // the title first
    // The test builds its state without a deployment of its own, so the contacts it expects on the
    // help sheet are the build's.
    const Deployment build = Deployment::fromBuild();
    QTest::newRow("about") << Sheet::About
                           << QStringList{QStringLiteral("Zavru VPN"),
                                          QStringLiteral("Быстрый и приватный VPN. Версия для Windows."),
                                          QStringLiteral("Закрыть")};
    QTest::newRow("help") << Sheet::Help
                          << QStringList{QStringLiteral("Поддержка"), build.supportEmail, build.supportHandle,
                                         build.siteHost, QStringLiteral("Закрыть")};
    QTest::newRow("link") << Sheet::LinkDevice
                          << QStringList{QStringLiteral("Привязать устройство"),
                                         QStringLiteral("Введите ID аккаунта, к которому хотите привязать этот "
                                                        "компьютер (его можно найти в профиле владельца аккаунта)."),
                                         QStringLiteral("ID аккаунта"), QStringLiteral("Привязать")};
    QTest::newRow("waiting") << Sheet::LinkWaiting
                             << QStringList{
                                    QStringLiteral("Ожидайте подтверждения"),
                                    QStringLiteral("Владелец аккаунта должен подтвердить запрос в Telegram-боте"),
                                    QStringLiteral("Отмена")};
    QTest::newRow("tariff") << Sheet::Tariff
                            << QStringList{QStringLiteral("Выберите тариф"),
                                           QStringLiteral("Premium, 10 ₽/сут · до 3 устройств")};
}

// Through the accessibility tree, as a screen reader reads it: an open sheet is a dialog named
// by its title that holds the sheet's texts, and the tab and navigation behind it are out of
// the tree until it closes.
void TestSheetsInfo::sheetsReadAsNamedDialogsWithNothingBehindThem()
{
    QFETCH(Sheet, sheet);
    QFETCH(QStringList, texts);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Account);
    UiHarness ui(&state);
    // Walks a fresh tree at every call, so the result reflects the moment of the call. Nodes that
    // are in the tree but not showing are left out.
    const auto showingNames = [&ui](QAccessible::Role role) {
        QStringList names;
        for (const auto &node : ui.accessibleTree())
            if (node.role == role && node.showing)
                names << node.name;
        return names;
    };
    QVERIFY(showingNames(QAccessible::PageTab).contains(QStringLiteral("Аккаунт")));
    // The home tab's navigation item, as a tool that found it before the sheet opened holds it.
    QAccessibleInterface *homeItem = nullptr;
    // The interface pointer is kept across the opening and closing of the sheet and pressed in
    // both states, so the navigation item has to live through all of it.
    for (const auto &node : ui.accessibleTree())
        if (node.role == QAccessible::PageTab && node.name == QStringLiteral("Главная"))
            homeItem = node.iface;
    QVERIFY(homeItem && homeItem->actionInterface());

    // Each sheet is opened by its own entry where one is used here; the waiting sheet falls to the
    // last branch, which asks the frame for it directly.
    if (sheet == Sheet::About)
        state.frame()->_showAboutDialog();
    else if (sheet == Sheet::Help)
        state.frame()->_showHelpDialog();
    else if (sheet == Sheet::LinkDevice)
        state.account()->_showLinkDeviceDialog();
    else if (sheet == Sheet::Tariff)
        state.account()->_showTariffDialog();
    else
        state.frame()->openSheet(sheet, nullptr, false);
    QVERIFY(ui.waitForSheetOpen());

    // One copy of the tree serves all the checks below, since the index of the dialog is valid for
    // this list alone.
    const auto tree = ui.accessibleTree();
    qsizetype dialog = -1;
    // Stops at the first dialog: the loop's condition fails once the index is no longer negative.
    for (qsizetype i = 0; i < tree.size() && dialog < 0; ++i)
        if (tree[i].role == QAccessible::Dialog)
            dialog = i;
    QVERIFY(dialog >= 0);
    QCOMPARE(tree[dialog].name, texts.first());
    QVERIFY(tree[dialog].showing);
    QStringList inside;
    QStringList outside;
    for (qsizetype i = 1; i < tree.size(); ++i) {
        // The tree is a flat list with depths, parents before children. A node belongs to the
        // dialog if it and every node between them are deeper. With a dialog at depth 2 followed
        // by depths 3, 4, 2, 3, the first two are inside; the second 2 ends the dialog's subtree,
        // so the last 3 is outside although it is deeper. Testing i > dialog first keeps all_of
        // from getting a reversed range.
        const bool within = i > dialog && tree[i].depth > tree[dialog].depth &&
                            std::all_of(tree.begin() + dialog + 1, tree.begin() + i,
                                        [&](const auto &n) { return n.depth > tree[dialog].depth; });
        // The two sides are judged differently. Inside, a text counts if it is showing; outside, a
        // node is reported if it shows or merely has a name, so hidden leftovers of the tab are
        // caught too.
        if (within && tree[i].showing)
            inside << tree[i].name;
        else if (!within && i != dialog && (tree[i].showing || !tree[i].name.isEmpty()))
            outside << tree[i].name;
    }
    // On failure the message lists everything found inside, which tells a changed text from a
    // missing one.
    for (const QString &text : texts)
        QVERIFY2(inside.contains(text), qPrintable(text + QStringLiteral(" not in ") + inside.join(u'|')));
    // Nothing behind the sheet is in the tree: no tab content, no navigation, no notice text.
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join(u'|')));
    // Nor does it answer an action.
    homeItem->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // 3 is the account tab shown at the start. Had the press on the home item worked, the index
    // would be 0.
    QCOMPARE(state.frame()->_tabIndex, 3);
    QVERIFY(state.frame()->isSheetOpen(sheet));

    state.frame()->_closeSheet();
    QVERIFY(ui.waitForNoSheet());
    // After closing, the dialog must be gone and both the navigation and the tab's own content
    // must be back in the tree.
    QVERIFY(showingNames(QAccessible::Dialog).isEmpty());
    QVERIFY(showingNames(QAccessible::PageTab).contains(QStringLiteral("Аккаунт")));
    QVERIFY(showingNames(QAccessible::Button).contains(QStringLiteral("О приложении")));
    // The same press through the same pointer now switches to tab 0. This shows that the earlier
    // press was held back by the open sheet and not lost on a dead item.
    homeItem->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(state.frame()->_tabIndex, 0);
}

ZAVRU_UI_TEST_MAIN(TestSheetsInfo)
#include "tst_sheets_info.moc"
