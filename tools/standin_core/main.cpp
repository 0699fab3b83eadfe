// Stand-in for the proxy core on development machines: it accepts the client's command line
// ("-c <configuration>"), checks that the configuration is a JSON document with the TUN
// inbound the client relies on, says that it makes no tunnel, and runs until it is stopped.
// A deployment ships the real core (with wintun.dll beside it on Windows) in its place.
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int)
{
    stopRequested = 1;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::string(argv[1]) != "-c") {
        std::cerr << "usage: xray -c <config.json>\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const auto config = nlohmann::json::parse(in, nullptr, false);
    if (config.is_discarded() || !config.is_object() || !config.contains("inbounds")) {
        std::cerr << "stand-in core: " << argv[2] << " is not a usable configuration\n";
        return 3;
    }
    std::string adapter = "?";
    try {
        adapter = config.at("inbounds").at(0).at("settings").at("name").get<std::string>();
    } catch (const nlohmann::json::exception &) {
    }
    std::cout << "stand-in core: configuration read (adapter " << adapter
              << "); this stand-in makes no tunnel and carries no traffic" << std::endl;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}
