// What a user sees of a faulty service, in the real frame: the loading view keeps the failed
// start's text, whole and wrapped inside the window, and the link sheet says "Ошибка
// подключения" under its field; the window keeps rendering and the event loop keeps ticking.
#include "account/link_device_model.h"
#include "event_loop_watch.h"
#include "loopback_deployment.h"
#include "loopback_server.h"
#include "ui_harness.h"

#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Reply = LoopbackServer::Reply;

namespace {
const QString kOwnId = QStringLiteral("zavru_win_0123456789ab");
constexpr int kWaitMs = 20000; // beyond the client's own 10 s time-out
} // namespace

class TestFaultTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void loadingViewShowsTheFailure_data();
    void loadingViewShowsTheFailure();
    void linkSheetShowsTheConnectionError();

private:
    std::unique_ptr<HomeScreenState> makeState(int apiPort) const
    {
        // The client's own time-outs: a 1 MiB reply read under the sanitizers on a loaded machine
        // may take longer than a shortened one (the refused rows end at once anyway).
        auto state = std::make_unique<HomeScreenState>(loopbackServiceDeployment(apiPort), Timings{});
        state->account()->setFingerprintSourceForTest([] {
            return platform::Fingerprint{QStringLiteral("fp-ui"), {}};
        });
        return state;
    }
    /// A port on loopback where nothing listens.
    static int closedPort()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 1;
    }
    QTemporaryDir m_settings;
};

void TestFaultTexts::initTestCase()
{
    QVERIFY(m_settings.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("ZavruTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_fault_texts"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
}

void TestFaultTexts::init()
{
    QSettings settings;
    settings.setValue(QStringLiteral("userId"), kOwnId);
    settings.sync();
}

void TestFaultTexts::loadingViewShowsTheFailure_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("shown"); // the text, or its start

    Reply huge{200, QByteArray(64 * 1024, ' ')};
    huge.repeat = 1024;
    QTest::newRow("down") << true << Reply{} << QStringLiteral("Ошибка сети при загрузке аккаунта: ");
    QTest::newRow("500") << false << Reply{500, "oops", "text/plain"}
                         << QStringLiteral("Ошибка загрузки аккаунта: 500");
    QTest::newRow("huge body") << false << huge
                               << QStringLiteral(
                                      "Ошибка сети при загрузке аккаунта: the reply is larger than 1048576 bytes");
}

void TestFaultTexts::loadingViewShowsTheFailure()
{
    QFETCH(bool, refused);
    QFETCH(Reply, reply);
    QFETCH(QString, shown);

    LoopbackServer server;
    server.on("POST", "/api/device/register", reply);
    server.on("GET", "/api/user/" + kOwnId.toLatin1(), reply);
    auto state = makeState(refused ? closedPort() : server.port());
    UiHarness ui(state.get());
    EventLoopWatch watch;
    state->initState();

    QTRY_VERIFY_WITH_TIMEOUT(state->account()->statusText().startsWith(shown), kWaitMs);
    UiHarness::settle();
    QQuickItem *text = ui.get(QStringLiteral("statusText"));
    QCOMPARE(UiHarness::text(text), state->account()->statusText());
    QVERIFY(UiHarness::isShown(text));
    QVERIFY(ui.find(QStringLiteral("loadingIndicator")));
    QVERIFY(!ui.find(QStringLiteral("bottomNav")));
    // The whole text is on screen: wrapped within its width, inside the window.
    const QRectF rect = UiHarness::sceneRect(text);
    QVERIFY(rect.left() >= 0 && rect.right() <= ui.window()->width());
    QVERIFY(text->property("contentWidth").toReal() <= text->width() + 0.5);
    QVERIFY(text->property("contentHeight").toReal() <= text->height() + 0.5);
    QVERIFY(!ui.grab().isNull());

    QCOMPARE(QSettings().value(QStringLiteral("userId")).toString(), kOwnId);
    QVERIFY2(watch.largestGapMs() < EventLoopWatch::kHangBoundMs, qPrintable(QString::number(watch.largestGapMs())));
}

void TestFaultTexts::linkSheetShowsTheConnectionError()
{
    auto state = makeState(closedPort());
    showLoadedAccount(*state, Tab::Account, kOwnId);
    UiHarness ui(state.get());
    EventLoopWatch watch;
    state->account()->_showLinkDeviceDialog();
    QVERIFY(ui.waitForSheetOpen());
    qobject_cast<LinkDeviceModel *>(state->frame()->sheetModel())->setText(QStringLiteral("#100002"));
    ui.click(QStringLiteral("linkButton"));

    QTRY_VERIFY_WITH_TIMEOUT(ui.find(QStringLiteral("linkError")), kWaitMs);
    QCOMPARE(UiHarness::text(ui.get(QStringLiteral("linkError"))), QStringLiteral("Ошибка подключения"));
    QVERIFY(ui.find(QStringLiteral("linkButtonText"))); // ready for another try
    QVERIFY(ui.find(QStringLiteral("linkDeviceSheet")));
    QCOMPARE(state->account()->userId(), std::optional<QString>(kOwnId));
    QVERIFY2(watch.largestGapMs() < EventLoopWatch::kHangBoundMs, qPrintable(QString::number(watch.largestGapMs())));
}

ZAVRU_UI_TEST_MAIN(TestFaultTexts)
#include "tst_fault_texts.moc"
