/*
 * Answers the account, linking and top-up requests of a client from maps held in memory, with
 * admin routes to inspect and steer the outcome. install() ties the routes to handlers, which
 * check the input, take m_mutex, read or change the maps and reply in JSON. A fingerprint leads to
 * an account id through m_deviceAccount, and the id to the account through m_accounts. Linking a
 * computer means pointing its fingerprint at the owner's id, either at once in link() or through a
 * stored request that linkStatus() completes when it is polled after approval.
 */
#include "emulator_service.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <random>

using nlohmann::json;
using ordered = nlohmann::ordered_json;

namespace {

constexpr auto kJson = "application/json";
constexpr auto kUnknownFingerprint = "unknown";

struct TariffInfo {
    const char *id;
    std::int64_t price;
};
// topup() accepts only these ids and copies the price into the account. The constructor writes
// "standard" and 8 by hand, so a price changed here must be changed there too.
constexpr std::array kTariffs{TariffInfo{"lite", 5}, TariffInfo{"standard", 8}, TariffInfo{"premium", 10}};

// The ordered JSON type keeps fields in the order written. A braced list becomes an object only
// when each element is a pair that starts with a string, as in all the calls below.
void reply(httplib::Response &res, int status, const ordered &body)
{
    res.status = status;
    res.set_content(body.dump(), kJson);
}

/// The request body as a JSON object, or none (and a 400 reply).
std::optional<json> objectBody(const httplib::Request &req, httplib::Response &res)
{
    // The false turns exceptions off: malformed text gives a discarded value instead. Valid JSON
    // such as [1] or 5 passes the parser and is refused by is_object().
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        reply(res, 400, {{"error", "the body is not a JSON object"}});
        return std::nullopt;
    }
    return body;
}

// contains() has to come first, since operator[] on a const object requires the key to exist.
// After a true result the value converts to std::string without throwing.
bool isText(const json &object, const char *key)
{
    return object.contains(key) && object[key].is_string();
}

// Call it after reply(), which sets the status it is given. The admin handlers do not log.
void log(const httplib::Request &req, const char *route, int status)
{
    // Routes only: ids stay out of the log.
    std::cout << req.method << ' ' << route << " -> " << status << std::endl;
}

} // namespace

// createAccount() returns the element in the map, so the edits below change the stored account. It
// is the first one made and takes the first short id; main prints kOwnerShortId as its number, so
// no account may be created ahead of it.
EmulatorService::EmulatorService(Options options) : m_options(options)
{
    // The account other computers link to; its owner has the bot.
    Account &owner = createAccount("owner_100001");
    owner.balance = 250;
    owner.daysLeft = 31;
    owner.tariff = "standard";
    owner.tariffPrice = 8;
}

// Serves both the command line and adminOutcome(). The match is exact and case-sensitive, and each
// caller turns nullopt into its own error.
std::optional<EmulatorService::LinkOutcome> EmulatorService::parseOutcome(const std::string &text)
{
    if (text == "ok")
        return LinkOutcome::Ok;
    if (text == "pending")
        return LinkOutcome::Pending;
    if (text == "no_telegram")
        return LinkOutcome::NoTelegram;
    if (text == "limit_reached")
        return LinkOutcome::LimitReached;
    return std::nullopt;
}

std::optional<EmulatorService::Decision> EmulatorService::parseDecision(const std::string &text)
{
    if (text == "wait")
        return Decision::Wait;
    if (text == "approve")
        return Decision::Approve;
    if (text == "reject")
        return Decision::Reject;
    if (text == "limit_reached")
        return Decision::LimitReached;
    return std::nullopt;
}

// Replaces an account already stored under `id`, so registerDevice() tests for one first. It
// advances m_nextShortId and, through newClientId(), m_seed: once the server runs, the caller must
// hold m_mutex.
EmulatorService::Account &EmulatorService::createAccount(const std::string &id)
{
    Account account;
    account.shortId = m_nextShortId++;
    account.balance = 100;
    account.daysLeft = 20;
    account.clientId = newClientId();
    return m_accounts[id] = account;
}

std::string EmulatorService::newClientId()
{
    // The counter makes each call's seed differ even if random_device returned the same value
    // twice.
    std::mt19937_64 random(m_seed++ * 0x9E3779B97F4A7C15ull + std::random_device{}());
    std::array<unsigned char, 16> bytes{};
    for (auto &b : bytes)
        b = static_cast<unsigned char>(random());
    // The two masks keep the random low bits and force the marker bits: 0xAB becomes 0x4B here,
    // and 0xFF becomes 0xBF on the next line.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // variant 1
    std::string text;
    char hex[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 digits: 32 digits
        // and 4 hyphens, 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

// The lambdas capture `this`, so the service must stay at its address for as long as the server
// handles requests. The server runs handlers on several threads at once, which is why they lock
// m_mutex.
void EmulatorService::install(httplib::Server &server)
{
    server.Post("/api/device/register", [this](const auto &req, auto &res) { registerDevice(req, res); });
    server.Get(R"(/api/user/(.+))", [this](const auto &req, auto &res) { account(req, res); });
    server.Post("/api/device/link", [this](const auto &req, auto &res) { link(req, res); });
    // The pattern lets only digits with an optional minus through, so std::stoll in linkStatus()
    // always finds a number to read.
    server.Get(R"(/api/device/link/status/(-?\d+))", [this](const auto &req, auto &res) { linkStatus(req, res); });
    server.Post("/api/topup", [this](const auto &req, auto &res) { topup(req, res); });
    server.Get("/admin/state", [this](const auto &req, auto &res) { adminState(req, res); });
    server.Post(R"(/admin/link-outcome/(\w+))", [this](const auto &req, auto &res) { adminOutcome(req, res); });
    server.Post(R"(/admin/requests/(\d+)/(approve|reject|limit_reached))",
                [this](const auto &req, auto &res) { adminDecide(req, res); });
}

void EmulatorService::registerDevice(const httplib::Request &req, httplib::Response &res)
{
    const auto body = objectBody(req, res);
    // When the body is empty objectBody() has already replied, so the 400 below is sent only for
    // an object with missing or mistyped fields.
    if (!body || !isText(*body, "user_id") || !isText(*body, "device_fingerprint")) {
        if (body)
            reply(res, 400, {{"error", "user_id and device_fingerprint are required"}});
        log(req, "/api/device/register", res.status);
        return;
    }
    const std::string id = (*body)["user_id"];
    const std::string fingerprint = (*body)["device_fingerprint"];
    std::lock_guard lock(m_mutex);
    // A computer seen before under another id gets its old account back.
    if (fingerprint != kUnknownFingerprint && !m_accounts.count(id)) {
        const auto known = m_deviceAccount.find(fingerprint);
        if (known != m_deviceAccount.end() && known->second != id) {
            // With fingerprint F tied to "a", registering the new id "b" from F answers "a" and
            // creates no "b"; the client has to go on with the id it gets back.
            reply(res, 200, {{"user_id", known->second}, {"account_recovered", true}});
            log(req, "/api/device/register (recovered)", res.status);
            return;
        }
    }
    if (!m_accounts.count(id))
        createAccount(id);
    // An id that already exists skips the recovery above, so the computer moves to that account
    // here. The "unknown" fingerprint is not recorded, or every computer sending it would be given
    // the same account.
    if (fingerprint != kUnknownFingerprint)
        m_deviceAccount[fingerprint] = id;
    reply(res, 200, {{"user_id", id}, {"account_recovered", false}});
    log(req, "/api/device/register", res.status);
}

void EmulatorService::account(const httplib::Request &req, httplib::Response &res)
{
    const std::string id = req.matches[1];
    std::lock_guard lock(m_mutex);
    // find() rather than operator[], which would create an empty account for an unknown id.
    const auto it = m_accounts.find(id);
    if (it == m_accounts.end()) {
        reply(res, 404, {{"error", "no such account"}});
    } else {
        const Account &a = it->second;
        reply(res, 200,
              {{"balance", a.balance},
               {"days_left", a.daysLeft},
               {"tariff", a.tariff},
               {"tariff_price", a.tariffPrice},
               {"short_id", a.shortId},
               {"is_active", a.active ? 1 : 0},
               {"uuid_3xui", a.clientId}});
    }
    log(req, "/api/user/{id}", res.status);
}

void EmulatorService::link(const httplib::Request &req, httplib::Response &res)
{
    const auto body = objectBody(req, res);
    if (!body || !(*body).contains("short_id") || !(*body)["short_id"].is_number_integer() ||
        !isText(*body, "device_fingerprint")) {
        if (body)
            reply(res, 400, {{"error", "short_id and device_fingerprint are required"}});
        log(req, "/api/device/link", res.status);
        return;
    }
    const std::int64_t shortId = (*body)["short_id"];
    const std::string fingerprint = (*body)["device_fingerprint"];
    std::lock_guard lock(m_mutex);
    // Accounts are keyed by user id, so the short id needs a scan. The search precedes the
    // configured outcome: an unknown short id gets 404 whatever m_options says.
    const auto owner = std::find_if(m_accounts.begin(), m_accounts.end(),
                                    [shortId](const auto &entry) { return entry.second.shortId == shortId; });
    if (owner == m_accounts.end()) {
        reply(res, 404, {{"status", "not_found"}});
    } else {
        switch (m_options.linkOutcome) {
        case LinkOutcome::Ok:
            // The computer belongs to the owner's account from now on: registering it later under
            // a new id recovers that account.
            m_deviceAccount[fingerprint] = owner->first;
            reply(res, 200, {{"status", "ok"}, {"allowed", true}, {"user_id", owner->first}});
            break;
        case LinkOutcome::Pending: {
            const std::int64_t requestId = m_nextRequestId++;
            // Only the request is stored; m_deviceAccount stays as it is until linkStatus() finds
            // the request approved.
            m_requests[requestId] = LinkRequest{owner->first, fingerprint};
            reply(res, 200, {{"status", "pending"}, {"request_id", requestId}});
            std::cout << "link request " << requestId << " is waiting: POST /admin/requests/" << requestId
                      << "/approve (or /reject, /limit_reached)" << std::endl;
            break;
        }
        case LinkOutcome::NoTelegram:
            reply(res, 200, {{"status", "no_telegram"}});
            break;
        case LinkOutcome::LimitReached:
            reply(res, 200, {{"status", "limit_reached"}});
            break;
        }
    }
    log(req, "/api/device/link", res.status);
}

void EmulatorService::linkStatus(const httplib::Request &req, httplib::Response &res)
{
    const std::int64_t requestId = std::stoll(req.matches[1]);
    std::lock_guard lock(m_mutex);
    const auto it = m_requests.find(requestId);
    if (it == m_requests.end()) {
        reply(res, 404, {{"status", "not_found"}});
        log(req, "/api/device/link/status/{id}", res.status);
        return;
    }
    LinkRequest &request = it->second;
    ++request.polls;
    // The poll is counted before the strict comparison. With decideAfterPolls at 2, polls 1 and 2
    // answer pending and the third decides; with 0 the first one does. A request that has left
    // Pending is not decided again, so an earlier admin decision stands.
    if (request.state == RequestState::Pending && request.polls > m_options.decideAfterPolls) {
        switch (m_options.decision) {
        // Leaves the request open until adminDecide() settles it.
        case Decision::Wait:
            break;
        case Decision::Approve:
            request.state = RequestState::Approved;
            break;
        case Decision::Reject:
            request.state = RequestState::Rejected;
            break;
        case Decision::LimitReached:
            request.state = RequestState::LimitReached;
            break;
        }
    }
    // Reads the state just set, so the poll that triggers a decision already carries its result.
    switch (request.state) {
    case RequestState::Pending:
        reply(res, 200, {{"status", "pending"}});
        break;
    case RequestState::Approved:
        // The link takes effect here and not in adminDecide(): after an approval the device list
        // changes only once the client polls. Further polls write the same entry again.
        m_deviceAccount[request.fingerprint] = request.ownerId;
        reply(res, 200, {{"status", "approved"}, {"user_id", request.ownerId}});
        break;
    case RequestState::Rejected:
        reply(res, 200, {{"status", "rejected"}});
        break;
    case RequestState::LimitReached:
        reply(res, 200, {{"status", "limit_reached"}});
        break;
    }
    log(req, "/api/device/link/status/{id}", res.status);
}

void EmulatorService::topup(const httplib::Request &req, httplib::Response &res)
{
    const auto body = objectBody(req, res);
    if (!body || !isText(*body, "user_id") || !isText(*body, "tariff") || !(*body).contains("amount") ||
        !(*body)["amount"].is_number()) {
        if (body)
            reply(res, 400, {{"error", "user_id, amount and tariff are required"}});
        log(req, "/api/topup", res.status);
        return;
    }
    const std::string id = (*body)["user_id"];
    const std::string tariff = (*body)["tariff"];
    const auto known =
        std::find_if(kTariffs.begin(), kTariffs.end(), [&tariff](const TariffInfo &t) { return tariff == t.id; });
    std::lock_guard lock(m_mutex);
    const auto it = m_accounts.find(id);
    // The account is checked before the tariff, so a request wrong in both gets 404.
    if (it == m_accounts.end()) {
        reply(res, 404, {{"error", "no such account"}});
    } else if (known == kTariffs.end()) {
        reply(res, 400, {{"error", "unknown tariff"}});
    } else {
        // The tariff's price is recorded but not charged: adding 50 to a balance of 100 with
        // "premium" gives 150 and a price of 10.
        it->second.balance += (*body)["amount"].get<double>();
        it->second.tariff = known->id;
        it->second.tariffPrice = known->price;
        reply(res, 200, {{"ok", true}, {"balance", it->second.balance}});
    }
    log(req, "/api/topup", res.status);
}

void EmulatorService::adminState(const httplib::Request &, httplib::Response &res)
{
    // One lock covers all three lists, so they show the same moment.
    std::lock_guard lock(m_mutex);
    ordered state;
    // Starting from an explicit array makes an empty list appear as [] instead of null.
    state["accounts"] = ordered::array();
    for (const auto &[id, a] : m_accounts)
        state["accounts"].push_back({{"user_id", id},
                                     {"short_id", a.shortId},
                                     {"balance", a.balance},
                                     {"tariff", a.tariff},
                                     {"tariff_price", a.tariffPrice}});
    state["requests"] = ordered::array();
    // Indexed by the numeric value of RequestState, so the texts must stay in the order of its
    // enumerators.
    static constexpr const char *names[] = {"pending", "approved", "rejected", "limit_reached"};
    for (const auto &[id, r] : m_requests)
        state["requests"].push_back(
            {{"request_id", id}, {"state", names[static_cast<int>(r.state)]}, {"polls", r.polls}});
    // The computers seen, by fingerprint, with the account each belongs to.
    state["devices"] = ordered::array();
    for (const auto &[fingerprint, id] : m_deviceAccount)
        state["devices"].push_back({{"device_fingerprint", fingerprint}, {"user_id", id}});
    reply(res, 200, state);
}

void EmulatorService::adminOutcome(const httplib::Request &req, httplib::Response &res)
{
    // The route accepts any word, so the value is checked here. A new outcome applies to later
    // link calls; requests already stored keep their state.
    const auto outcome = parseOutcome(req.matches[1]);
    if (!outcome) {
        reply(res, 400, {{"error", "one of ok, pending, no_telegram, limit_reached"}});
        return;
    }
    std::lock_guard lock(m_mutex);
    m_options.linkOutcome = *outcome;
    reply(res, 200, {{"link_outcome", req.matches[1]}});
}

void EmulatorService::adminDecide(const httplib::Request &req, httplib::Response &res)
{
    const std::int64_t requestId = std::stoll(req.matches[1]);
    const std::string what = req.matches[2];
    std::lock_guard lock(m_mutex);
    const auto it = m_requests.find(requestId);
    if (it == m_requests.end()) {
        reply(res, 404, {{"error", "no such request"}});
        return;
    }
    // Overwrites whatever state the request has, even a settled one. The route admits three words
    // only, so the last branch means limit_reached.
    it->second.state = what == "approve"  ? RequestState::Approved
                       : what == "reject" ? RequestState::Rejected
                                          : RequestState::LimitReached;
    // Echoes the word from the path, "approve", whereas linkStatus() and adminState() say
    // "approved".
    reply(res, 200, {{"request_id", requestId}, {"state", what}});
}
