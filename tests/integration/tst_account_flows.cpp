// The account flows of the state record against a scripted loopback server: start-up,
// registration, account loading, linking with its polling, tariff change, top-up, and the
// record disposed while each kind of request is in flight.
#include "account/account_session.h"
#include "account/link_device_model.h"
#include "account/link_waiting_model.h"
#include "account/tariff_sheet_model.h"
#include "home/frame_services.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "loopback_server.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Reply = LoopbackServer::Reply;

namespace {
const QByteArray kRegister = "/api/device/register";
const QByteArray kLink = "/api/device/link";
const QByteArray kTopup = "/api/topup";
// Has the shape that the first-start test demands of a generated id: the prefix and twelve
// lowercase hex digits.
const QByteArray kOwnId = "zavru_win_0123456789ab";
// The values differ from the ones a load falls back on for missing keys (balance 0, tariff "lite",
// price 5), so a test can tell a real load from the defaults.
const QByteArray kAccountBody = R"({"balance":12.5,"days_left":3,"tariff":"standard","tariff_price":8,)"
                                R"("short_id":100002,"is_active":1,"uuid_3xui":"c0ffee"})";

// Joins the id as it stands, without percent-encoding, so it suits ids of plain characters; the
// test of the hostile id spells out its encoded target itself.
QByteArray userPath(const QByteArray &id)
{
    return "/api/user/" + id;
}

// Reads through a new QSettings, so it looks at the store that initTestCase() set up and not at a
// record's copy of the id. A missing key gives an empty string.
QString storedId()
{
    return QSettings().value(QStringLiteral("userId")).toString();
}
// Tells a missing key from an empty value, which storedId() cannot.
bool hasStoredId()
{
    return QSettings().contains(QStringLiteral("userId"));
}
// Stands in for an earlier start of the client. Call it before the flow under test begins, since
// _initUser() takes the stored id instead of making a new one.
void storeId(const QString &id)
{
    QSettings settings;
    settings.setValue(QStringLiteral("userId"), id);
    settings.sync();
}

/// Receives the links that QDesktopServices would open.
class LinkSink : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival with repeats, so that two presses show as two entries.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, given as "open" in setUrlHandler(), so it has to
    // stay a slot taking a QUrl.
    void open(const QUrl &url) { opened.append(url); }
};
} // namespace

// Qt Test runs each private slot as a test, feeding it the rows of the slot with the same name and
// "_data" where there is one. Each test makes its own server and record; what they share is the
// preference store, which init() empties before every test and row. Flows are coroutines on the
// event loop, so a test starts one, waits with a QTRY macro and then compares what the server saw
// with what the record shows.
class TestAccountFlows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void firstStartStoresAndRegistersAnIdThatTheNextStartReuses();
    void requestsCarryOnlyTheirOwnHeaders();
    void registerReplies_data();
    void registerReplies();
    void registrationFailuresShowTheirText_data();
    void registrationFailuresShowTheirText();
    void accountLoadOutcomes_data();
    void accountLoadOutcomes();
    void wrongTypeMidwayKeepsTheFieldsBeforeIt();
    void laterFailedLoadKeepsTheLastGoodValues();
    void timeOutCountsTheWholeCall_data();
    void timeOutCountsTheWholeCall();
    void hostileIdStaysInOneSegment();

    void linkInputAndDecisions_data();
    void linkInputAndDecisions();
    void immediateLinkAdoptsTheOwnersAccount();
    void pendingOpensTheWaitingSheetAndPollsTheRequest();
    void approvalBeforeTheFourthPoll();
    void pollOutcomesWithoutApproval_data();
    void pollOutcomesWithoutApproval();
    void noSixtyFirstPoll();
    void cancelDuringTheThirdWait();

    void tariffSheetSelection_data();
    void tariffSheetSelection();
    void tariffChange_data();
    void tariffChange();
    void tariffChangeWithoutAnIdSendsNothing();
    void topUpOpensTheBotLink();

    void disposalWhileRequestsAreInFlight_data();
    void disposalWhileRequestsAreInFlight();
    void adoptedIdIsStoredAfterDisposal();

private:
    // Points the service at the server's port on this machine, and gives the bot link a fixed
    // value that topUpOpensTheBotLink() compares with.
    Deployment deploymentFor(const LoopbackServer &server) const
    {
        Deployment d = loopbackServiceDeployment(server.port());
        d.botUrl = QStringLiteral("https://example.org/zavru-bot");
        return d;
    }
    // The request limits stay below the 5 s that QTRY macros wait by default, so a lost reply ends
    // the flow before the test gives up. Notices last 5 s, so that their text can still be read
    // once a flow is over.
    static Timings quick()
    {
        Timings t;
        t.apiTimeout = 2000ms;
        t.linkTimeout = 2000ms;
        t.linkPollDelay = 5ms;
        t.noticeShort = 5000ms;
        t.noticeLong = 5000ms;
        return t;
    }
    /// A record pointed at `server` whose fingerprint is "fp-1".
    std::unique_ptr<HomeScreenState> makeState(const LoopbackServer &server, Timings t = quick()) const
    {
        // The fingerprint source is replaced before a caller can start a flow, so request bodies
        // are the same on every machine and can be compared byte for byte.
        auto state = std::make_unique<HomeScreenState>(deploymentFor(server), t);
        state->account()->setFingerprintSourceForTest([] { return platform::Fingerprint{QStringLiteral("fp-1"), {}}; });
        return state;
    }
    // Meant for QTRY_VERIFY, which keeps the event loop turning between calls; blocking on the
    // task instead would keep network replies from arriving.
    static bool finished(QCoro::Task<> &task) { return task.isReady(); }
    /// The model of the link sheet, opened on `state`.
    static LinkDeviceModel *openLinkSheet(HomeScreenState &state)
    {
        // The sheet's model exists as soon as this call returns. The cast gives null if the frame
        // holds another kind of model, or none.
        state.account()->_showLinkDeviceDialog();
        return qobject_cast<LinkDeviceModel *>(state.frame()->sheetModel());
    }

    // Holds the settings file for the whole run; the folder is removed when the test object is
    // destroyed.
    QTemporaryDir m_settings;
};

void TestAccountFlows::initTestCase()
{
    // The preference store lives in a temporary folder, never the user's own.
    QVERIFY(m_settings.isValid());
    // A QSettings made without arguments takes its file from these names, the default format and
    // the path, so all of them are set before the first one is made.
    QCoreApplication::setOrganizationName(QStringLiteral("ZavruTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_account_flows"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
    // init() clears this store, so the redirection must have taken effect first. When this check
    // fails, Qt Test runs none of the tests.
    QVERIFY(QSettings().fileName().startsWith(m_settings.path()));
}

// Runs before each test and each data row, so an id stored by one cannot be picked up as the
// stored id of the next.
void TestAccountFlows::init()
{
    QSettings settings;
    settings.clear();
    settings.sync();
}

// Follows a start with an empty store through to its requests and texts, then starts a second
// record on the same store and expects the same id.
void TestAccountFlows::firstStartStoresAndRegistersAnIdThatTheNextStartReuses()
{
    LoopbackServer server;
    // With no recovered account in the reply, the client has to keep the id it has just made.
    server.on("POST", kRegister, {200, R"({"user_id":null,"account_recovered":false})"});
    auto state = makeState(server);
    // The list begins with the text shown before the flow starts, which no signal would report.
    QStringList texts{state->account()->statusText()};
    connect(state->account(), &AccountSession::_statusTextChanged, this,
            [&] { texts << state->account()->statusText(); });
    QVERIFY(!hasStoredId());

    auto task = state->account()->_initUser();
    QTRY_VERIFY(finished(task));
    const QString id = storedId();
    // The id is random, so only its form can be checked: the prefix and twelve lowercase hex
    // digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^zavru_win_[0-9a-f]{12}$")).match(id).hasMatch(), qPrintable(id));
    QCOMPARE(state->account()->userId(), std::optional<QString>(id));
    const QList<LoopbackServer::Request> sent = server.requests();
    QCOMPARE(sent.size(), 2);
    // The comparison is on bytes, so the order of the keys and the absence of spaces count too.
    const QByteArray expected =
        "{\"user_id\":\"" + id.toLatin1() + "\",\"device_fingerprint\":\"fp-1\",\"device_name\":\"Windows PC\"}";
    QCOMPARE(sent[0].body, expected);
    QCOMPARE(sent[1].method, QByteArray("GET"));
    QCOMPARE(sent[1].target, "/api/user/" + id.toLatin1());
    // The unscripted account answers 404: the text says so and stays.
    QCOMPARE(texts, QStringList({"Запуск...", "Инициализация...", "Регистрация устройства...",
                                 "Загрузка данных аккаунта...", "Ошибка загрузки аккаунта: 404"}));
    QVERIFY(!state->account()->accountLoaded());

    // A second start reuses the stored id, and with an account the load completes.
    server.on("GET", userPath(id.toLatin1()), {200, kAccountBody});
    // The first record still lives, but the two share nothing except the store and the server, so
    // the id can only come from the store.
    auto second = makeState(server);
    auto task2 = second->account()->_initUser();
    QTRY_VERIFY(finished(task2));
    QCOMPARE(storedId(), id);
    // Requests 0 and 1 belong to the first start, so index 2 is the second start's registration.
    // Equal bodies mean that the same id was registered again.
    QCOMPARE(server.requests().at(2).body, sent[0].body);
    QCOMPARE(second->account()->statusText(), QStringLiteral("Готово"));
    QVERIFY(second->account()->accountLoaded());
}

// Drives one request of each kind, registration, account load and tariff change, and checks the
// headers of them all in one loop.
void TestAccountFlows::requestsCarryOnlyTheirOwnHeaders()
{
    LoopbackServer server;
    storeId(QString::fromLatin1(kOwnId));
    server.on("POST", kRegister, {200, "{}"});
    server.on("GET", userPath(kOwnId), {200, kAccountBody});
    // A refused tariff change does not load the account again, which keeps the total at three
    // requests.
    server.on("POST", kTopup, {402, "{}"});
    auto state = makeState(server);
    auto task = state->account()->_initUser();
    QTRY_VERIFY(finished(task));
    auto tariff = state->account()->_changeTariffAsync(QStringLiteral("premium"));
    QTRY_VERIFY(finished(tariff));

    const QList<LoopbackServer::Request> sent = server.requests();
    QCOMPARE(sent.size(), 3);
    for (const auto &request : sent) {
        if (request.method == "POST") {
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            // Compared with the body as received, so a length counted in characters instead of
            // bytes would show for text outside ASCII.
            QCOMPARE(request.header("Content-Length").toInt(), request.body.size());
        } else {
            QVERIFY(!request.hasHeader("Content-Type"));
            QVERIFY(request.body.isEmpty());
        }
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("Cookie"));
    }
    // A tariff change goes through the top-up address with an amount of 0; the tariff key is what
    // tells the two apart.
    QCOMPARE(sent[2].body, QByteArray(R"({"user_id":"zavru_win_0123456789ab","amount":0,"tariff":"premium"})"));
}

// The id in the reply is adopted only when the status is 200, account_recovered is true and
// user_id is text. Each row after the first two breaks one of these conditions and expects the own
// id to stay.
void TestAccountFlows::registerReplies_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("adopted");
    QTest::newRow("recovered, other id") << Reply{200,
                                                  R"({"user_id":"zavru_win_ffffffffffff","account_recovered":true})"}
                                         << "zavru_win_ffffffffffff";
    QTest::newRow("recovered, same id") << Reply{200,
                                                 R"({"user_id":"zavru_win_0123456789ab","account_recovered":true})"}
                                        << QString(kOwnId);
    QTest::newRow("not recovered") << Reply{200, R"({"user_id":"zavru_win_ffffffffffff","account_recovered":false})"}
                                   << QString(kOwnId);
    QTest::newRow("flag missing") << Reply{200, R"({"user_id":"zavru_win_ffffffffffff"})"} << QString(kOwnId);
    // A null id is accepted quietly and the own id stays, whereas a number in its place is a
    // failure; see registrationFailuresShowTheirText_data().
    QTest::newRow("null id") << Reply{200, R"({"user_id":null,"account_recovered":true})"} << QString(kOwnId);
    // The body alone would cause an adoption, so this row shows that the status is looked at
    // first.
    QTest::newRow("status 500") << Reply{500, R"({"user_id":"zavru_win_ffffffffffff","account_recovered":true})"}
                                << QString(kOwnId);
}

void TestAccountFlows::registerReplies()
{
    QFETCH(Reply, reply);
    QFETCH(QString, adopted);
    LoopbackServer server;
    storeId(QString::fromLatin1(kOwnId));
    server.on("POST", kRegister, reply);
    // Only the expected id has an account here. A load for another id would get 404, and the last
    // text would not be "Готово".
    server.on("GET", userPath(adopted.toLatin1()), {200, kAccountBody});
    auto state = makeState(server);
    // Starts empty, so it holds only the texts that the flow sets and not the one shown before it.
    QStringList texts;
    connect(state->account(), &AccountSession::_statusTextChanged, this,
            [&] { texts << state->account()->statusText(); });

    auto task = state->account()->_initUser();
    QTRY_VERIFY(finished(task));
    // The store and the record must agree, or the next start would use another account than this
    // one.
    QCOMPARE(storedId(), adopted);
    QCOMPARE(state->account()->userId(), std::optional<QString>(adopted));
    QCOMPARE(server.requests().last().target, userPath(adopted.toLatin1()));
    // No registration text but the progress ones, whatever the reply.
    QCOMPARE(texts,
             QStringList({"Инициализация...", "Регистрация устройства...", "Загрузка данных аккаунта...", "Готово"}));
}

// These replies have status 200 but cannot be read as a registration, unlike those in
// registerReplies_data(), which are readable and at most ignored.
void TestAccountFlows::registrationFailuresShowTheirText_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("fingerprintFails");
    QTest::newRow("id not text") << Reply{200, R"({"user_id":5,"account_recovered":true})"} << false;
    QTest::newRow("not an object") << Reply{200, "[]"} << false;
    QTest::newRow("not JSON") << Reply{200, "<html>", "text/html"} << false;
    // The reply would be fine. The failure comes from reading the fingerprint, before a request is
    // made.
    QTest::newRow("fingerprint unreadable") << Reply{200, "{}"} << true;
}

void TestAccountFlows::registrationFailuresShowTheirText()
{
    QFETCH(Reply, reply);
    QFETCH(bool, fingerprintFails);
    LoopbackServer server;
    storeId(QString::fromLatin1(kOwnId));
    server.on("POST", kRegister, reply);
    server.on("GET", userPath(kOwnId), {200, kAccountBody});
    auto state = makeState(server);
    if (fingerprintFails)
        state->account()->setFingerprintSourceForTest([] {
            // An empty value with a text beside it is how a source reports that the fingerprint
            // could not be read.
            return platform::Fingerprint{{}, QStringLiteral("access denied")};
        });
    QStringList texts;
    connect(state->account(), &AccountSession::_statusTextChanged, this,
            [&] { texts << state->account()->statusText(); });

    auto task = state->account()->_initUser();
    QTRY_VERIFY(finished(task));
    // The failure is shown, then the account load replaces it.
    QCOMPARE(texts.size(), 5);
    // Index 2 follows the two progress texts. What comes after the prefix is the reason, whose
    // wording may vary, so it only has to be there.
    QVERIFY2(texts[2].startsWith(QStringLiteral("Ошибка сети при регистрации: ")), qPrintable(texts[2]));
    QVERIFY(texts[2].size() > QStringLiteral("Ошибка сети при регистрации: ").size());
    QCOMPARE(texts[4], QStringLiteral("Готово"));
    // Without a fingerprint there is nothing to register with, so the request is not sent at all.
    QCOMPARE(server.count("POST", kRegister), fingerprintFails ? 0 : 1);
    QCOMPARE(storedId(), QString(kOwnId));
}

// An expected text ending in ": " is compared as a prefix, since a reason follows it. Other texts
// have to match in full.
void TestAccountFlows::accountLoadOutcomes_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("status"); // the whole text, or a prefix ending in ": "
    QTest::addColumn<bool>("loaded");
    QTest::newRow("404") << Reply{404, R"({"error":"no such user"})"} << "Ошибка загрузки аккаунта: 404" << false;
    QTest::newRow("400") << Reply{400, R"({"error":"bad id"})"} << "Ошибка загрузки аккаунта: 400" << false;
    // The status decides before the body matters: the text names 500 and does not complain about
    // HTML that is no JSON.
    QTest::newRow("500 with html") << Reply{500, "<html>", "text/html"} << "Ошибка загрузки аккаунта: 500" << false;
    // Missing keys are no failure; accountLoadOutcomes() lists the value each one falls back on.
    QTest::newRow("empty object") << Reply{200, "{}"} << "Готово" << true;
    QTest::newRow("not an object") << Reply{200, "[1,2]"} << "Ошибка сети при загрузке аккаунта: " << false;
    // A lone byte 0xE9 is not valid UTF-8, so this load fails. The next row sends the same bytes
    // as text/plain without a charset, and there they are read as Latin-1 "é".
    QTest::newRow("undecodable") << Reply{200, "{\"tariff\":\"\xE9\"}"}
                                 << "Ошибка сети при загрузке аккаунта: " << false;
    QTest::newRow("latin-1 by content type") << Reply{200, "{\"tariff\":\"\xE9\"}", "text/plain"} << "Готово" << true;
    QTest::newRow("utf-8 charset") << Reply{200, "{\"tariff\":\"\xC3\xA9\"}", "text/plain; charset=utf-8"} << "Готово"
                                   << true;
    // Days, price and short id are shown as text; a number the text cannot hold exactly fails the load.
    QTest::newRow("days_left 2^63 - 1") << Reply{200, R"({"days_left":9223372036854775807})"}
                                        << "Ошибка сети при загрузке аккаунта: " << false;
}

void TestAccountFlows::accountLoadOutcomes()
{
    QFETCH(Reply, reply);
    QFETCH(QString, status);
    QFETCH(bool, loaded);
    LoopbackServer server;
    server.on("GET", userPath(kOwnId), reply);
    auto state = makeState(server);
    // Sets the id in the record directly, so that the load can run alone, without a registration
    // before it and without touching the store.
    state->account()->setStateForTest([&](auto &a) { a.userId = QString::fromLatin1(kOwnId); });
    auto task = state->account()->_loadAccount();
    QTRY_VERIFY(finished(task));
    if (status.endsWith(QLatin1String(": ")))
        QVERIFY2(state->account()->statusText().startsWith(status) &&
                     state->account()->statusText().size() > status.size(),
                 qPrintable(state->account()->statusText()));
    else
        QCOMPARE(state->account()->statusText(), status);
    QCOMPARE(state->account()->accountLoaded(), loaded);
    // Both text/plain rows must end in the same letter, one from the single byte E9 and the other
    // from the UTF-8 pair C3 A9.
    if (reply.contentType.startsWith("text/plain"))
        QCOMPARE(state->account()->tariff(), QStringLiteral("é"));
    // The fallbacks for missing keys. isActive() becomes true here, although it is false in a
    // record whose load stopped before that field.
    if (QTest::currentDataTag() == QLatin1String("empty object")) {
        QCOMPARE(state->account()->balance(), 0.0);
        QCOMPARE(state->account()->daysLeft(), qint64(0));
        QCOMPARE(state->account()->tariff(), QStringLiteral("lite"));
        QCOMPARE(state->account()->tariffPrice(), qint64(5));
        QCOMPARE(state->account()->shortId(), std::nullopt);
        QCOMPARE(state->account()->isActive(), true);
        QCOMPARE(state->account()->uuid3xui(), std::nullopt);
    }
}

// A reply is taken over field by field. When one has the wrong type the load fails at that point,
// the fields already read stay, and those after it keep their earlier values.
void TestAccountFlows::wrongTypeMidwayKeepsTheFieldsBeforeIt()
{
    LoopbackServer server;
    // The wrong type is the true in is_active: kAccountBody has the number 1 there and loads.
    // uuid_3xui is valid, but comes after it and so is not reached.
    server.on("GET", userPath(kOwnId),
              {200, R"({"balance":12,"days_left":3.9,"tariff":"premium","tariff_price":10,)"
                    R"("short_id":100002,"is_active":true,"uuid_3xui":"c0ffee"})"});
    auto state = makeState(server);
    state->account()->setStateForTest([&](auto &a) { a.userId = QString::fromLatin1(kOwnId); });
    // Counts the signals of the failing load, to show that the fields it kept are announced to the
    // view as well.
    QSignalSpy balance(state->account(), &AccountSession::_balanceChanged);
    auto task = state->account()->_loadAccount();
    QTRY_VERIFY(finished(task));
    QCOMPARE(balance.size(), 1); // the view was told
    QCOMPARE(state->account()->balance(), 12.0);
    // A fraction is cut off and not rounded: 3.9 days become 3.
    QCOMPARE(state->account()->daysLeft(), qint64(3));
    QCOMPARE(state->account()->tariff(), QStringLiteral("premium"));
    QCOMPARE(state->account()->shortId(), std::optional<qint64>(100002));
    // The value from before the load, since the field that failed is not taken over.
    QCOMPARE(state->account()->isActive(), false);
    QCOMPARE(state->account()->uuid3xui(), std::nullopt);
    QVERIFY(!state->account()->accountLoaded());
    QVERIFY(state->account()->statusText().startsWith(QStringLiteral("Ошибка сети при загрузке аккаунта: ")));
}

// After one good load, an error may change the status text but not the account data on show.
void TestAccountFlows::laterFailedLoadKeepsTheLastGoodValues()
{
    LoopbackServer server;
    // The replies are handed out in order, so the first load succeeds and the second gets 503.
    server.onSequence("GET", userPath(kOwnId), {{200, kAccountBody}, {503, "{}"}});
    auto state = makeState(server);
    state->account()->setStateForTest([&](auto &a) { a.userId = QString::fromLatin1(kOwnId); });
    auto first = state->account()->_loadAccount();
    QTRY_VERIFY(finished(first));
    auto second = state->account()->_loadAccount();
    QTRY_VERIFY(finished(second));
    QCOMPARE(state->account()->statusText(), QStringLiteral("Ошибка загрузки аккаунта: 503"));
    // The flag means that some load has succeeded, not that the latest one did.
    QVERIFY(state->account()->accountLoaded());
    QCOMPARE(state->account()->balance(), 12.5);
    QCOMPARE(state->account()->tariff(), QStringLiteral("standard"));
}

// One reply starts too late; the other starts at once but trickles. Its 62 bytes at 50 ms each
// take about 3.1 s, with no single pause near the limit of 400 ms. Leading spaces are allowed in
// JSON, so without the time-out this body would load as an empty object.
void TestAccountFlows::timeOutCountsTheWholeCall_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::newRow("late answer") << Reply{200, kAccountBody, "application/json", 3000ms};
    // Every byte comes well within the time-out; the whole reply does not.
    QTest::newRow("slow body") << Reply{200, QByteArray(60, ' ') + "{}", "application/json", 0ms, 50ms};
}

void TestAccountFlows::timeOutCountsTheWholeCall()
{
    QFETCH(Reply, reply);
    LoopbackServer server;
    server.on("GET", userPath(kOwnId), reply);
    Timings t = quick();
    t.apiTimeout = 400ms;
    auto state = makeState(server, t);
    state->account()->setStateForTest([&](auto &a) { a.userId = QString::fromLatin1(kOwnId); });
    auto task = state->account()->_loadAccount();
    // The wait of 2.5 s lies between the limit of 0.4 s and the end of either reply, at 3 s or
    // later. A flow that sat out the whole reply would therefore fail here.
    QTRY_VERIFY_WITH_TIMEOUT(finished(task), 2500);
    QVERIFY2(state->account()->statusText().startsWith(QStringLiteral("Ошибка сети при загрузке аккаунта: ")),
             qPrintable(state->account()->statusText()));
    QVERIFY(!state->account()->accountLoaded());
}

// An id is data and must not change which address is asked, even if it holds characters that mean
// something in a URL.
void TestAccountFlows::hostileIdStaysInOneSegment()
{
    LoopbackServer server;
    // A trap: an id that climbed out of its segment would reach this good account and load it,
    // where the right address answers 404.
    server.on("GET", "/api/admin", {200, kAccountBody});
    auto state = makeState(server);
    state->account()->setStateForTest([](auto &a) { a.userId = QStringLiteral("../admin?x=1"); });
    auto task = state->account()->_loadAccount();
    QTRY_VERIFY(finished(task));
    QCOMPARE(server.requests().size(), 1);
    // The slash, question mark and equals sign are escaped as %2F, %3F and %3D. Dots need no
    // escape and stay.
    QCOMPARE(server.requests()[0].target, QByteArray("/api/user/..%2Fadmin%3Fx%3D1"));
    QCOMPARE(state->account()->statusText(), QStringLiteral("Ошибка загрузки аккаунта: 404"));

    // A bare dot segment is never sent.
    state->account()->setStateForTest([](auto &a) { a.userId = QStringLiteral(".."); });
    // Escaping leaves ".." as it is, and a URL resolver would read it as the parent folder, so the
    // load has to fail before sending.
    auto dots = state->account()->_loadAccount();
    QTRY_VERIFY(finished(dots));
    // Still the one request from the first half.
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(state->account()->statusText().startsWith(QStringLiteral("Ошибка сети при загрузке аккаунта: ")));
}

// Rows with sent = false are refused by the form itself, and their Reply is a filler that is never
// asked for. The accepted inputs show that a leading "#" and surrounding spaces are dropped, as
// each of them must send the number 100002.
void TestAccountFlows::linkInputAndDecisions_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("sent");
    const QString notFound = QStringLiteral("Аккаунт с таким ID не найден");
    const QString connection = QStringLiteral("Ошибка подключения");
    QTest::newRow("letters") << "abc" << Reply{} << "Введите числовой ID" << false;
    QTest::newRow("empty") << "" << Reply{} << "Введите числовой ID" << false;
    QTest::newRow("ok not allowed") << "#100002" << Reply{200, R"({"status":"ok","allowed":false})"} << notFound
                                    << true;
    // The body would link the device on a 200. An "ok" under another success status is not taken
    // as one.
    QTest::newRow("ok on 201") << " 100002 " << Reply{201, R"({"status":"ok","allowed":true,"user_id":"o"})"}
                               << notFound << true;
    // For the refusals the status word in the body decides, whatever the HTTP status, so a 403
    // still gives its own text.
    QTest::newRow("no telegram on 403")
        << "100002" << Reply{403, R"({"status":"no_telegram"})"}
        << "У владельца не привязан Telegram — попросите его сначала привязать Telegram в приложении" << true;
    QTest::newRow("limit") << "100002" << Reply{200, R"({"status":"limit_reached"})"}
                           << "Достигнут лимит устройств для этого тарифа" << true;
    QTest::newRow("unknown status") << "100002" << Reply{404, R"({"status":"nope"})"} << notFound << true;
    // A body that cannot be read, or lacks what its status needs, counts as a connection error and
    // not as an unknown account.
    QTest::newRow("500 not JSON") << "100002" << Reply{500, "Internal Server Error", "text/plain"} << connection
                                  << true;
    QTest::newRow("status not text") << "100002" << Reply{200, R"({"status":3})"} << connection << true;
    QTest::newRow("pending without id") << "100002" << Reply{200, R"({"status":"pending"})"} << connection << true;
    // The reply comes after 3 s, while linkInputAndDecisions() allows a link request 400 ms.
    QTest::newRow("late reply") << "100002" << Reply{200, R"({"status":"ok"})", "application/json", 3000ms}
                                << connection << true;
}

void TestAccountFlows::linkInputAndDecisions()
{
    QFETCH(QString, input);
    QFETCH(Reply, reply);
    QFETCH(QString, error);
    QFETCH(bool, sent);
    LoopbackServer server;
    server.on("POST", kLink, reply);
    Timings t = quick();
    // Linking has a time-out of its own, apart from apiTimeout; it is shortened here for the row
    // with the late reply.
    t.linkTimeout = 400ms;
    auto state = makeState(server, t);
    LinkDeviceModel *model = openLinkSheet(*state);
    QVERIFY(model);
    model->setText(input);
    model->submit();
    // No events have run since submit(), so busy() must already be set when it returns. That is
    // what makes the second press harmless.
    if (sent) {
        QVERIFY(model->busy());
        QVERIFY(!model->hasError());
        model->submit(); // ignored while busy
    }
    // Rows refused by the form pass at once; the others wait for the reply or the time-out.
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy() && model->hasError(), 3000);
    QCOMPARE(model->errorTextOrEmpty(), error);
    QVERIFY(state->frame()->isSheetOpen(Frame::Sheet::LinkDevice)); // the user can correct and retry
    // One request in spite of two presses, and none for input that is no number.
    QCOMPARE(server.count("POST", kLink), sent ? 1 : 0);
    if (sent)
        QCOMPARE(server.requests()[0].body,
                 QByteArray(R"({"short_id":100002,"device_fingerprint":"fp-1","device_name":"Windows PC"})"));
    // The store was emptied before the row, so an id in it now could only come from a refused
    // link.
    QVERIFY(!hasStoredId());
}

// The owner's id has to replace the device's own in the store and in the record, and the owner's
// account has to be loaded, all without a waiting sheet.
void TestAccountFlows::immediateLinkAdoptsTheOwnersAccount()
{
    LoopbackServer server;
    // The own id is put in both places, so that a change left out in either one shows.
    storeId(QString::fromLatin1(kOwnId));
    server.on("POST", kLink, {200, R"({"status":"ok","allowed":true,"user_id":"owner_1"})"});
    server.on("GET", "/api/user/owner_1", {200, kAccountBody});
    auto state = makeState(server);
    state->account()->setStateForTest([&](auto &a) { a.userId = QString::fromLatin1(kOwnId); });
    LinkDeviceModel *model = openLinkSheet(*state);
    model->setText(QStringLiteral("#100002"));
    model->submit();
    // The notice is the only thing waited for. The checks after it do not wait, so the id, the
    // closed sheet and the loaded account must all be in place by the time it appears.
    QTRY_COMPARE(state->frame()->noticeText(), QStringLiteral("Устройство привязано к аккаунту"));
    QCOMPARE(storedId(), QStringLiteral("owner_1"));
    QCOMPARE(state->account()->userId(), std::optional<QString>(QStringLiteral("owner_1")));
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::LinkDevice));
    QVERIFY(state->account()->accountLoaded());
    QCOMPARE(state->account()->shortId(), std::optional<qint64>(100002));
}

void TestAccountFlows::pendingOpensTheWaitingSheetAndPollsTheRequest()
{
    LoopbackServer server;
    // The answer comes with a 404, yet it opens the waiting sheet: here too the status word in the
    // body counts.
    server.on("POST", kLink, {404, R"({"status":"pending","request_id":7})"});
    server.on("GET", "/api/device/link/status/7", {200, R"({"status":"rejected"})"});
    Timings t = quick();
    // Long enough to look at the waiting sheet before the first poll, whose answer closes it
    // again.
    t.linkPollDelay = 300ms;
    auto state = makeState(server, t);
    LinkDeviceModel *model = openLinkSheet(*state);
    model->setText(QStringLiteral("100002"));
    model->submit();
    QTRY_VERIFY(state->frame()->isSheetOpen(Frame::Sheet::LinkWaiting));
    // The user leaves this sheet by its cancel action, which also stops the polling; closing it in
    // another way would leave the polls running.
    QVERIFY(!state->frame()->sheetDismissible());
    auto *waiting = qobject_cast<LinkWaitingModel *>(state->frame()->sheetModel());
    QVERIFY(waiting);
    // The request_id of the link reply is also the last segment of the address that is polled.
    QCOMPARE(waiting->requestId(), qint64(7));
    QTRY_COMPARE(state->frame()->noticeText(), QStringLiteral("Владелец отклонил запрос"));
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::LinkWaiting));
    // A rejection is final, so no second poll follows.
    QCOMPARE(server.count("GET", "/api/device/link/status/7"), 1);
}

// Three polls are made, each after a wait of its own, and the third is the one that brings the
// approval.
void TestAccountFlows::approvalBeforeTheFourthPoll()
{
    LoopbackServer server;
    const QByteArray poll = "/api/device/link/status/42";
    // The second reply says "approved" but names no owner. There is nothing to adopt, so polling
    // has to go on to the third.
    server.onSequence("GET", poll,
                      {{200, R"({"status":"pending"})"},
                       {200, R"({"status":"approved"})"}, // without a text id: a failed poll
                       {200, R"({"status":"approved","user_id":"owner_1"})"}});
    server.on("GET", "/api/user/owner_1", {200, kAccountBody});
    Timings t = quick();
    t.linkPollDelay = 100ms;
    auto state = makeState(server, t);
    // Started before the flow, so that the first wait is measured too. With 100 ms per wait,
    // approval cannot come before 300 ms.
    QElapsedTimer clock;
    clock.start();
    auto task = state->account()->_pollDeviceLinkStatus(42);
    // No wait is needed: the sheet opens in the first stretch of the flow, before it gives control
    // back to the event loop.
    QVERIFY(state->frame()->isSheetOpen(Frame::Sheet::LinkWaiting));
    QTRY_VERIFY(finished(task));
    QVERIFY(clock.elapsed() >= 3 * 100); // three waits before the approving poll
    QCOMPARE(server.count("GET", poll), 3);
    QCOMPARE(storedId(), QStringLiteral("owner_1"));
    QCOMPARE(state->account()->userId(), std::optional<QString>(QStringLiteral("owner_1")));
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::LinkWaiting));
    QVERIFY(state->account()->accountLoaded());
    QCOMPARE(state->frame()->noticeText(), QStringLiteral("Устройство привязано к аккаунту"));
}

// Both answers end the polling for good, each with its own notice.
void TestAccountFlows::pollOutcomesWithoutApproval_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("notice");
    QTest::newRow("rejected") << Reply{200, R"({"status":"rejected"})"} << "Владелец отклонил запрос";
    QTest::newRow("limit") << Reply{200, R"({"status":"limit_reached"})"} << "Достигнут лимит устройств";
}

void TestAccountFlows::pollOutcomesWithoutApproval()
{
    QFETCH(Reply, reply);
    QFETCH(QString, notice);
    LoopbackServer server;
    // The first poll fails with a 500 and must not end the flow; the second brings the deciding
    // answer. Hence the count of 2 below.
    server.onSequence("GET", "/api/device/link/status/9", {{500, "oops", "text/plain"}, reply});
    auto state = makeState(server);
    state->account()->setStateForTest([&](auto &a) { a.userId = QString::fromLatin1(kOwnId); });
    auto task = state->account()->_pollDeviceLinkStatus(9);
    QTRY_VERIFY(finished(task));
    QCOMPARE(state->frame()->noticeText(), notice);
    QCOMPARE(server.count("GET", "/api/device/link/status/9"), 2);
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::LinkWaiting));
    // The id stays in the record, and the store stays empty because setStateForTest() only fills
    // the record.
    QCOMPARE(state->account()->userId(), std::optional<QString>(QString(kOwnId)));
    QVERIFY(!hasStoredId());
}

// An owner who never answers must not keep the client polling: after the last allowed poll the
// sheet closes and a notice tells why.
void TestAccountFlows::noSixtyFirstPoll()
{
    LoopbackServer server;
    server.on("GET", "/api/device/link/status/5", {200, R"({"status":"pending"})"});
    Timings t = quick();
    // Sixty polls at the delay of the other tests would only take longer; the number of polls does
    // not depend on it.
    t.linkPollDelay = 1ms;
    auto state = makeState(server, t);
    // quick() leaves this value at its default. It is checked here because the count at the end
    // relies on it.
    QCOMPARE(state->timings.linkPollCount, 60);
    auto task = state->account()->_pollDeviceLinkStatus(5);
    QTRY_VERIFY_WITH_TIMEOUT(finished(task), 20000);
    QCOMPARE(state->frame()->noticeText(), QStringLiteral("Время ожидания истекло"));
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::LinkWaiting));
    // Fifty times the poll delay, so a further poll would have reached the server by the time the
    // requests are counted.
    QTest::qWait(50);
    QCOMPARE(server.count("GET", "/api/device/link/status/5"), 60);
}

void TestAccountFlows::cancelDuringTheThirdWait()
{
    LoopbackServer server;
    server.on("GET", "/api/device/link/status/3", {200, R"({"status":"pending"})"});
    Timings t = quick();
    t.linkPollDelay = 150ms;
    auto state = makeState(server, t);
    auto task = state->account()->_pollDeviceLinkStatus(3);
    // Taken straight after the call, as the sheet is already open by then, before the first poll.
    auto *waiting = qobject_cast<LinkWaitingModel *>(state->frame()->sheetModel());
    QVERIFY(waiting);
    // The third wait begins once the second reply is in, and lasts 150 ms. Cancelling must fall
    // inside it, so the delay should not be made much shorter.
    QTRY_COMPARE(server.count("GET", "/api/device/link/status/3"), 2);
    waiting->cancel(); // during the third wait
    // Closing does not wait for the flow, which ends a little later by itself.
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::LinkWaiting));
    QTRY_VERIFY(finished(task));
    // More than two further delays, enough for a third poll to show if the flow had gone on.
    QTest::qWait(400);
    QCOMPARE(server.count("GET", "/api/device/link/status/3"), 2);
    // Cancelling is the user's own act, so no notice follows it.
    QVERIFY(!state->frame()->noticeVisible());
}

// The tariff in the record decides which card is marked. A key that the sheet does not know marks
// none and is no error.
void TestAccountFlows::tariffSheetSelection_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("selected"); // empty: none
    QTest::newRow("lite") << "lite"
                          << "lite";
    QTest::newRow("standard") << "standard"
                              << "standard";
    QTest::newRow("premium") << "premium"
                             << "premium";
    QTest::newRow("unknown key") << "gold"
                                 << "";
}

void TestAccountFlows::tariffSheetSelection()
{
    QFETCH(QString, current);
    QFETCH(QString, selected);
    LoopbackServer server;
    // Refused, so that the change at the end does not go on to load the account.
    server.on("POST", kTopup, {402, "{}"});
    auto state = makeState(server);
    state->account()->setStateForTest([&](auto &a) {
        a.userId = QString::fromLatin1(kOwnId);
        a.tariff = current;
    });
    state->account()->_showTariffDialog();
    auto *model = qobject_cast<TariffSheetModel *>(state->frame()->sheetModel());
    QVERIFY(model);
    // Collects all marked rows and not just the first, so that two marked cards would fail the
    // comparison.
    QStringList marked;
    for (const QVariant &row : model->rows()) {
        if (row.toMap().value(QStringLiteral("selected")).toBool())
            marked << row.toMap().value(QStringLiteral("id")).toString();
    }
    QCOMPARE(marked, selected.isEmpty() ? QStringList() : QStringList{selected});

    // The selected card is inert; an unknown key does nothing either.
    if (!selected.isEmpty())
        model->choose(selected);
    model->choose(QStringLiteral("gold"));
    // Gives a request sent by mistake time to arrive; without the wait the count of 0 would prove
    // little.
    QTest::qWait(100);
    QVERIFY(state->frame()->isSheetOpen(Frame::Sheet::Tariff));
    QCOMPARE(server.requests().size(), 0);

    // Any other card closes the sheet and sends its key.
    const QString other = current == QLatin1String("premium") ? QStringLiteral("lite") : QStringLiteral("premium");
    // Picked so that it differs from the current tariff in each row: "lite" when that is premium,
    // else "premium".
    model->choose(other);
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::Tariff));
    QTRY_COMPARE(server.count("POST", kTopup), 1);
    // The tariff is the last key of the body, so its end is enough to see which card was sent.
    QVERIFY(server.requests()[0].body.endsWith("\"tariff\":\"" + other.toLatin1() + "\"}"));
}

// Only a 200 leads to a reload and a notice. A refusal and a missing answer both leave the record
// as it was.
void TestAccountFlows::tariffChange_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("reloaded");
    QTest::newRow("200") << Reply{200, R"({"ok":true})"} << true;
    QTest::newRow("402") << Reply{402, R"({"error":"payment required"})"} << false;
    QTest::newRow("no answer in time") << Reply{200, "{}", "application/json", 3000ms} << false;
}

void TestAccountFlows::tariffChange()
{
    QFETCH(Reply, reply);
    QFETCH(bool, reloaded);
    LoopbackServer server;
    server.on("POST", kTopup, reply);
    // Asked only after an accepted change. The new tariff reaches the record through this load and
    // not from the card that was chosen.
    server.on("GET", userPath(kOwnId), {200, R"({"tariff":"premium","tariff_price":10})"});
    Timings t = quick();
    // Far below the 3 s of the unanswered row, and enough for the loopback server's immediate
    // replies.
    t.apiTimeout = 300ms;
    auto state = makeState(server, t);
    state->account()->setStateForTest([&](auto &a) { a.userId = QString::fromLatin1(kOwnId); });
    // Has to come before the flow starts. It keeps the message out of the log and also demands it:
    // Qt Test fails the row if it does not appear.
    if (QTest::currentDataTag() == QLatin1String("no answer in time"))
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^ZAVRU ERROR changing tariff: .+")));
    auto task = state->account()->_changeTariffAsync(QStringLiteral("premium"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(task), 3000);
    QCOMPARE(server.requests()[0].body,
             QByteArray(R"({"user_id":"zavru_win_0123456789ab","amount":0,"tariff":"premium"})"));
    QCOMPARE(server.count("GET", userPath(kOwnId)), reloaded ? 1 : 0);
    // A failed change shows no notice, so this follows the same flag as the reload.
    QCOMPARE(state->frame()->noticeVisible(), reloaded);
    // "lite" is what the record holds before any load, so the failing rows show that the choice
    // was not taken over early.
    QCOMPARE(state->account()->tariff(), reloaded ? QStringLiteral("premium") : QStringLiteral("lite"));
    if (reloaded)
        QCOMPARE(state->frame()->noticeText(), QStringLiteral("Тариф изменён"));
}

// The record has no user id, as before registration. Choosing a card still closes the sheet, but
// there is nobody to change the tariff for.
void TestAccountFlows::tariffChangeWithoutAnIdSendsNothing()
{
    LoopbackServer server;
    auto state = makeState(server);
    state->account()->_showTariffDialog();
    qobject_cast<TariffSheetModel *>(state->frame()->sheetModel())->choose(QStringLiteral("premium"));
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::Tariff));
    // Leaves time for a request that should not be there.
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 0);
}

// Pressing top-up opens the deployment's bot link, each time it is pressed, and needs neither a
// user id nor the server.
void TestAccountFlows::topUpOpensTheBotLink()
{
    LoopbackServer server;
    auto state = makeState(server);
    LinkSink sink;
    // While the handler is set, https links go to the sink and no browser opens.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
    state->account()->_openUrl();
    state->account()->_openUrl(); // as often as pressed
    // Removed before the comparison, because a failing QCOMPARE returns at once and would leave
    // the handler pointing at a destroyed sink.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(sink.opened, QList<QUrl>({QUrl(QStringLiteral("https://example.org/zavru-bot")),
                                       QUrl(QStringLiteral("https://example.org/zavru-bot"))}));
}

// One row per kind of request; the names select the branch that starts the flow.
void TestAccountFlows::disposalWhileRequestsAreInFlight_data()
{
    QTest::addColumn<QString>("flow");
    QTest::newRow("register") << "register";
    QTest::newRow("account") << "account";
    QTest::newRow("link") << "link";
    QTest::newRow("poll") << "poll";
    QTest::newRow("tariff") << "tariff";
}

// Destroys the record between a request and its reply. The flow still resumes when the reply
// comes, and must then notice that its record is gone, leave it alone and send nothing more.
void TestAccountFlows::disposalWhileRequestsAreInFlight()
{
    QFETCH(QString, flow);
    // The delay of 300 ms is the window in which the record is destroyed.
    const Reply late{200, "{}", "application/json", 300ms};
    LoopbackServer server;
    server.on("POST", kRegister, late);
    server.on("GET", userPath(kOwnId), late);
    // An answer that asks for more work: a flow that carried on after the disposal would poll for
    // request 1 and raise the request count.
    server.on("POST", kLink, {200, R"({"status":"pending","request_id":1})", "application/json", 300ms});
    server.on("GET", "/api/device/link/status/1", {200, R"({"status":"rejected"})", "application/json", 300ms});
    server.on("POST", kTopup, late);

    auto state = makeState(server);
    state->account()->setStateForTest([&](auto &a) { a.userId = QString::fromLatin1(kOwnId); });
    // Turns null when the model is destroyed, so the test can ask about it without touching freed
    // memory. In the other flows it stays null from the start.
    QPointer<LinkDeviceModel> linkModel;
    if (flow == QLatin1String("register")) {
        state->account()->_registerDevice(QString::fromLatin1(kOwnId));
    } else if (flow == QLatin1String("account")) {
        state->account()->_loadAccount();
    } else if (flow == QLatin1String("link")) {
        linkModel = openLinkSheet(*state);
        linkModel->setText(QStringLiteral("100002"));
        linkModel->submit();
    } else if (flow == QLatin1String("poll")) {
        state->account()->_pollDeviceLinkStatus(1);
    } else {
        state->account()->_changeTariff(QStringLiteral("premium"));
    }
    // Waits until the request has reached the server. A record destroyed earlier might not have
    // sent it yet, and the case would not be tested.
    QTRY_COMPARE(server.inFlight(), 1);
    state.reset(); // the screen goes while the request is under way
    // The sheet's model goes with the record, even while its own request is still under way.
    QVERIFY(linkModel.isNull());
    QTRY_COMPARE(server.inFlight(), 0);
    QTest::qWait(100); // the replies arrive and the flows end without touching the record
    // Just the request that was in flight: no poll after the link reply and no account load after
    // the others.
    QCOMPARE(server.requests().size(), 1);
}

// The exception to the rule that a flow stops with its record: an approval given by the owner must
// not be lost, so the id is stored even then, and the next start uses it.
void TestAccountFlows::adoptedIdIsStoredAfterDisposal()
{
    LoopbackServer server;
    // With the own id in the store beforehand, the check below sees it being replaced and not
    // merely written.
    storeId(QString::fromLatin1(kOwnId));
    server.on("GET", "/api/device/link/status/8",
              {200, R"({"status":"approved","user_id":"owner_8"})", "application/json", 300ms});
    auto state = makeState(server);
    state->account()->_pollDeviceLinkStatus(8);
    // The record may go only once the poll is under way, or there would be no approval to receive.
    QTRY_COMPARE(server.inFlight(), 1);
    state.reset();
    // By now only the flow itself is left, so the write to the store must not depend on the
    // record.
    QTRY_COMPARE(storedId(), QStringLiteral("owner_8"));
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 1); // no account load for a screen that is gone
}

QTEST_MAIN(TestAccountFlows)
#include "tst_account_flows.moc"
