// Stands in for powershell.exe on a test-only PATH. Every run appends its argument list as one
// JSON array line to calls.log in $ZAVRU_FAKE_PS_DIR. The script (the last argument) tells the
// kind of run: "route" (the route script), "counters" (the adapter's byte counters), "cleanup"
// (route deletions) or "other". The run then waits <kind>.delay milliseconds (read before the
// call is logged) and prints <kind>.out, where those files exist. While it runs it holds a file
// running-<kind>-<pid>; a run that finds another live run of its kind appends "<kind>" to
// overlaps.log (a run that was killed leaves its file, and its pid is no longer alive).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string kindOf(const std::string &script)
{
    if (script.find("Find-NetRoute") != std::string::npos)
        return "route";
    if (script.find("Get-NetAdapterStatistics") != std::string::npos)
        return "counters";
    if (script.rfind("route delete", 0) == 0)
        return "cleanup";
    return "other";
}
} // namespace

int main(int argc, char **argv)
{
    const char *dirValue = std::getenv("ZAVRU_FAKE_PS_DIR");
    if (!dirValue)
        return 0;
    const fs::path dir = dirValue;
    // The delay is read before the call is logged: a test that saw the call may change it
    // for the next run.
    const std::string kind = kindOf(argc > 1 ? argv[argc - 1] : "");
    const std::string delay = readFile(dir / (kind + ".delay"));
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    std::ofstream(dir / "calls.log", std::ios::app) << args.dump() << "\n";
    const std::string prefix = "running-" + kind + "-";
    const fs::path running = dir / (prefix + std::to_string(::getpid()));
    std::ofstream{running};
    std::error_code ignored;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, ignored)) {
        const std::string name = entry.path().filename().string();
        if (entry.path() == running || name.rfind(prefix, 0) != 0)
            continue;
        if (fs::exists("/proc/" + name.substr(prefix.size())))
            std::ofstream(dir / "overlaps.log", std::ios::app) << kind << "\n";
    }

    if (!delay.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(delay)));
    std::cout << readFile(dir / (kind + ".out")) << std::flush;
    fs::remove(running, ignored);
    return 0;
}
