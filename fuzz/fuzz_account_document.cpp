// The account document: any reply either fails to map or gives every field its value in its
// range, field by field in the fixed order; a field of another type stops the copy right
// there, and nothing after it changes.
#include "account/account_api.h"
#include "fuzz_account_checks.h"
#include "fuzz_support.h"

#include <cmath>
#include <cstdint>
#include <limits>

using account_api::AccountValues;
using account_api::Json;

namespace {

// Decides what accepted() lets through: Real takes any JSON number, Shown a number whose truncated
// value lies within account_api::kShownRange, Truncated a number whose truncated value fits
// int64_t, Text a string.
enum class Kind { Real, Shown, Truncated, Text };
struct Field {
    const char *key;
    Kind kind;
};
// The document's fields in the order they are copied.
// The numbers the screens show take only what their text shows exactly; is_active is only
// compared with zero and takes any 64-bit integer.
constexpr Field kFields[] = {{"balance", Kind::Real},       {"days_left", Kind::Shown}, {"tariff", Kind::Text},
                             {"tariff_price", Kind::Shown}, {"short_id", Kind::Shown},  {"is_active", Kind::Truncated},
                             {"uuid_3xui", Kind::Text}};
// The literals 0 to 6 in checkCopied and checkUncopied are indexes into this table, so adding or
// moving a row means changing both.
constexpr int kFieldCount = int(std::size(kFields));

/// A number truncated towards zero, when it fits a signed 64-bit integer.
std::optional<int64_t> truncated(const Json &value)
{
    // Tested first because is_number_integer() also holds for unsigned values, and reading one
    // above 2^63 - 1 as int64_t would wrap to a negative number.
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return int64_t(u);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    // The fraction goes before the range test: 2.9 becomes 2 and -2.9 becomes -2.
    const long double real = std::trunc(static_cast<long double>(value.get<double>()));
    // 2^63 is exact in floating point, while the largest int64_t may round up to it. Hence the
    // upper bound is excluded and the lower one, -2^63, which does fit, is allowed.
    const long double limit = std::ldexp(1.0L, 63);
    if (real >= limit || real < -limit)
        return std::nullopt;
    return static_cast<int64_t>(real);
}

/// Whether the document's value for `field` has a type the mapping takes.
bool accepted(const Json &document, const Field &field)
{
    const auto it = document.find(field.key);
    // A missing or null field does not stop the copy; checkCopied then expects its default.
    if (it == document.end() || it->is_null())
        return true;
    switch (field.kind) {
    case Kind::Real:
        return it->is_number();
    case Kind::Shown: {
        // Only numbers reach truncated(), which reads its argument as a number.
        const std::optional<int64_t> value = it->is_number() ? truncated(*it) : std::nullopt;
        return value && *value >= account_api::kShownRange.lowest && *value <= account_api::kShownRange.highest;
    }
    case Kind::Truncated:
        return it->is_number() && truncated(*it).has_value();
    case Kind::Text:
        return it->is_string();
    }
    return false;
}

// Treats missing and null alike, as accepted() does. The pointer refers into `document` and holds
// only while that is alive and unmodified.
const Json *present(const Json &document, const char *key)
{
    const auto it = document.find(key);
    return it == document.end() || it->is_null() ? nullptr : &*it;
}

/// The value every field must hold after a copy that reached it.
void checkCopied(const Json &document, const AccountValues &v, int copied)
{
    // `copied > i` means field i was reached, so with copied = 3 the balance, days left and tariff
    // are checked here and the other four in checkUncopied. Dereferencing truncated() relies on
    // accepted() having passed each of those fields.
    if (copied > 0) {
        const Json *balance = present(document, "balance");
        // Needed beside the equality below, which two equal infinities would satisfy.
        fuzz::require(std::isfinite(v.balance), "the balance is not finite");
        fuzz::require(v.balance == (balance ? balance->get<double>() : 0.0), "the balance is not the document's");
    }
    if (copied > 1) {
        const Json *days = present(document, "days_left");
        fuzz::require(v.daysLeft == (days ? *truncated(*days) : 0), "days left is not the truncated value");
    }
    if (copied > 2) {
        const Json *tariff = present(document, "tariff");
        fuzz::require(v.tariff ==
                          (tariff ? QString::fromStdString(tariff->get<std::string>()) : QStringLiteral("lite")),
                      "the tariff is not the document's");
    }
    if (copied > 3) {
        const Json *price = present(document, "tariff_price");
        fuzz::require(v.tariffPrice == (price ? *truncated(*price) : 5), "the price is not the truncated value");
    }
    if (copied > 4) {
        const Json *shortId = present(document, "short_id");
        // Without a short id the result is empty, not zero.
        fuzz::require(v.shortId == (shortId ? truncated(*shortId) : std::nullopt),
                      "the short id is not the document's");
    }
    if (copied > 5) {
        const Json *active = present(document, "is_active");
        // Truncation comes before the comparison, so 0.5 counts as zero and gives false, while a
        // missing value gives true.
        fuzz::require(v.isActive == (!active || *truncated(*active) != 0), "is_active is not 'missing or non-zero'");
    }
    if (copied > 6) {
        const Json *uuid = present(document, "uuid_3xui");
        fuzz::require(v.uuid3xui ==
                          (uuid ? std::optional(QString::fromStdString(uuid->get<std::string>())) : std::nullopt),
                      "the client id is not the document's");
    }
}

/// Values no document gives, to see which fields a copy left alone.
AccountValues untouched()
{
    AccountValues v;
    // A binary fraction, so the == in checkUncopied compares exactly.
    v.balance = -0.125;
    v.daysLeft = -7;
    v.tariff = QStringLiteral("\u0001untouched");
    v.tariffPrice = -9;
    v.shortId = -11;
    // The opposite of the default for a missing is_active, so a default written too far shows up.
    v.isActive = false;
    v.uuid3xui = QStringLiteral("\u0001untouched");
    return v;
}

// The mirror of checkCopied: with copied = 2 the first two conditions pass at once and the other
// five fields must still equal untouched().
void checkUncopied(const AccountValues &v, int copied)
{
    const AccountValues u = untouched();
    fuzz::require(copied > 0 || v.balance == u.balance, "the balance changed after the copy stopped");
    fuzz::require(copied > 1 || v.daysLeft == u.daysLeft, "days left changed after the copy stopped");
    fuzz::require(copied > 2 || v.tariff == u.tariff, "the tariff changed after the copy stopped");
    fuzz::require(copied > 3 || v.tariffPrice == u.tariffPrice, "the price changed after the copy stopped");
    fuzz::require(copied > 4 || v.shortId == u.shortId, "the short id changed after the copy stopped");
    fuzz::require(copied > 5 || v.isActive == u.isActive, "is_active changed after the copy stopped");
    fuzz::require(copied > 6 || v.uuid3xui == u.uuid3xui, "the client id changed after the copy stopped");
}

} // namespace

namespace {
void checkInput(const uint8_t *data, size_t size)
{
    const fuzz::Reply reply = fuzz::reply(data, size, false);
    const account_api::ObjectResult parsed = account_api::parseObject(reply.body, reply.contentType);
    if (!parsed.ok()) {
        fuzz::require(parsed.object.is_null(), "a failed parse left a document");
        return;
    }
    fuzz::require(parsed.object.is_object(), "a parsed reply is not an object");

    int expectedCopied = 0;
    while (expectedCopied < kFieldCount && accepted(parsed.object, kFields[expectedCopied]))
        ++expectedCopied;

    AccountValues values = untouched();
    const QString error = account_api::copyAccountFields(parsed.object, values);
    if (expectedCopied == kFieldCount) {
        fuzz::require(error.isEmpty(), "a document of the right types was refused");
    } else {
        fuzz::require(!error.isEmpty(), "a field of another type was taken");
        fuzz::require(error.contains(QLatin1String(kFields[expectedCopied].key)), "the error names another field");
    }
    checkCopied(parsed.object, values, expectedCopied);
    checkUncopied(values, expectedCopied);
}
} // namespace

ZAVRU_FUZZ_TARGET(checkInput)
