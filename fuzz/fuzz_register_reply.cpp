// The register reply: "user_id" is text or null or the reply fails, "account_recovered" counts
// only as the JSON value true, and an id the client would adopt stays inside its URL segment.
#include "account/account_api.h"
#include "fuzz_account_checks.h"
#include "fuzz_support.h"

using account_api::Json;

namespace {
void checkInput(const uint8_t *data, size_t size)
{
    const fuzz::Reply reply = fuzz::reply(data, size, false);
    const account_api::ObjectResult parsed = account_api::parseObject(reply.body, reply.contentType);
    if (!parsed.ok())
        return;
    const Json &document = parsed.object;

    account_api::RegisterReply read;
    const QString error = account_api::readRegisterReply(document, read);
    const auto id = document.find("user_id");
    const bool idMissing = id == document.end() || id->is_null();
    if (!idMissing && !id->is_string()) {
        fuzz::require(!error.isEmpty(), "a \"user_id\" that is not text was taken");
        return;
    }
    fuzz::require(error.isEmpty(), "a reply with a text or null \"user_id\" was refused");
    fuzz::require(read.userId.has_value() == !idMissing, "\"user_id\" presence was misread");
    if (read.userId)
        fuzz::require(*read.userId == QString::fromStdString(id->get<std::string>()), "\"user_id\" was altered");

    const auto recovered = document.find("account_recovered");
    const bool isTrue = recovered != document.end() && recovered->is_boolean() && recovered->get<bool>();
    fuzz::require(read.recovered == isTrue, "\"account_recovered\" counted as true when it is not the value true");

    if (read.recovered && read.userId)
        fuzz::checkAccountUrl(*read.userId);
}
} // namespace

ZAVRU_FUZZ_TARGET(checkInput)
