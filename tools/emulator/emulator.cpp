// zavru-emulator: the account service on loopback, for development and the end-to-end tests.
//
//   zavru-emulator [--port N] [--latency-port N|off] [--link-outcome ok|pending|no_telegram|limit_reached]
//                  [--decision wait|approve|reject|limit_reached] [--decide-after-polls N]
//
// It binds to 127.0.0.1 only. Port 0 picks a free port; the first line printed names it.
#include "emulator_service.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

constexpr auto kLoopback = "127.0.0.1";
constexpr int kDefaultPort = 18080;
constexpr int kDefaultLatencyPort = 8443;

// Prints to stderr and returns 2, so main can return the call directly. Exit codes then tell the
// cases apart: 2 for a bad command line, 1 when the API port cannot be bound, 0 after a normal
// stop.
int usage(const char *problem)
{
    std::cerr << "zavru-emulator: " << problem << "\n"
              << "usage: zavru-emulator [--port N] [--latency-port N|off]\n"
              << "         [--link-outcome ok|pending|no_telegram|limit_reached]\n"
              << "         [--decision wait|approve|reject|limit_reached] [--decide-after-polls N]\n";
    return 2;
}

// std::stoi stops at the first character that is not part of the number, so the `used` check is
// what rejects "80x" (used 2, size 3). Text without a number, or one too large for int, throws and
// ends as nullopt. The poll count of --decide-after-polls goes through here too and so shares the
// range 0 to 65535.
std::optional<int> parsePort(const std::string &text)
{
    try {
        size_t used = 0;
        const int port = std::stoi(text, &used);
        if (used == text.size() && port >= 0 && port <= 65535)
            return port;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

/// Binds `server` to loopback; -1 when the port is taken.
int bind(httplib::Server &server, int port)
{
    // Only bind_to_any_port tells which port was picked; bind_to_port reports mere success, so the
    // requested number is handed back for it.
    if (port == 0)
        return server.bind_to_any_port(kLoopback);
    return server.bind_to_port(kLoopback, port) ? port : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int port = kDefaultPort;
    int latencyPort = kDefaultLatencyPort;
    bool latencyWanted = true;
    EmulatorService::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage(("missing value after " + arg).c_str());
        const std::string value = argv[++i];
        if (arg == "--port") {
            const auto p = parsePort(value);
            if (!p)
                return usage("bad --port");
            port = *p;
        } else if (arg == "--latency-port") {
            const auto p = parsePort(value);
            latencyWanted = value != "off";
            if (latencyWanted && !p)
                return usage("bad --latency-port");
            latencyPort = p.value_or(0);
        } else if (arg == "--link-outcome") {
            const auto outcome = EmulatorService::parseOutcome(value);
            if (!outcome)
                return usage("bad --link-outcome");
            options.linkOutcome = *outcome;
        } else if (arg == "--decision") {
            const auto decision = EmulatorService::parseDecision(value);
            if (!decision)
                return usage("bad --decision");
            options.decision = *decision;
        } else if (arg == "--decide-after-polls") {
            const auto n = parsePort(value);
            if (!n)
                return usage("bad --decide-after-polls");
            options.decideAfterPolls = *n;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }

    // SIGINT and SIGTERM are taken by the main thread alone, which then stops the servers.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    EmulatorService service(options);
    httplib::Server api;
    service.install(api);
    // Each reply goes out at once. The library writes a reply's head and its body apart; with
    // Nagle's algorithm on, the body then waits for the head's acknowledgement, which the client
    // delays by 40 ms on a connection that it keeps open: every request after the first on it
    // would take that long (a real server's keep-alive connections have the option on).
    api.set_tcp_nodelay(true);
    api.set_keep_alive_timeout(1); // so that stopping waits at most a second for idle clients
    const int apiPort = bind(api, port);
    if (apiPort < 0) {
        std::cerr << "zavru-emulator: cannot listen on " << kLoopback << ':' << port << std::endl;
        return 1;
    }
    std::thread apiThread([&api] { api.listen_after_bind(); });
    while (!api.is_running()) // stop() only reaches a running accept loop
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The latency probe only connects; any listener answers it.
    httplib::Server latency;
    std::thread latencyThread;
    int boundLatency = -1;
    if (latencyWanted) {
        boundLatency = bind(latency, latencyPort);
        if (boundLatency >= 0) {
            latencyThread = std::thread([&latency] { latency.listen_after_bind(); });
            while (!latency.is_running())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::cout << "zavru-emulator: service API on http://" << kLoopback << ':' << apiPort << std::endl;
    if (boundLatency >= 0)
        std::cout << "zavru-emulator: latency listener on " << kLoopback << ':' << boundLatency << std::endl;
    else if (latencyWanted)
        std::cout << "zavru-emulator: latency port " << latencyPort << " is taken; no latency listener" << std::endl;
    std::cout << "zavru-emulator: serves POST /api/device/register, GET /api/user/{id}, POST /api/device/link,\n"
              << "  GET /api/device/link/status/{id}, POST /api/topup; admin: GET /admin/state,\n"
              << "  POST /admin/link-outcome/{ok|pending|no_telegram|limit_reached},\n"
              << "  POST /admin/requests/{id}/{approve|reject|limit_reached}; an account to link to: #"
              << EmulatorService::kOwnerShortId << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    api.stop();
    latency.stop();
    apiThread.join();
    if (latencyThread.joinable())
        latencyThread.join();
    std::cout << "zavru-emulator: stopped" << std::endl;
    return 0;
}
