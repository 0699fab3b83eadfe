// The link-status reply: only a 200 decides anything; "approved" needs a text "user_id"
// (which then stays inside its URL segment), "rejected" and "limit_reached" end the wait, and
// everything else, malformed replies included, means waiting on.
#include "account/account_api.h"
#include "fuzz_account_checks.h"
#include "fuzz_support.h"

using account_api::Json;
using account_api::PollOutcome;

namespace {
void checkInput(const uint8_t *data, size_t size)
{
    const fuzz::Reply reply = fuzz::reply(data, size, true);
    const account_api::ObjectResult parsed = account_api::parseObject(reply.body, reply.contentType);
    if (!parsed.ok())
        return; // a failed poll: the flow waits on without deciding
    const Json &document = parsed.object;
    const account_api::PollDecision decision = account_api::decidePoll(reply.status, document);

    PollOutcome expected = PollOutcome::Waiting;
    const auto status = document.find("status");
    const auto userId = document.find("user_id");
    if (reply.status == 200 && status != document.end() && status->is_string()) {
        const std::string value = status->get<std::string>();
        if (value == "approved" && userId != document.end() && userId->is_string())
            expected = PollOutcome::Approved;
        else if (value == "rejected")
            expected = PollOutcome::Rejected;
        else if (value == "limit_reached")
            expected = PollOutcome::LimitReached;
    }
    fuzz::require(decision.outcome == expected, "the poll outcome is not the reply's");
    if (expected == PollOutcome::Approved) {
        fuzz::require(decision.userId == QString::fromStdString(userId->get<std::string>()),
                      "the approved id is not the reply's");
        fuzz::checkAccountUrl(decision.userId);
    } else {
        fuzz::require(decision.userId.isEmpty(), "an id came with an outcome that is not an approval");
    }
}
} // namespace

ZAVRU_FUZZ_TARGET(checkInput)
