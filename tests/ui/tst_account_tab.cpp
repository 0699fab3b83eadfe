// The account tab: the id line and the copy button, the balance texts, the tariff chip, and
// where each control's tap goes.
#include "account/account_api.h"
#include "home/theme.h"
#include "ui_harness.h"

#include <QDesktopServices>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

// The tests fill the state directly and read the result from the loaded view, with no server
// involved. Some set the account before the harness loads, others after it, so both the first
// evaluation of the bindings and their later updates are covered.
class TestAccountTab : public QObject {
    Q_OBJECT
public slots:
    // Called by name through QDesktopServices, so it must be a slot; it is kept out of the private
    // slots because QtTest would take it for a test there.
    void openedUrl(const QUrl &) {}

private slots:
    void copyPutsTheIdOnTheClipboard_data();
    void copyPutsTheIdOnTheClipboard();
    void balanceAndDays_data();
    void balanceAndDays();
    void tariffChip_data();
    void tariffChip();
    void largestAccountNumbersShowExactly();
    void eachControlRunsItsAction();
};

void TestAccountTab::copyPutsTheIdOnTheClipboard_data()
{
    QTest::addColumn<bool>("hasShortId");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("copied");
    QTest::newRow("short id") << true << "#100002"
                              << "#100002";
    // Shown and copied text part ways here: without a short id the line is just "...", while the
    // button copies the full user id.
    QTest::newRow("no short id") << false << "..."
                                 << "zavru_win_3f9a0c2d71be";
}

void TestAccountTab::copyPutsTheIdOnTheClipboard()
{
    QFETCH(bool, hasShortId);
    QFETCH(QString, line);
    QFETCH(QString, copied);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Account, QStringLiteral("zavru_win_3f9a0c2d71be"));
    if (hasShortId)
        state.account()->setStateForTest([](auto &a) { a.shortId = 100002; });
    UiHarness ui(&state);
    // Clearing first keeps text left by an earlier row from passing for a fresh copy.
    QGuiApplication::clipboard()->clear();
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("accountIdText"))), line);
    ui.click(QStringLiteral("copyIdButton"));
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    QVERIFY(state.frame()->noticeVisible());
    QCOMPARE(state.frame()->noticeText(), QStringLiteral("ID скопирован"));
}

void TestAccountTab::balanceAndDays_data()
{
    QTest::addColumn<double>("balance");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0.00 ₽";
    QTest::newRow("12.5") << 12.5 << "12.50 ₽";
    // Two decimals are rounded, not cut: 99.999 becomes 100.00, not 99.99.
    QTest::newRow("99.999") << 99.999 << "100.00 ₽";
}

void TestAccountTab::balanceAndDays()
{
    QFETCH(double, balance);
    QFETCH(QString, text);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Account, QStringLiteral("zavru_win_3f9a0c2d71be"));
    UiHarness ui(&state);
    // The values change after the view is loaded, so the texts are right only if the bindings
    // follow the change.
    state.account()->setStateForTest([&](auto &a) {
        a.balance = balance;
        a.daysLeft = 25;
    });
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("balanceText"))), text);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("daysLeftText"))), QStringLiteral("25 дн."));
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("daysLeftText"))), Theme::brightGreen());
}

void TestAccountTab::tariffChip_data()
{
    QTest::addColumn<QString>("tariff");
    QTest::addColumn<qint64>("price");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("text");
    // The mark and the text are separate items, which is why each expected text begins with a
    // space.
    QTest::newRow("premium") << "premium" << qint64(12) << "🟣"
                             << " Premium — 12 ₽/сут";
    QTest::newRow("standard") << "standard" << qint64(8) << "🔵"
                              << " Standard — 8 ₽/сут";
    // An unknown key falls back to Lite's name and mark, but the price still comes from the
    // account: 40 stays 40.
    QTest::newRow("unknown key keeps its price") << "business" << qint64(40) << "🟢"
                                                 << " Lite — 40 ₽/сут";
}

void TestAccountTab::tariffChip()
{
    QFETCH(QString, tariff);
    QFETCH(qint64, price);
    QFETCH(QString, mark);
    QFETCH(QString, text);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Account, QStringLiteral("zavru_win_3f9a0c2d71be"));
    UiHarness ui(&state);
    state.account()->setStateForTest([&](auto &a) {
        a.tariff = tariff;
        a.tariffPrice = price;
    });
    QQuickItem *markItem = ui.get(QStringLiteral("tariffMark"));
    QCOMPARE(UiHarness::text(markItem), mark);
    // The mark is an emoji and needs its own font family, one reason it is not part of the text
    // item.
    QCOMPARE(markItem->property("font").value<QFont>().family(), Theme::emojiFamily());
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("tariffText"))), text);
    QCOMPARE(UiHarness::color(ui.get(QStringLiteral("tariffText"))), Theme::accentGreen());
}

void TestAccountTab::largestAccountNumbersShowExactly()
{
    // The largest magnitudes an account document may give the shown numbers come out digit
    // for digit, though the views carry numbers as doubles.
    HomeScreenState state;
    showLoadedAccount(state, Tab::Account, QStringLiteral("zavru_win_3f9a0c2d71be"));
    UiHarness ui(&state);
    // The value is 2^52 - 1, or 4503599627370495. A double holds integers up to 2^53 exactly, so
    // nothing is lost on the way through QML; a format with fewer digits or an exponent would show
    // up below.
    const qint64 largest = account_api::kLargestShownInteger;
    state.account()->setStateForTest([&](auto &a) {
        a.daysLeft = largest;
        // The negative end is tried too, since the sign must survive along with all sixteen
        // digits.
        a.tariffPrice = -largest;
        a.shortId = largest;
    });
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("daysLeftText"))), QStringLiteral("4503599627370495 дн."));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("tariffText"))),
             QStringLiteral(" Lite — -4503599627370495 ₽/сут"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("accountIdText"))), QStringLiteral("#4503599627370495"));
}

void TestAccountTab::eachControlRunsItsAction()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Account, QStringLiteral("zavru_win_3f9a0c2d71be"));
    UiHarness ui(&state);
    // The signal is declared in QML and has no C++ member to point to, so the spy finds it by its
    // signature at run time.
    QSignalSpy actions(ui.get(QStringLiteral("accountTab")), SIGNAL(actionRequested(QString)));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openedUrl"); // no browser here
    const struct {
        const char *control;
        const char *action;
        Frame::Sheet sheet;
    } rows[] = {{"tariffChip", "tariff", Frame::Sheet::Tariff},
                {"topUpButton", "topUp", Frame::Sheet::None},
                {"menuLink", "link", Frame::Sheet::LinkDevice}};
    for (const auto &row : rows) {
        ui.click(QLatin1String(row.control));
        // Exactly one signal per click. takeFirst() then empties the spy, so the next row counts
        // from zero again.
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.takeFirst().at(0).toString(), QLatin1String(row.action));
        if (row.sheet != Frame::Sheet::None)
            QVERIFY(state.frame()->isSheetOpen(row.sheet));
        // The tariff and link actions open their sheets over the tab; close them for the next row.
        state.frame()->_closeSheet();
        // A sheet still sliding out could catch the next row's click, so its end is awaited.
        QVERIFY(ui.waitForNoSheet());
    }

    // Help and About are checked by the sheet they open, not by the spy.
    ui.click(QStringLiteral("menuHelp"));
    QVERIFY(state.frame()->isSheetOpen(Frame::Sheet::Help));
    state.frame()->_closeSheet();
    QVERIFY(ui.waitForNoSheet());
    ui.click(QStringLiteral("menuAbout"));
    QVERIFY(state.frame()->isSheetOpen(Frame::Sheet::About));
    state.frame()->_closeSheet();
    QVERIFY(ui.waitForNoSheet());
    // The handler is registered for the whole process, so it is taken off once the last control
    // has been clicked.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    // Dividers under every row but the last.
    const auto dividers = ui.findAll(QStringLiteral("menuDivider"));
    // The menu has three rows, clicked above as link, help and about, which leaves two dividers.
    QCOMPARE(dividers.size(), 2);
    // These are the names a screen reader would speak; a missing one is printed as the failure
    // message.
    for (const char *name :
         {"Скопировать ID", "Пополнить", "Привязать устройство к аккаунту", "Поддержка", "О приложении"})
        QVERIFY2(ui.findByAccessibleName(QString::fromUtf8(name)), name);
}

ZAVRU_UI_TEST_MAIN(TestAccountTab)
#include "tst_account_tab.moc"
