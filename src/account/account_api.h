#pragma once

#include "account/account_values.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <chrono>
#include <limits>
#include <optional>

class QNetworkAccessManager;

/// The service's HTTP JSON API: the requests, their bodies, and the reading of the replies.
namespace account_api {

using Json = nlohmann::json;

/// What came back from one call: the server's answer, or why there was none.
struct HttpResult {
    int status = 0;         ///< HTTP status; 0 when the server did not answer
    QByteArray body;        ///< body bytes as received
    QByteArray contentType; ///< the reply's Content-Type header
    QString error;          ///< transport failure or time-out; empty when the server answered
    bool answered() const { return error.isEmpty(); }
};

/// The largest reply body a call accepts. The service's replies are a few hundred bytes; a
/// larger one fails the call rather than being held in memory and parsed whole.
inline constexpr qint64 kMaxReplyBytes = 1024 * 1024;

/// The one network manager of the account calls. It belongs to the application, not to the
/// account session, so a reply in flight outlives a disposed session and its coroutine resumes.
QNetworkAccessManager *network();

/// GET with no header of the client's own. `timeout` counts from the start of the call.
QCoro::Task<HttpResult> get(QUrl url, std::chrono::milliseconds timeout);
/// POST of a JSON body with exactly one header of the client's own: "Content-Type:
/// application/json". `timeout` counts from the start of the call.
QCoro::Task<HttpResult> postJson(QUrl url, QByteArray body, std::chrono::milliseconds timeout);

/// One URL path segment for an id: letters, digits and "-", ".", "_", "~" stay as they are,
/// every other byte of its UTF-8 form is percent-encoded ("/", "?", "#" and "%" included), so
/// an id can never leave its segment.
QString pathSegment(const QString &id);
/// A URL built from a path whose segments are already encoded; the encoding is kept as is.
QUrl encodedUrl(const QString &url);
/// `base` followed by the id as one path segment. None for the ids "." and "..": a URL keeps
/// those as dot segments, which would name another endpoint, so they are never sent.
std::optional<QUrl> urlWithId(const QString &base, const QString &id);

// --- request bodies: compact JSON, keys in the service's order
QByteArray registerBody(const QString &userId, const QString &fingerprint);
QByteArray linkBody(qint64 shortId, const QString &fingerprint);
QByteArray tariffBody(const QString &userId, const QString &tariff);

/// The name the client gives this computer.
inline constexpr auto kDeviceName = "Windows PC";

/// The reply body as text, by the charset of its Content-Type: the named charset when it is a
/// known one, UTF-8 for application/json without a charset, Latin-1 otherwise. None when the
/// bytes are not valid in that charset.
std::optional<QString> decodeBody(const QByteArray &body, const QByteArray &contentType);

/// The reply body as a JSON object; `error` says why not.
struct ObjectResult {
    Json object;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
ObjectResult parseObject(const QByteArray &body, const QByteArray &contentType);

// --- field readers: false when the field holds another JSON type than asked
/// A text or null (missing counts as null).
bool readText(const Json &object, const char *key, std::optional<QString> &out);
/// The integers a field accepts; a number outside counts as another type.
struct IntegerRange {
    qint64 lowest;
    qint64 highest;
};
inline constexpr IntegerRange kInt64Range{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
/// The integers the screens show exactly. The QML views carry numbers as doubles and hand them
/// back to the text functions rounded (x + 0.5), which is exact only below 2^52; a larger one
/// would reach the text as another number, and 2^63 - 1 as a double does not fit a 64-bit
/// integer at all (the conversion is undefined; in practice the sign flips).
inline constexpr qint64 kLargestShownInteger = (qint64{1} << 52) - 1;
inline constexpr IntegerRange kShownRange{-kLargestShownInteger, kLargestShownInteger};

/// A number, integer or real, or null; reals are truncated towards zero. A number whose
/// (truncated) value is outside `range` counts as another type.
bool readTruncated(const Json &object, const char *key, std::optional<qint64> &out, IntegerRange range = kInt64Range);
bool readReal(const Json &object, const char *key, std::optional<double> &out);
/// True only for the JSON value true.
bool isTrue(const Json &object, const char *key);

/// Copies the document's fields into `values` in their fixed order; a field of another type
/// stops the copy there (the fields before it keep their new values). Returns the error, or
/// an empty text when every field was copied.
QString copyAccountFields(const Json &document, AccountValues &values);

/// What a register reply asks for: adopt `userId` when the server recovered another account.
struct RegisterReply {
    std::optional<QString> userId;
    bool recovered = false;
};
QString readRegisterReply(const Json &document, RegisterReply &reply);

/// The outcome of a link request, decided by the first matching row.
enum class LinkOutcome { Linked, Pending, NoTelegram, LimitReached, NotFound, Failed };
struct LinkDecision {
    LinkOutcome outcome = LinkOutcome::Failed;
    QString userId;       ///< Linked
    qint64 requestId = 0; ///< Pending
};
LinkDecision decideLink(int httpStatus, const Json &document);

/// The outcome of one link-status poll; Waiting also covers failed polls.
enum class PollOutcome { Approved, Rejected, LimitReached, Waiting };
struct PollDecision {
    PollOutcome outcome = PollOutcome::Waiting;
    QString userId; ///< Approved
};
PollDecision decidePoll(int httpStatus, const Json &document);

/// The numeric account id typed by the user: every "#" removed, blanks trimmed, then an integer.
std::optional<qint64> parseShortId(const QString &input);

} // namespace account_api
