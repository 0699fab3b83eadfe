// The account sheets as the user sees them: the link sheet (texts, error, busy), the waiting
// sheet (not dismissed beside it, "Отмена"), and the tariff sheet's cards.
#include "account/link_device_model.h"
#include "home/theme.h"
#include "loopback_deployment.h"
#include "loopback_server.h"
#include "ui_harness.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Each test builds its own loopback server, state and harness, so request counts start from zero
// and no sheet carries over. Sheets are opened through the account's own methods, then checked on
// both sides: what the window shows and what the frame or the server recorded.
class TestAccountSheets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void linkSheetShowsItsTextsAndTheInputError();
    void linkSheetIsBusyWhileTheRequestRuns();
    void waitingSheetStaysUntilCancelled();
    void tariffCards_data();
    void tariffCards();
    void tappingAnotherCardChangesTheTariff();

private:
    static Deployment deploymentFor(const LoopbackServer &server) { return loopbackServiceDeployment(server.port()); }
    static void loaded(HomeScreenState &state)
    {
        showLoadedAccount(state, Tab::Account, QStringLiteral("zavru_win_0123456789ab"));
        // A fixed fingerprint keeps the tests independent of the machine they run on.
        state.account()->setFingerprintSourceForTest([] { return platform::Fingerprint{QStringLiteral("fp-ui"), {}}; });
    }
    // The directory is removed with the test object, so it lasts for all the tests of the run.
    QTemporaryDir m_settings;
};

void TestAccountSheets::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZavruTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_account_sheets"));
    // setPath() does not redirect the native format on Windows, so INI is made the default first.
    // Settings opened with the default format then land in the temporary directory, not in the
    // user's own. This has to happen before the first state is built.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
}

void TestAccountSheets::linkSheetShowsItsTextsAndTheInputError()
{
    // The order of these locals matters: they are destroyed in reverse, so the window goes before
    // the state it is bound to, and the state before the server it talks to.
    LoopbackServer server;
    HomeScreenState state(deploymentFor(server));
    loaded(state);
    UiHarness ui(&state);
    state.account()->_showLinkDeviceDialog();
    QVERIFY(ui.waitForSheetOpen());

    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("linkTitle"))), QStringLiteral("Привязать устройство"));
    QCOMPARE(
        UiHarness::text(ui.get(QStringLiteral("linkExplanation"))),
        QStringLiteral("Введите ID аккаунта, к которому хотите привязать этот компьютер (его можно найти в профиле "
                       "владельца аккаунта)."));
    QQuickItem *input = ui.get(QStringLiteral("linkInput"));
    QCOMPARE(input->property("placeholderText").toString(), QStringLiteral("#100002"));
    QCOMPARE(input->property("font").value<QFont>().family(), Theme::monoFamily());
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("linkButtonText"))), QStringLiteral("Привязать"));
    // Absence is checked with find(), since get() would fail the test for a missing item.
    QVERIFY(!ui.find(QStringLiteral("linkError")));

    // Typed text reaches the sheet's model; a non-number gives the error under the field.
    ui.click(input);
    // The keys are sent to the window and reach the field only because the click above gave it the
    // focus.
    for (const char key : {'a', 'b', 'c'})
        QTest::keyClick(static_cast<QWindow *>(ui.window()), key);
    QCOMPARE(qobject_cast<LinkDeviceModel *>(state.frame()->sheetModel())->text(), QStringLiteral("abc"));
    ui.click(QStringLiteral("linkButton"));
    UiHarness::settle(100);
    QQuickItem *error = ui.get(QStringLiteral("linkError"));
    QCOMPARE(UiHarness::text(error), QStringLiteral("Введите числовой ID"));
    QCOMPARE(UiHarness::color(error), Theme::errorRed());
    // One pixel of slack allows for fractional layout: with the field ending at 100, an error text
    // starting at 99.5 still passes.
    QVERIFY2(
        UiHarness::sceneRect(error).top() >= UiHarness::sceneRect(input).bottom() - 1,
        qPrintable(
            QStringLiteral("%1 %2").arg(UiHarness::sceneRect(error).top()).arg(UiHarness::sceneRect(input).bottom())));
    // The bad input is turned down in the client, before anything is sent.
    QCOMPARE(server.requests().size(), 0);

    // A tap beside it dismisses it.
    ui.clickAt({200, 60});
    QVERIFY(ui.waitForNoSheet());
    QVERIFY(!state.frame()->isSheetOpen(Frame::Sheet::LinkDevice));
}

void TestAccountSheets::linkSheetIsBusyWhileTheRequestRuns()
{
    LoopbackServer server;
    // The 600 ms hold the answer back, so that the checks made about 50 ms after the click still
    // find the request running.
    server.on("POST", "/api/device/link", {200, R"({"status":"limit_reached"})", "application/json", 600ms});
    HomeScreenState state(deploymentFor(server));
    loaded(state);
    UiHarness ui(&state);
    state.account()->_showLinkDeviceDialog();
    QVERIFY(ui.waitForSheetOpen());
    qobject_cast<LinkDeviceModel *>(state.frame()->sheetModel())->setText(QStringLiteral("#100002"));
    ui.click(QStringLiteral("linkButton"));
    UiHarness::settle(50);
    QVERIFY(ui.find(QStringLiteral("linkBusy")));
    QVERIFY(!ui.find(QStringLiteral("linkButtonText")));
    ui.click(QStringLiteral("linkButton")); // no reaction while busy
    // Polls until the delayed answer is in. The refusal comes with HTTP status 200, so the error
    // has to be taken from the body's status.
    QTRY_VERIFY(ui.find(QStringLiteral("linkError")));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("linkError"))),
             QStringLiteral("Достигнут лимит устройств для этого тарифа"));
    QVERIFY(ui.find(QStringLiteral("linkButtonText")));
    // A single request shows that the second click, made while busy, sent nothing.
    QCOMPARE(server.requests().size(), 1);
}

void TestAccountSheets::waitingSheetStaysUntilCancelled()
{
    LoopbackServer server;
    server.on("GET", "/api/device/link/status/4", {200, R"({"status":"pending"})"});
    Timings t;
    // A short delay between polls makes the 300 ms wait at the end meaningful: a loop still
    // running would poll again within it.
    t.linkPollDelay = 100ms;
    HomeScreenState state(deploymentFor(server), t);
    loaded(state);
    UiHarness ui(&state);
    // The server answers "pending" to every poll, so no answer ends the wait; the task is kept to
    // see it finish after the cancel.
    auto task = state.account()->_pollDeviceLinkStatus(4);
    QVERIFY(ui.waitForSheetOpen());
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("waitingTitle"))), QStringLiteral("Ожидайте подтверждения"));
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("waitingExplanation"))),
             QStringLiteral("Владелец аккаунта должен подтвердить запрос в Telegram-боте"));
    QVERIFY(ui.find(QStringLiteral("waitingIndicator")));

    ui.clickAt({200, 60}); // beside it
    // Time for a wrong dismissal to take effect; an immediate check could pass while the sheet was
    // about to close.
    UiHarness::settle(300);
    QVERIFY(state.frame()->isSheetOpen(Frame::Sheet::LinkWaiting));

    ui.click(QStringLiteral("waitingCancel"));
    QVERIFY(ui.waitForNoSheet());
    QVERIFY(!state.frame()->isSheetOpen(Frame::Sheet::LinkWaiting));
    QVERIFY(!ui.find(QStringLiteral("linkWaitingSheet")));
    // The count is taken only once the task is over, or a poll still under way could raise it
    // later.
    QTRY_VERIFY(task.isReady());
    const int polls = server.count("GET", "/api/device/link/status/4");
    QTest::qWait(300);
    QCOMPARE(server.count("GET", "/api/device/link/status/4"), polls);
    // Cancelling is the user's own choice, so no notice follows it.
    QVERIFY(!state.frame()->noticeVisible());
}

void TestAccountSheets::tariffCards_data()
{
    QTest::addColumn<QString>("current");
    QTest::newRow("lite") << "lite";
    QTest::newRow("standard") << "standard";
    QTest::newRow("premium") << "premium";
    // This key matches none of the three cards, so all of them must look unselected.
    QTest::newRow("unknown key") << "gold";
}

void TestAccountSheets::tariffCards()
{
    QFETCH(QString, current);
    LoopbackServer server;
    HomeScreenState state(deploymentFor(server));
    loaded(state);
    state.account()->setStateForTest([&](auto &a) { a.tariff = current; });
    UiHarness ui(&state);
    state.account()->_showTariffDialog();
    QVERIFY(ui.waitForSheetOpen());
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("tariffTitle"))), QStringLiteral("Выберите тариф"));

    const struct {
        const char *id, *name, *line;
    } rows[] = {{"lite", "Lite", "5 ₽/сут · до 1 устройств"},
                {"standard", "Standard", "8 ₽/сут · до 2 устройств"},
                {"premium", "Premium", "10 ₽/сут · до 3 устройств"}};
    // Starting at -1 lets the first card pass even at the very top; each next card must then lie
    // strictly lower.
    qreal previousTop = -1;
    for (const auto &row : rows) {
        const QString id = QString::fromLatin1(row.id);
        QQuickItem *card = ui.get(QStringLiteral("tariffCard_") + id);
        QVERIFY(UiHarness::sceneRect(card).top() > previousTop); // table order
        previousTop = UiHarness::sceneRect(card).top();
        QCOMPARE(UiHarness::text(ui.get(QStringLiteral("tariffName_") + id)), QString::fromUtf8(row.name));
        QCOMPARE(UiHarness::text(ui.get(QStringLiteral("tariffLine_") + id)), QString::fromUtf8(row.line));
        const bool selected = id == current;
        // rgba() packs the colour as AARRGGBB, so the selected card's tint has alpha 0x14, 20 of
        // 255, over the surface behind it.
        QCOMPARE(UiHarness::color(card).rgba(), selected ? 0x1422C55Eu : Theme::tileSurface().rgba());
        // `border` is a grouped property: its object is fetched first and the colour read from
        // that.
        QCOMPARE(card->property("border").value<QObject *>()->property("color").value<QColor>(),
                 selected ? Theme::accentGreen() : Theme::border());
        QQuickItem *end = ui.get(QStringLiteral("tariffEnd_") + id);
        QCOMPARE(end->property("name").toString(),
                 selected ? QStringLiteral("check-circle") : QStringLiteral("chevron-right"));
        QCOMPARE(end->property("color").value<QColor>(), selected ? Theme::accentGreen() : Theme::mutedText());
    }

    // The selected card does nothing when tapped.
    if (current != QLatin1String("gold")) {
        ui.click(QStringLiteral("tariffCard_") + current);
        UiHarness::settle(200);
        QVERIFY(state.frame()->isSheetOpen(Frame::Sheet::Tariff));
        QCOMPARE(server.requests().size(), 0);
    }
}

void TestAccountSheets::tappingAnotherCardChangesTheTariff()
{
    LoopbackServer server;
    server.on("POST", "/api/topup", {200, "{}"});
    // The answer to the POST is an empty object; the new tariff and its price are in this account
    // document.
    server.on("GET", "/api/user/zavru_win_0123456789ab", {200, R"({"tariff":"premium","tariff_price":10})"});
    HomeScreenState state(deploymentFor(server));
    loaded(state);
    UiHarness ui(&state);
    state.account()->_showTariffDialog();
    QVERIFY(ui.waitForSheetOpen());
    ui.click(QStringLiteral("tariffCard_premium"));
    QVERIFY(ui.waitForNoSheet());
    QVERIFY(!ui.find(QStringLiteral("tariffSheet")));
    // The sheet closes before the requests are known to be done, so the notice is waited for.
    QTRY_COMPARE(state.frame()->noticeText(), QStringLiteral("Тариф изменён"));
    QCOMPARE(state.account()->tariff(), QStringLiteral("premium"));
    // The body is compared byte for byte, key order included. The change goes out as a top-up of
    // amount 0 with the new tariff, as the first request.
    QCOMPARE(server.requests()[0].body,
             QByteArray(R"({"user_id":"zavru_win_0123456789ab","amount":0,"tariff":"premium"})"));
}

// The .moc include that follows is needed because a Q_OBJECT class is defined in this source file,
// not in a header.
ZAVRU_UI_TEST_MAIN(TestAccountSheets)
#include "tst_account_sheets.moc"
