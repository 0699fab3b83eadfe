// The account service's pure parts: request bodies, reply decoding, the field rules of the
// account document, the link decision table, input parsing, path segments, the tariff table;
// and a call whose reply is deleted unfinished.
#include "account/account_api.h"
#include "account/preferences.h"
#include "account/tariffs.h"
#include "platform/fingerprint.h"
#include "platform/open_link.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace account_api;

// Makes the enumerations usable as test columns. The macro has to stand at global scope, hence the
// fully qualified names.
Q_DECLARE_METATYPE(account_api::LinkOutcome)
Q_DECLARE_METATYPE(account_api::PollOutcome)

class TestAccountApi : public QObject {
    Q_OBJECT
private slots:
    void bodiesAreCompactInTheServiceOrder();
    void decodeByCharset_data();
    void decodeByCharset();
    void onlyJsonObjectsParse_data();
    void onlyJsonObjectsParse();
    void accountFields_data();
    void accountFields();
    void wrongTypeStopsTheCopyThere();
    void registerReply_data();
    void registerReply();
    void linkDecision_data();
    void linkDecision();
    void pollDecision_data();
    void pollDecision();
    void shortIdInput_data();
    void shortIdInput();
    void pathSegmentKeepsOnlySafeCharacters_data();
    void pathSegmentKeepsOnlySafeCharacters();
    void tariffTableAndLines();
    void windowsOpensLinksThroughCmdStart();
    void machineIdFile();
    void newAccountIdForm();
    // Stays last: slots run in the order they are declared, and this one deletes the manager that
    // network() returns.
    void callEndsWhenItsReplyIsDeleted();
};

void TestAccountApi::bodiesAreCompactInTheServiceOrder()
{
    // Whole byte arrays are compared, so the field order and the absence of spaces are part of
    // what is tested. The quotes in the fingerprint must come out escaped, or the body would no
    // longer be valid JSON.
    QCOMPARE(registerBody(QStringLiteral("zavru_win_0123456789ab"), QStringLiteral("fp-\"1\"")),
             QByteArray(
                 R"({"user_id":"zavru_win_0123456789ab","device_fingerprint":"fp-\"1\"","device_name":"Windows PC"})"));
    // The short ID goes out as a JSON number, without quotes.
    QCOMPARE(linkBody(100002, QStringLiteral("unknown")),
             QByteArray(R"({"short_id":100002,"device_fingerprint":"unknown","device_name":"Windows PC"})"));
    // The caller passes no amount; the body carries a fixed 0.
    QCOMPARE(tariffBody(QStringLiteral("u1"), QStringLiteral("premium")),
             QByteArray(R"({"user_id":"u1","amount":0,"tariff":"premium"})"));
    // Non-ASCII text goes out as UTF-8.
    QCOMPARE(tariffBody(QStringLiteral("ё"), QStringLiteral("x")),
             QByteArray("{\"user_id\":\"\xD1\x91\",\"amount\":0,\"tariff\":\"x\"}"));
}

void TestAccountApi::decodeByCharset_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("text");  // null: undecodable
    const QByteArray utf8 = "\xC3\xA9"; // "é" in UTF-8, "Ã©" in Latin-1
    // The same two bytes are one character in UTF-8 and two in Latin-1, so the text shows which
    // decoder was chosen.
    QTest::newRow("json without charset is UTF-8") << utf8 << QByteArray("application/json") << QStringLiteral("é");
    // The media type is matched without regard to case or surrounding blanks.
    QTest::newRow("json, upper case, spaces") << utf8 << QByteArray(" Application/JSON ") << QStringLiteral("é");
    QTest::newRow("explicit utf-8") << utf8 << QByteArray("text/plain; charset=utf-8") << QStringLiteral("é");
    QTest::newRow("quoted charset") << utf8 << QByteArray("text/plain; charset=\"UTF-8\"") << QStringLiteral("é");
    QTest::newRow("other type is Latin-1") << utf8 << QByteArray("text/plain") << QStringLiteral("Ã©");
    QTest::newRow("no content type is Latin-1") << utf8 << QByteArray() << QStringLiteral("Ã©");
    QTest::newRow("json with latin-1") << QByteArray("\xE9") << QByteArray("application/json; charset=iso-8859-1")
                                       << QStringLiteral("é");
    // An unknown charset leads to Latin-1 even for JSON; the UTF-8 default applies only when no
    // charset is named.
    QTest::newRow("unknown charset is Latin-1")
        << utf8 << QByteArray("application/json; charset=x-nonsense") << QStringLiteral("Ã©");
    // 0xE9 opens a three-byte UTF-8 sequence and 0x41 cannot continue it, so the whole body is
    // refused instead of being patched with a replacement character.
    QTest::newRow("broken UTF-8") << QByteArray("\xE9\x41") << QByteArray("application/json") << QString();
    // Qt's UTF-16 and UTF-32 decoders flag nothing: the client checks those bodies itself.
    const QByteArray u16 = "application/json; charset=utf-16", u16be = "application/json; charset=UTF-16BE",
                     u32be = "application/json; charset=UTF-32BE";
    // The length is given explicitly because the bytes contain zeros, at which a plain literal
    // would be cut. D83D DE00 is a surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    QTest::newRow("utf-16be") << QByteArray("\0\xE9\xD8\x3D\xDE\x00", 6) << u16be << QStringLiteral("é\U0001F600");
    // The byte order mark picks the byte order and is not part of the decoded text.
    QTest::newRow("utf-16 with a big-endian mark") << QByteArray("\xFE\xFF\0A", 4) << u16 << QStringLiteral("A");
    QTest::newRow("utf-16 with a little-endian mark") << QByteArray("\xFF\xFE\x41\0", 4) << u16 << QStringLiteral("A");
    QTest::newRow("utf-32be") << QByteArray("\0\x01\xF6\x00", 4) << u32be << QStringLiteral("\U0001F600");
    // The named charset counts for types other than JSON as well.
    QTest::newRow("utf-32 with a mark") << QByteArray("\0\0\xFE\xFF\0\0\0A", 8)
                                        << QByteArray("text/plain; charset=UTF-32") << QStringLiteral("A");
    // D83D is the first half of a pair and nothing follows it. The valid letter before it does not
    // save the body.
    QTest::newRow("utf-16, lone surrogate") << QByteArray("\0A\xD8\x3D", 4) << u16be << QString();
    // Three bytes are one unit and a half.
    QTest::newRow("utf-16, odd length") << QByteArray("\0A\0", 3) << u16be << QString();
    // 0x00110000 is one above the last code point, 0x10FFFF.
    QTest::newRow("utf-32 beyond U+10FFFF") << QByteArray("\0\x11\0\0", 4) << u32be << QString();
    // Splitting 0x04010000 into surrogates with 16-bit results gives D800 DC00, which is the valid
    // pair for U+10000. The range therefore has to be checked on the 32-bit unit, since the
    // resulting text would look correct.
    QTest::newRow("utf-32 wrapping onto U+10000") << QByteArray("\x04\x01\0\0", 4) << u32be << QString();
    // D800 is reserved for UTF-16 pairs and is no character of its own in UTF-32.
    QTest::newRow("utf-32 surrogate") << QByteArray("\0\0\xD8\0", 4) << u32be << QString();
    // Six bytes hold one whole unit and half of another; the complete letter is not returned
    // alone.
    QTest::newRow("utf-32, cut-off unit") << QByteArray("\0\0\0A\0\0", 6) << u32be << QString();
}

void TestAccountApi::decodeByCharset()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, text);
    const std::optional<QString> decoded = decodeBody(body, contentType);
    // A null text in the row means that decoding must fail. QCOMPARE leaves the function on a
    // mismatch, so below this line a decoded value exists only where one was expected.
    QCOMPARE(decoded.has_value(), !text.isNull());
    if (decoded)
        QCOMPARE(*decoded, text);
}

void TestAccountApi::onlyJsonObjectsParse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::newRow("object") << QByteArray(R"({"a":1})") << true;
    QTest::newRow("empty object") << QByteArray("{}") << true;
    // Arrays, strings and null are valid JSON, yet they are refused like broken input: the callers
    // need an object to read fields from.
    QTest::newRow("array") << QByteArray("[1]") << false;
    QTest::newRow("string") << QByteArray(R"("x")") << false;
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("html") << QByteArray("<html>oops</html>") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("truncated") << QByteArray(R"({"a":)") << false;
}

void TestAccountApi::onlyJsonObjectsParse()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    const ObjectResult result = parseObject(body, "application/json");
    QCOMPARE(result.ok(), ok);
    // The error text must be present exactly when the result is not ok, so either can be used to
    // detect a failure.
    QCOMPARE(result.error.isEmpty(), ok);
}

void TestAccountApi::accountFields_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<double>("balance");
    QTest::addColumn<qint64>("daysLeft");
    QTest::addColumn<QString>("tariff");
    QTest::addColumn<qint64>("price");
    // Since -1 stands for an absent ID, no row can test a real ID of -1.
    QTest::addColumn<qint64>("shortId"); // -1: none
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("uuid"); // null: none
    QTest::addColumn<bool>("complete");

    // Missing fields are no error: the account becomes an active lite one at price 5, with no
    // short ID and no UUID.
    QTest::newRow("empty document takes the defaults")
        << QByteArray("{}") << 0.0 << qint64(0) << "lite" << qint64(5) << qint64(-1) << true << QString() << true;
    // An explicit null gives the same result as a missing field.
    QTest::newRow("all null") << QByteArray(R"({"balance":null,"days_left":null,"tariff":null,"tariff_price":null,)"
                                            R"("short_id":null,"is_active":null,"uuid_3xui":null})")
                              << 0.0 << qint64(0) << "lite" << qint64(5) << qint64(-1) << true << QString() << true;
    // The reals and integers mix on purpose: balance arrives as an integer, and days_left 3.9 is
    // cut to 3, not rounded to 4.
    QTest::newRow("full") << QByteArray(R"({"balance":12,"days_left":3.9,"tariff":"premium","tariff_price":12,)"
                                        R"("short_id":100002,"is_active":1,"uuid_3xui":"c0ffee"})")
                          << 12.0 << qint64(3) << "premium" << qint64(12) << qint64(100002) << true << "c0ffee" << true;
    QTest::newRow("is_active 0") << QByteArray(R"({"is_active":0})") << 0.0 << qint64(0) << "lite" << qint64(5)
                                 << qint64(-1) << false << QString() << true;
    // The flag is cut to an integer before it is compared with 0, so 0.7 becomes 0 and means
    // inactive.
    QTest::newRow("is_active 0.7") << QByteArray(R"({"is_active":0.7})") << 0.0 << qint64(0) << "lite" << qint64(5)
                                   << qint64(-1) << false << QString() << true;
    // Any integer other than 0 means active, not only 1.
    QTest::newRow("is_active 2") << QByteArray(R"({"is_active":2})") << 0.0 << qint64(0) << "lite" << qint64(5)
                                 << qint64(-1) << true << QString() << true;
    QTest::newRow("is_active -0.5 truncates to 0") << QByteArray(R"({"is_active":-0.5})") << 0.0 << qint64(0) << "lite"
                                                   << qint64(5) << qint64(-1) << false << QString() << true;
    // -3.9 becomes -3, where rounding down would give -4. The balance keeps its fraction.
    QTest::newRow("negative reals truncate towards zero")
        << QByteArray(R"({"balance":-1.5,"days_left":-3.9})") << -1.5 << qint64(-3) << "lite" << qint64(5) << qint64(-1)
        << true << QString() << true;
    // The flag is expected as a number, so a JSON boolean is refused. Active stays true only
    // because the test presets it.
    QTest::newRow("is_active true is a wrong type") << QByteArray(R"({"is_active":true})") << 0.0 << qint64(0) << "lite"
                                                    << qint64(5) << qint64(-1) << true << QString() << false;
    // Same refusal for false: the account is not marked inactive by it, and the preset value
    // remains.
    QTest::newRow("is_active false is a wrong type") << QByteArray(R"({"is_active":false})") << 0.0 << qint64(0)
                                                     << "lite" << qint64(5) << qint64(-1) << true << QString() << false;
    // Balance is the first field copied, so nothing is taken from this document. The other
    // expected values are what a fresh AccountValues holds, and they equal the defaults for
    // missing fields.
    QTest::newRow("number as text is a wrong type") << QByteArray(R"({"balance":"12"})") << 0.0 << qint64(0) << "lite"
                                                    << qint64(5) << qint64(-1) << true << QString() << false;
    // 1e300 does not fit a 64-bit integer, and converting it in C++ would be undefined, so the
    // range must be checked before the conversion.
    QTest::newRow("huge real is a wrong type") << QByteArray(R"({"days_left":1e300})") << 0.0 << qint64(0) << "lite"
                                               << qint64(5) << qint64(-1) << true << QString() << false;
    // The shown numbers stop where the tab's text would no longer be exact (below 2^52); the
    // active flag is only compared with 0 and takes every 64-bit integer.
    QTest::newRow("largest shown integers") << QByteArray(R"({"days_left":4503599627370495,)"
                                                          R"("tariff_price":-4503599627370495,)"
                                                          R"("short_id":4503599627370495.4})")
                                            << 0.0 << qint64(4503599627370495) << "lite" << qint64(-4503599627370495)
                                            << qint64(4503599627370495) << true << QString() << true;
    // The number fits in 64 bits but is far above the limit for shown numbers, so it is refused
    // for days_left, whereas is_active accepts the same number below.
    QTest::newRow("days_left 2^63 - 1 is a wrong type")
        << QByteArray(R"({"days_left":9223372036854775807})") << 0.0 << qint64(0) << "lite" << qint64(5) << qint64(-1)
        << true << QString() << false;
    // 2^52 is the first value refused. days_left comes earlier and keeps its new 2, while the
    // price stays at 5 because the copy stops there.
    QTest::newRow("tariff_price 2^52 is a wrong type")
        << QByteArray(R"({"days_left":2,"tariff_price":4503599627370496})") << 0.0 << qint64(2) << "lite" << qint64(5)
        << qint64(-1) << true << QString() << false;
    // The limit is the same on the negative side.
    QTest::newRow("short_id -2^52 is a wrong type")
        << QByteArray(R"({"short_id":-4503599627370496})") << 0.0 << qint64(0) << "lite" << qint64(5) << qint64(-1)
        << true << QString() << false;
    // The limit also holds for a number written with an exponent.
    QTest::newRow("short_id 1e16 is a wrong type") << QByteArray(R"({"short_id":1e16})") << 0.0 << qint64(0) << "lite"
                                                   << qint64(5) << qint64(-1) << true << QString() << false;
    // Must be read as an integer: as a double it would round up to 2^63, which the next row shows
    // to be refused.
    QTest::newRow("is_active 2^63 - 1") << QByteArray(R"({"is_active":9223372036854775807})") << 0.0 << qint64(0)
                                        << "lite" << qint64(5) << qint64(-1) << true << QString() << true;
    // One more than the largest signed 64-bit integer, so it cannot be held at all.
    QTest::newRow("is_active 2^63 is a wrong type")
        << QByteArray(R"({"is_active":9223372036854775808})") << 0.0 << qint64(0) << "lite" << qint64(5) << qint64(-1)
        << true << QString() << false;
}

void TestAccountApi::accountFields()
{
    QFETCH(QByteArray, document);
    QFETCH(double, balance);
    QFETCH(qint64, daysLeft);
    QFETCH(QString, tariff);
    QFETCH(qint64, price);
    QFETCH(qint64, shortId);
    QFETCH(bool, active);
    QFETCH(QString, uuid);
    QFETCH(bool, complete);

    AccountValues values;
    values.isActive = true; // so that a failed row shows is_active untouched
    // Each document in the table is a valid object, so a failure in a row can only come from
    // copying the fields.
    const ObjectResult parsed = parseObject(document, "application/json");
    QVERIFY(parsed.ok());
    // The return value is an error text, and an empty one means that all fields were copied.
    const QString error = copyAccountFields(parsed.object, values);
    QCOMPARE(error.isEmpty(), complete);
    QCOMPARE(values.balance, balance);
    QCOMPARE(values.daysLeft, daysLeft);
    QCOMPARE(values.tariff, tariff);
    QCOMPARE(values.tariffPrice, price);
    QCOMPARE(values.shortId.value_or(-1), shortId);
    QCOMPARE(values.isActive, active);
    QCOMPARE(values.uuid3xui.has_value(), !uuid.isNull());
    if (values.uuid3xui)
        QCOMPARE(*values.uuid3xui, uuid);
}

void TestAccountApi::wrongTypeStopsTheCopyThere()
{
    // The initialisers follow the order of the struct's members: balance, days, tariff, price,
    // short ID, active flag, UUID. Each value differs from the one in the document, so a field
    // that was copied can be told from one that was not.
    AccountValues values{1.0, 1, QStringLiteral("old"), 1, 1, false, QStringLiteral("old-uuid")};
    // Only tariff_price is wrong, being an array. The fields after it are valid, so a copy that
    // merely skipped the bad one would change them and fail the checks below.
    const ObjectResult parsed = parseObject(R"({"balance":7.5,"days_left":9,"tariff":"standard","tariff_price":[8],)"
                                            R"("short_id":5,"is_active":1,"uuid_3xui":"new"})",
                                            "application/json");
    QVERIFY(parsed.ok());
    // The error has to name the field that stopped the copy.
    QVERIFY(copyAccountFields(parsed.object, values).contains(QLatin1String("tariff_price")));
    // Before the field: new values. From it on: the old ones.
    QCOMPARE(values.balance, 7.5);
    QCOMPARE(values.daysLeft, qint64(9));
    QCOMPARE(values.tariff, QStringLiteral("standard"));
    QCOMPARE(values.tariffPrice, qint64(1));
    QCOMPARE(values.shortId, std::optional<qint64>(1));
    QCOMPARE(values.isActive, false);
    QCOMPARE(values.uuid3xui, std::optional<QString>(QStringLiteral("old-uuid")));
}

void TestAccountApi::registerReply_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("userId"); // null: none
    QTest::addColumn<bool>("recovered");
    QTest::newRow("recovered") << QByteArray(R"({"user_id":"other","account_recovered":true})") << true << "other"
                               << true;
    QTest::newRow("not recovered") << QByteArray(R"({"user_id":"other","account_recovered":false})") << true << "other"
                                   << false;
    // Only a JSON true counts as recovered. This is the reverse of is_active, where 1 is accepted
    // and true is refused.
    QTest::newRow("recovered as 1 is not true")
        << QByteArray(R"({"user_id":"other","account_recovered":1})") << true << "other" << false;
    QTest::newRow("missing flag") << QByteArray(R"({"user_id":"other"})") << true << "other" << false;
    // A null ID is accepted as no ID, and the flag is still read.
    QTest::newRow("null id") << QByteArray(R"({"user_id":null,"account_recovered":true})") << true << QString() << true;
    // An ID of another type fails the whole reply. The last two columns are fillers here, because
    // the test returns before reading them.
    QTest::newRow("numeric id is a failure")
        << QByteArray(R"({"user_id":5,"account_recovered":true})") << false << QString() << false;
}

void TestAccountApi::registerReply()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, ok);
    QFETCH(QString, userId);
    QFETCH(bool, recovered);
    RegisterReply reply;
    QCOMPARE(readRegisterReply(parseObject(document, "application/json").object, reply).isEmpty(), ok);
    // After a failure the contents of the reply are left unchecked, so callers should not rely on
    // them.
    if (!ok)
        return;
    QCOMPARE(reply.userId.has_value(), !userId.isNull());
    if (reply.userId)
        QCOMPARE(*reply.userId, userId);
    QCOMPARE(reply.recovered, recovered);
}

void TestAccountApi::linkDecision_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<LinkOutcome>("outcome");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<qint64>("requestId");
    using O = LinkOutcome;
    // Linking needs three things together: status 200, "ok" in the document and allowed set to
    // true. The next three rows take away one of the last two or the 200, and each ends in
    // NotFound.
    QTest::newRow("ok allowed") << 200 << QByteArray(R"({"status":"ok","allowed":true,"user_id":"owner"})") << O::Linked
                                << "owner" << qint64(0);
    QTest::newRow("ok not allowed") << 200 << QByteArray(R"({"status":"ok","allowed":false,"user_id":"o"})")
                                    << O::NotFound << QString() << qint64(0);
    QTest::newRow("ok without allowed") << 200 << QByteArray(R"({"status":"ok","user_id":"o"})") << O::NotFound
                                        << QString() << qint64(0);
    QTest::newRow("ok allowed on 201") << 201 << QByteArray(R"({"status":"ok","allowed":true,"user_id":"o"})")
                                       << O::NotFound << QString() << qint64(0);
    // All conditions for linking hold, but there is no usable ID, so the outcome is Failed and not
    // NotFound.
    QTest::newRow("ok allowed, id not text")
        << 200 << QByteArray(R"({"status":"ok","allowed":true,"user_id":7})") << O::Failed << QString() << qint64(0);
    // Unlike "ok", a pending answer is accepted whatever the HTTP status; here it arrives with
    // 404.
    QTest::newRow("pending on 404") << 404 << QByteArray(R"({"status":"pending","request_id":7})") << O::Pending
                                    << QString() << qint64(7);
    // The request ID must be a JSON number; digits in a string are not converted.
    QTest::newRow("pending, id as text") << 200 << QByteArray(R"({"status":"pending","request_id":"7"})") << O::Failed
                                         << QString() << qint64(0);
    // A fraction is refused here, while days_left in the account document is cut to an integer.
    QTest::newRow("pending, id as real") << 200 << QByteArray(R"({"status":"pending","request_id":7.5})") << O::Failed
                                         << QString() << qint64(0);
    QTest::newRow("no telegram on 403") << 403 << QByteArray(R"({"status":"no_telegram"})") << O::NoTelegram
                                        << QString() << qint64(0);
    QTest::newRow("limit") << 200 << QByteArray(R"({"status":"limit_reached"})") << O::LimitReached << QString()
                           << qint64(0);
    QTest::newRow("other") << 404 << QByteArray(R"({"status":"not_found"})") << O::NotFound << QString() << qint64(0);
    // A null or missing status counts as an unknown one and gives NotFound; a status of another
    // type, as in the last row, gives Failed.
    QTest::newRow("null status") << 200 << QByteArray(R"({"status":null})") << O::NotFound << QString() << qint64(0);
    QTest::newRow("no status") << 200 << QByteArray("{}") << O::NotFound << QString() << qint64(0);
    QTest::newRow("status not text") << 200 << QByteArray(R"({"status":1})") << O::Failed << QString() << qint64(0);
}

void TestAccountApi::linkDecision()
{
    QFETCH(int, status);
    QFETCH(QByteArray, document);
    QFETCH(LinkOutcome, outcome);
    QFETCH(QString, userId);
    QFETCH(qint64, requestId);
    const LinkDecision decision = decideLink(status, parseObject(document, "application/json").object);
    QCOMPARE(decision.outcome, outcome);
    // QString compares null and empty as equal, so this line only requires that no ID text is
    // returned for outcomes other than Linked.
    QCOMPARE(decision.userId, userId);
    QCOMPARE(decision.requestId, requestId);
}

void TestAccountApi::pollDecision_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<PollOutcome>("outcome");
    QTest::addColumn<QString>("userId");
    using O = PollOutcome;
    QTest::newRow("approved") << 200 << QByteArray(R"({"status":"approved","user_id":"owner"})") << O::Approved
                              << "owner";
    // Approval without a usable ID counts as still waiting, as there is no account to switch to.
    // Polling has no Failed rows: in this table each unclear answer means Waiting.
    QTest::newRow("approved without id") << 200 << QByteArray(R"({"status":"approved"})") << O::Waiting << QString();
    QTest::newRow("approved, id not text")
        << 200 << QByteArray(R"({"status":"approved","user_id":1})") << O::Waiting << QString();
    // An approval is only believed with status 200, so an error page carrying the same text
    // changes nothing.
    QTest::newRow("approved on 500") << 500 << QByteArray(R"({"status":"approved","user_id":"o"})") << O::Waiting
                                     << QString();
    QTest::newRow("rejected") << 200 << QByteArray(R"({"status":"rejected"})") << O::Rejected << QString();
    QTest::newRow("limit") << 200 << QByteArray(R"({"status":"limit_reached"})") << O::LimitReached << QString();
    QTest::newRow("pending") << 200 << QByteArray(R"({"status":"pending"})") << O::Waiting << QString();
    // The same value would be Failed in the link decision; here a malformed reply leaves the
    // request waiting.
    QTest::newRow("status not text") << 200 << QByteArray(R"({"status":false})") << O::Waiting << QString();
}

void TestAccountApi::pollDecision()
{
    QFETCH(int, status);
    QFETCH(QByteArray, document);
    QFETCH(PollOutcome, outcome);
    QFETCH(QString, userId);
    const PollDecision decision = decidePoll(status, parseObject(document, "application/json").object);
    QCOMPARE(decision.outcome, outcome);
    QCOMPARE(decision.userId, userId);
}

void TestAccountApi::shortIdInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<qint64>("shortId"); // -1: not a number
    QTest::newRow("with #") << "#100002" << qint64(100002);
    QTest::newRow("spaces around") << "  100002 \t" << qint64(100002);
    // The blank left behind once the # is gone must be dropped as well.
    QTest::newRow("# after blanks") << " # 100002" << qint64(100002);
    // The # is removed wherever it stands, not only at the front.
    QTest::newRow("# in the middle") << "100#002" << qint64(100002);
    QTest::newRow("letters") << "abc" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("only #") << "#" << qint64(-1);
    // Blanks are dropped only at the ends; one between digits makes the input invalid instead of
    // joining the two parts.
    QTest::newRow("inner space") << "100 002" << qint64(-1);
    QTest::newRow("real") << "1.5" << qint64(-1);
}

void TestAccountApi::shortIdInput()
{
    QFETCH(QString, input);
    QFETCH(qint64, shortId);
    QCOMPARE(parseShortId(input).value_or(-1), shortId);
}

void TestAccountApi::pathSegmentKeepsOnlySafeCharacters_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("segment");
    QTest::newRow("own id") << "zavru_win_0123456789ab"
                            << "zavru_win_0123456789ab";
    QTest::newRow("dashes") << "A-b_9"
                            << "A-b_9";
    // The slash, question mark and equals sign are encoded, so the text cannot leave its segment
    // or begin a query. Dots stay as they are, which is harmless to the path because the segment
    // is more than just dots.
    QTest::newRow("hostile") << "../admin?x=1"
                             << "..%2Fadmin%3Fx%3D1";
    // The percent sign must itself be encoded, or "%c" could be read as the start of an escape.
    QTest::newRow("fragment and percent") << "a#b%c"
                                          << "a%23b%25c";
    // The at sign and the colon are encoded too, although they stand behind the host in the final
    // URL.
    QTest::newRow("authority-like") << "@evil.example:80/"
                                    << "%40evil.example%3A80%2F";
    // The tilde stays, the space becomes %20 and not a plus, and the Cyrillic letter is encoded as
    // its two UTF-8 bytes.
    QTest::newRow("space and unicode") << "a b~ё"
                                       << "a%20b~%D1%91";
}

void TestAccountApi::pathSegmentKeepsOnlySafeCharacters()
{
    QFETCH(QString, id);
    QFETCH(QString, segment);
    QCOMPARE(pathSegment(id), segment);
    // The encoding survives into the URL that is sent: one segment, same host, no query.
    const std::optional<QUrl> url = urlWithId(QStringLiteral("http://127.0.0.1:1/api/user/"), id);
    // The result is optional and is dereferenced below, so the test must stop here if it is empty.
    QVERIFY(url);
    // Compares the encoded bytes. A second encoding would turn %2F into %252F, and a decoding step
    // would bring back a real slash; either would fail here.
    QCOMPARE(url->toEncoded(), QByteArray("http://127.0.0.1:1/api/user/") + segment.toLatin1());
    QCOMPARE(url->host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(url->port(), 1);
    QVERIFY(!url->hasQuery());
    QVERIFY(!url->hasFragment());
    // Dot segments cannot be sent at all.
    QVERIFY(!urlWithId(QStringLiteral("http://127.0.0.1:1/api/user/"), QStringLiteral("..")));
    // Encoding cannot help with these two: dots are left alone by it, and URL handling resolves a
    // segment of only dots as a step in the path. The function therefore returns nothing, and
    // callers must handle that.
    QVERIFY(!urlWithId(QStringLiteral("http://127.0.0.1:1/api/user/"), QStringLiteral(".")));
}

void TestAccountApi::tariffTableAndLines()
{
    const QList<Tariff> table = tariffTable();
    // Comes before the indexing below, which would run past the end of a shorter table.
    QCOMPARE(table.size(), 3);
    const QStringList ids{table[0].id, table[1].id, table[2].id};
    // The order matters as well as the contents, since the checks below address the tariffs by
    // position.
    QCOMPARE(ids, QStringList({"lite", "standard", "premium"}));
    QCOMPARE(table[0].emoji, QStringLiteral("🟢"));
    QCOMPARE(table[1].emoji, QStringLiteral("🔵"));
    QCOMPARE(table[2].emoji, QStringLiteral("🟣"));
    QCOMPARE(tariffLine(table[0]), QStringLiteral("5 ₽/сут · до 1 устройств"));
    QCOMPARE(tariffLine(table[1]), QStringLiteral("8 ₽/сут · до 2 устройств"));
    QCOMPARE(tariffLine(table[2]), QStringLiteral("10 ₽/сут · до 3 устройств"));
}

void TestAccountApi::windowsOpensLinksThroughCmdStart()
{
    // The command is only built and compared, never run, so the test opens no browser.
    const platform::LinkCommand command =
        platform::windowsOpenLinkCommand(QStringLiteral("https://example.org/bot?start=1"));
    QCOMPARE(command.program, QStringLiteral("cmd"));
    QCOMPARE(command.arguments, QStringList({QStringLiteral("/c"), QStringLiteral("start"), QString(),
                                             QStringLiteral("https://example.org/bot?start=1")}));
    QVERIFY(command.arguments.at(2).isEmpty()); // the window title "start" expects
}

void TestAccountApi::machineIdFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine-id"));
    // The folder is new and empty, so the file does not exist yet. That is no error: the
    // fingerprint becomes "unknown".
    platform::Fingerprint read = platform::readMachineIdFile(path);
    QVERIFY(read.ok());
    QCOMPARE(read.value, QStringLiteral("unknown"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0123456789abcdef0123456789abcdef\n");
    // Closing writes out the buffered text; without it the read below could find an empty file.
    file.close();
    read = platform::readMachineIdFile(path);
    QVERIFY(read.ok());
    // The line break at the end of the file must not become part of the fingerprint.
    QCOMPARE(read.value, QStringLiteral("0123456789abcdef0123456789abcdef"));

    // A path that exists but cannot be read (a folder) is an error.
    read = platform::readMachineIdFile(dir.path());
    // An unreadable path is kept apart from a missing one, so "unknown" is not returned for a read
    // that failed.
    QVERIFY(!read.ok());
    QVERIFY(!read.error.isEmpty());
}

void TestAccountApi::newAccountIdForm()
{
    static const QRegularExpression form(QStringLiteral("^zavru_win_[0-9a-f]{12}$"));
    const QString a = preferences::newAccountId();
    const QString b = preferences::newAccountId();
    // The prefix has 10 characters and the hexadecimal part 12.
    QCOMPARE(a.size(), 22);
    QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
    // Two calls in a row must not give the same ID, so the part after the prefix cannot be a
    // constant.
    QVERIFY(a != b);
}

void TestAccountApi::callEndsWhenItsReplyIsDeleted()
{
    // At quit the manager goes with the application, after the event loop, and takes its
    // unfinished replies with it: the call still ends (a frame that waited for ever would leak,
    // and its caller's with it).
    QTcpServer silent; // accepts, never answers
    // Only the loopback address is used, and the system picks a free port, so the test needs no
    // network and no fixed port.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/api/user/x").arg(silent.serverPort()));
    // The task starts running when get is called. Thirty seconds is far longer than the test
    // takes, so the call cannot end by its timeout before the deletion.
    QCoro::Task<HttpResult> call = get(url, std::chrono::seconds(30));
    // Runs the event loop until the connection arrives, which shows that the request is really
    // under way when the manager is deleted.
    QTRY_VERIFY(silent.hasPendingConnections());
    // Confirms that the call is still open; otherwise the check after the deletion would prove
    // nothing.
    QVERIFY(!call.isReady());
    delete network();
    // No event loop runs between the deletion and this check, so the call has to finish during the
    // deletion itself, as it must at quit.
    QVERIFY(call.isReady());
    // The task is already finished, so waitFor returns its result at once. It is moved because a
    // task cannot be copied.
    const HttpResult result = QCoro::waitFor(std::move(call));
    // The caller gets an ordinary failed result with an error text, the same form it has to handle
    // anyway, and no answer from the server.
    QVERIFY(!result.answered());
    QVERIFY(!result.error.isEmpty());
}

// Runs with a QCoreApplication: the network test needs an event loop but nothing here needs a
// window. The moc include must follow because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestAccountApi)
#include "tst_account_api.moc"
