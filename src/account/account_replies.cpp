/*
 * Turns account values into request URLs and JSON bodies, and reply bytes into typed decisions,
 * without any network access or state kept between calls. A reply passes first through decodeBody,
 * then parseObject, and only a JSON object goes on to the field readers and the functions built on
 * them. The readers share one rule: a missing or null field is a success with an empty result,
 * another JSON type is a failure. Failures come back as false, an error text, an empty optional or
 * a failed outcome.
 */
#include "account/account_api.h"

#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace account_api {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr double kInt64Limit = 9223372036854775807.0; // 2^63: the first real outside qint64

// QString's conversion yields valid UTF-8 even for a lone surrogate, which it replaces; the JSON
// library's dump() throws on strings that are not valid UTF-8.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A high surrogate followed by a low one is skipped as a pair, so a surrogate reaching the second
// test has no partner. D83D DE00 passes, while D83D 0041 is reported at its first unit.
bool hasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return true;
    }
    return false;
}

/// Whether `text`, decoded from `body`, is what the body holds. Qt's UTF-16 and UTF-32
/// decoders report no errors: lone surrogates, a cut-off last unit and UTF-32 values beyond
/// U+10FFFF come out as other characters. Such a body is whole only when its text has no lone
/// surrogate and encodes back to the same bytes, less a byte-order mark.
bool decodedWhole(const QString &text, const QByteArray &body, QStringConverter::Encoding encoding)
{
    using E = QStringConverter::Encoding;
    // The plain UTF-16 and UTF-32 names leave the byte order to the body's mark, so the mark must
    // pick the encoder. Without a mark the encoding stays as named.
    switch (encoding) {
    case E::Utf16:
        if (body.startsWith("\xFE\xFF"))
            encoding = E::Utf16BE;
        else if (body.startsWith("\xFF\xFE"))
            encoding = E::Utf16LE;
        break;
    case E::Utf32:
        if (body.startsWith(QByteArray("\0\0\xFE\xFF", 4)))
            encoding = E::Utf32BE;
        else if (body.startsWith(QByteArray("\xFF\xFE\0\0", 4)))
            encoding = E::Utf32LE;
        break;
    case E::Utf16LE:
    case E::Utf16BE:
    case E::Utf32LE:
    case E::Utf32BE:
        break;
    default:
        return true; // the other decoders report their errors themselves
    }
    // Tested apart from the bytes, because a lone surrogate in UTF-16 can encode back to the very
    // bytes it came from.
    if (hasLoneSurrogate(text))
        return false;
    QStringEncoder encoder(encoding);
    const QByteArray encoded = encoder.encode(text);
    const QByteArray mark = encoder.encode(QString(QChar(QChar::ByteOrderMark)));
    // For FF FE 41 00 the text is "A", which encodes to 41 00 and matches the body after its two
    // mark bytes. A UTF-16 body cut to an odd length can never match, as the encoder writes two
    // bytes a unit.
    return encoded == body || (body.startsWith(mark) && encoded == body.mid(mark.size()));
}

} // namespace

QString pathSegment(const QString &id)
{
    // Percent-encoded output is pure ASCII, so reading it as Latin-1 loses nothing: "a/b" becomes
    // "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QUrl encodedUrl(const QString &url)
{
    // Expects ASCII input, since toLatin1() cannot carry characters beyond Latin-1. Strict mode
    // does not repair a malformed URL, as the tolerant mode would.
    return QUrl::fromEncoded(url.toLatin1(), QUrl::StrictMode);
}

std::optional<QUrl> urlWithId(const QString &base, const QString &id)
{
    // Percent-encoding leaves dots alone, so these two ids must be caught before it. An empty id
    // is not caught and gives `base` itself.
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        return std::nullopt;
    return encodedUrl(base + pathSegment(id));
}

QByteArray registerBody(const QString &userId, const QString &fingerprint)
{
    // The ordered type writes keys in the order they are assigned; plain Json would sort them and
    // put "device_fingerprint" first.
    OrderedJson body;
    body["user_id"] = utf8(userId);
    body["device_fingerprint"] = utf8(fingerprint);
    body["device_name"] = kDeviceName;
    return QByteArray::fromStdString(body.dump());
}

QByteArray linkBody(qint64 shortId, const QString &fingerprint)
{
    OrderedJson body;
    body["short_id"] = shortId;
    body["device_fingerprint"] = utf8(fingerprint);
    body["device_name"] = kDeviceName;
    return QByteArray::fromStdString(body.dump());
}

QByteArray tariffBody(const QString &userId, const QString &tariff)
{
    OrderedJson body;
    body["user_id"] = utf8(userId);
    body["amount"] = 0;
    body["tariff"] = utf8(tariff);
    return QByteArray::fromStdString(body.dump());
}

std::optional<QString> decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mime = parts.value(0).trimmed().toLower();
    QByteArray charset;
    // There is no early exit, so the last non-matching parameter changes nothing and the last
    // "charset" one wins. One pair of surrounding quotes is dropped: charset="utf-8" gives utf-8.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq > 0 && param.left(eq).trimmed().toLower() == "charset") {
            charset = param.mid(eq + 1).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }

    std::optional<QStringConverter::Encoding> encoding;
    if (!charset.isEmpty())
        encoding = QStringConverter::encodingForName(charset.constData());
    // The UTF-8 default applies only when no charset was given: JSON that names an unknown one is
    // read as Latin-1.
    if (!encoding)
        encoding = charset.isEmpty() && mime == "application/json" ? QStringConverter::Utf8 : QStringConverter::Latin1;

    // Stateless makes a sequence cut off at the end of the body an error instead of input to be
    // continued by a later call.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    // Must be stored as a QString before hasError() is asked: decode() returns a lazy object, and
    // the conversion runs only when it is turned into a string.
    QString text = decoder.decode(body);
    if (decoder.hasError() || !decodedWhole(text, body, *encoding))
        return std::nullopt;
    return text;
}

ObjectResult parseObject(const QByteArray &body, const QByteArray &contentType)
{
    const std::optional<QString> text = decodeBody(body, contentType);
    if (!text)
        return {{}, QStringLiteral("the reply is not valid text in its charset")};
    // With exceptions turned off, a syntax error yields a discarded value, which has to be tested
    // before the document is used.
    Json document = Json::parse(text->toStdString(), nullptr, false);
    if (document.is_discarded())
        return {{}, QStringLiteral("the reply is not JSON")};
    if (!document.is_object())
        return {{}, QStringLiteral("the reply is not a JSON object")};
    return {std::move(document), {}};
}

// On a wrong type `out` keeps its old value; on a missing or null field it is cleared.
bool readText(const Json &object, const char *key, std::optional<QString> &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_string())
        return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

bool readReal(const Json &object, const char *key, std::optional<double> &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_number()) // a JSON boolean is not a number
        return false;
    out = it->get<double>();
    return true;
}

bool readTruncated(const Json &object, const char *key, std::optional<qint64> &out, IntegerRange range)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    qint64 value = 0;
    // The unsigned test comes first because is_number_integer() is also true for unsigned values.
    // The parser stores non-negative integers as unsigned, so the next branch gets the negative
    // ones.
    if (it->is_number_unsigned()) {
        // Checked before the conversion: a value above the signed range would wrap.
        const auto unsignedValue = it->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return false;
        value = static_cast<qint64>(unsignedValue);
    } else if (it->is_number_integer()) {
        value = it->get<std::int64_t>();
    } else if (it->is_number_float()) {
        // Truncation turns -3.7 into -3. The limits are tested before the cast, which is undefined
        // for a value outside qint64, such as 1e300; the negated form would refuse NaN too.
        const double real = std::trunc(it->get<double>());
        if (!(real > -kInt64Limit - 1.0 && real < kInt64Limit))
            return false;
        value = static_cast<qint64>(real);
    } else {
        return false;
    }
    // With kShownRange, 4503599627370495 passes and 4503599627370496 is refused, leaving `out`
    // untouched.
    if (value < range.lowest || value > range.highest)
        return false;
    out = value;
    return true;
}

bool isTrue(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

QString copyAccountFields(const Json &document, AccountValues &values)
{
    auto wrongType = [](const char *key) {
        return QStringLiteral("\"%1\" has the wrong type").arg(QLatin1String(key));
    };
    // Reused from field to field without clearing: each successful read sets or resets its
    // variable, and a failed one returns, so no value leaks into the next field.
    std::optional<double> real;
    std::optional<qint64> number;
    std::optional<QString> text;

    if (!readReal(document, "balance", real))
        return wrongType("balance");
    values.balance = real.value_or(kAccountDefaults.balance);
    // The shown numbers take only what their text can show exactly.
    if (!readTruncated(document, "days_left", number, kShownRange))
        return wrongType("days_left");
    values.daysLeft = number.value_or(kAccountDefaults.daysLeft);
    if (!readText(document, "tariff", text))
        return wrongType("tariff");
    values.tariff = text.value_or(kAccountDefaults.tariff);
    if (!readTruncated(document, "tariff_price", number, kShownRange))
        return wrongType("tariff_price");
    values.tariffPrice = number.value_or(kAccountDefaults.tariffPrice);
    if (!readTruncated(document, "short_id", number, kShownRange))
        return wrongType("short_id");
    // Has no default, so an absent id stays empty.
    values.shortId = number;
    if (!readTruncated(document, "is_active", number))
        return wrongType("is_active");
    // An absent field counts as active, and 0.5 truncates to 0, which is inactive. A JSON true or
    // false is not a number and ends the copy with an error, after the fields above have been
    // written.
    values.isActive = !number || *number != 0;
    if (!readText(document, "uuid_3xui", text))
        return wrongType("uuid_3xui");
    values.uuid3xui = text;
    return {};
}

QString readRegisterReply(const Json &document, RegisterReply &reply)
{
    // A failure returns before `recovered` is written, so the caller must check the error first.
    if (!readText(document, "user_id", reply.userId))
        return QStringLiteral("\"user_id\" is not text");
    reply.recovered = isTrue(document, "account_recovered");
    return {};
}

LinkDecision decideLink(int httpStatus, const Json &document)
{
    std::optional<QString> status;
    if (!readText(document, "status", status))
        return {LinkOutcome::Failed, {}, 0};
    // All three conditions are needed. An "ok" without "allowed" being true matches no later row
    // either and ends as NotFound, like an absent status.
    if (httpStatus == 200 && status == QStringLiteral("ok") && isTrue(document, "allowed")) {
        const auto it = document.find("user_id");
        if (it == document.end() || !it->is_string())
            return {LinkOutcome::Failed, {}, 0};
        return {LinkOutcome::Linked, QString::fromStdString(it->get<std::string>()), 0};
    }
    // From here on the HTTP status is not consulted; the text alone decides.
    if (status == QStringLiteral("pending")) {
        const auto it = document.find("request_id");
        if (it == document.end() || !it->is_number_integer())
            return {LinkOutcome::Failed, {}, 0};
        // Guards the signed read below, where an id above 2^63 - 1 would wrap. A real such as 5.0
        // has already failed the integer test.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return {LinkOutcome::Failed, {}, 0};
        return {LinkOutcome::Pending, {}, it->get<std::int64_t>()};
    }
    if (status == QStringLiteral("no_telegram"))
        return {LinkOutcome::NoTelegram, {}, 0};
    if (status == QStringLiteral("limit_reached"))
        return {LinkOutcome::LimitReached, {}, 0};
    return {LinkOutcome::NotFound, {}, 0};
}

PollDecision decidePoll(int httpStatus, const Json &document)
{
    std::optional<QString> status;
    // Unlike decideLink, every outcome here needs a 200. The empty braces stand for the default
    // decision, Waiting, so an approval without a text id also keeps the caller polling.
    if (httpStatus != 200 || !readText(document, "status", status))
        return {};
    if (status == QStringLiteral("approved")) {
        const auto it = document.find("user_id");
        if (it == document.end() || !it->is_string())
            return {};
        return {PollOutcome::Approved, QString::fromStdString(it->get<std::string>())};
    }
    if (status == QStringLiteral("rejected"))
        return {PollOutcome::Rejected, {}};
    if (status == QStringLiteral("limit_reached"))
        return {PollOutcome::LimitReached, {}};
    return {};
}

std::optional<qint64> parseShortId(const QString &input)
{
    QString text = input;
    // Removing "#" before trimming also clears blanks that stood behind it: "# 42 " gives 42.
    // Blanks between digits, empty text and values beyond qint64 fail the conversion, while "-5"
    // is accepted.
    text.remove(QLatin1Char('#'));
    text = text.trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace account_api
