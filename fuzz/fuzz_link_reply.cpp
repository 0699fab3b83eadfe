// The link reply, whatever its HTTP status: the outcome is the first row of the decision table
// that matches, a link is made only on 200 "ok" with "allowed" true and a text "user_id", a
// pending request carries exactly the reply's integer "request_id", and every malformed reply
// is a failure, never a link.
#include "account/account_api.h"
#include "fuzz_account_checks.h"
#include "fuzz_support.h"

#include <limits>

using account_api::Json;
using account_api::LinkOutcome;

namespace {

/// The text of `key`, none when missing or null; false when it is of another type.
bool text(const Json &document, const char *key, std::optional<std::string> &out)
{
    const auto it = document.find(key);
    if (it == document.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

bool isJsonTrue(const Json &document, const char *key)
{
    const auto it = document.find(key);
    return it != document.end() && *it == Json(true);
}

} // namespace

namespace {
void checkInput(const uint8_t *data, size_t size)
{
    const fuzz::Reply reply = fuzz::reply(data, size, true);
    const account_api::ObjectResult parsed = account_api::parseObject(reply.body, reply.contentType);
    if (!parsed.ok())
        return; // the flow fails before deciding
    const Json &document = parsed.object;
    const account_api::LinkDecision decision = account_api::decideLink(reply.status, document);

    std::optional<std::string> status;
    LinkOutcome expected = LinkOutcome::NotFound;
    std::optional<std::string> userId;
    std::optional<int64_t> requestId;
    if (!text(document, "status", status)) {
        expected = LinkOutcome::Failed;
    } else if (reply.status == 200 && status == "ok" && isJsonTrue(document, "allowed")) {
        const auto id = document.find("user_id");
        if (id != document.end() && id->is_string()) {
            expected = LinkOutcome::Linked;
            userId = id->get<std::string>();
        } else {
            expected = LinkOutcome::Failed;
        }
    } else if (status == "pending") {
        const auto id = document.find("request_id");
        expected = LinkOutcome::Failed;
        if (id != document.end() && id->is_number_integer()) {
            if (id->is_number_unsigned()) {
                if (id->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
                    requestId = int64_t(id->get<uint64_t>());
            } else {
                requestId = id->get<int64_t>();
            }
            if (requestId)
                expected = LinkOutcome::Pending;
        }
    } else if (status == "no_telegram") {
        expected = LinkOutcome::NoTelegram;
    } else if (status == "limit_reached") {
        expected = LinkOutcome::LimitReached;
    }

    fuzz::require(decision.outcome == expected, "the link outcome is not the first matching row");
    if (expected == LinkOutcome::Linked) {
        fuzz::require(decision.userId == QString::fromStdString(*userId), "the linked id is not the reply's");
        fuzz::checkAccountUrl(decision.userId);
    } else {
        fuzz::require(decision.userId.isEmpty(), "an id came with an outcome that is not a link");
    }
    if (expected == LinkOutcome::Pending) {
        fuzz::require(decision.requestId == *requestId, "the request id is not the reply's");
        // The poll URL ends in the id in decimal: it cannot change the path.
        const QString tail = QString::number(decision.requestId);
        const QUrl poll(QStringLiteral("http://127.0.0.1/api/device/link/status/") + tail);
        fuzz::require(poll.isValid() && poll.path() == QStringLiteral("/api/device/link/status/") + tail,
                      "the poll URL is not the status path and the id");
    } else {
        fuzz::require(decision.requestId == 0, "a request id came with an outcome that is not pending");
    }
}
} // namespace

ZAVRU_FUZZ_TARGET(checkInput)
