#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

/// In-memory stand-in for the account service: accounts, device registration, linking with
/// the owner's decision, tariffs. Thread-safe; handlers run on httplib's worker threads.
class EmulatorService {
public:
    /// What a link request to an existing account answers.
    enum class LinkOutcome { Ok, Pending, NoTelegram, LimitReached };
    /// What becomes of a pending request by itself (Wait: only the admin endpoint decides).
    enum class Decision { Wait, Approve, Reject, LimitReached };

    struct Options {
        LinkOutcome linkOutcome = LinkOutcome::Pending;
        Decision decision = Decision::Wait;
        int decideAfterPolls = 2; ///< polls of a pending request before `decision` applies
    };

    explicit EmulatorService(Options options);

    /// Installs the five service calls and the admin endpoints on `server`.
    void install(httplib::Server &server);

    static std::optional<LinkOutcome> parseOutcome(const std::string &text);
    static std::optional<Decision> parseDecision(const std::string &text);

    /// The short id of the account that other computers can link to.
    static constexpr std::int64_t kOwnerShortId = 100001;

private:
    struct Account {
        std::int64_t shortId = 0;
        double balance = 0;
        std::int64_t daysLeft = 0;
        std::string tariff = "lite";
        std::int64_t tariffPrice = 5;
        std::string clientId;
        bool active = true;
    };
    enum class RequestState { Pending, Approved, Rejected, LimitReached };
    struct LinkRequest {
        std::string ownerId;
        std::string fingerprint;
        RequestState state = RequestState::Pending;
        int polls = 0;
    };

    void registerDevice(const httplib::Request &req, httplib::Response &res);
    void account(const httplib::Request &req, httplib::Response &res);
    void link(const httplib::Request &req, httplib::Response &res);
    void linkStatus(const httplib::Request &req, httplib::Response &res);
    void topup(const httplib::Request &req, httplib::Response &res);
    void adminState(const httplib::Request &req, httplib::Response &res);
    void adminOutcome(const httplib::Request &req, httplib::Response &res);
    void adminDecide(const httplib::Request &req, httplib::Response &res);

    Account &createAccount(const std::string &id);
    std::string newClientId();

    std::mutex m_mutex;
    Options m_options;
    std::map<std::string, Account> m_accounts;          ///< by account id
    std::map<std::string, std::string> m_deviceAccount; ///< fingerprint -> account id
    std::map<std::int64_t, LinkRequest> m_requests;     ///< by request id
    std::int64_t m_nextShortId = kOwnerShortId;
    std::int64_t m_nextRequestId = 1;
    std::uint64_t m_seed = 0x5eed;
};
