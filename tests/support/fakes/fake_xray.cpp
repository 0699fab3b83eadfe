// Stands in for the core. It accepts exactly "-c <path>", checks the document at that path,
// records each start as one JSON line in starts.log, prints a line to stdout and stderr, and
// then runs until it is killed, or exits after the delay in milliseconds written in the file
// "control". The word "flood" there instead makes it write warning lines to stdout and stderr
// as fast as they are read, until it is killed. Lines of "control" before that last one script
// more output, in order: "out TEXT" and "err TEXT" print TEXT and a line break to stdout or
// stderr; "out-in-two TEXT" prints TEXT to stdout and its line break a moment later, in a write
// of its own, as a core does whose line reaches the client in two reads. Both files are in
// $ZAVRU_FAKE_XRAY_DIR, or beside the program.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {
constexpr int kBadArguments = 2;
constexpr int kBadDocument = 3;
constexpr std::size_t kFloodChunk = 16 * 1024;

/// Writes the whole buffer to `fd`; false once the reader is gone.
bool writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

/// A core whose log runs away: numbered warnings on both streams, as fast as they are read
/// (warnings, so that the service forwards them all).
[[noreturn]] void flood()
{
    const std::string stamp = "2026/12/17 10:00:00.000000 [Warning] flood ";
    std::string line(99, 'x');
    line += '\n';
    for (unsigned long long n = 0;; ++n) {
        std::string chunk;
        while (chunk.size() < kFloodChunk)
            chunk += stamp + std::to_string(n) + line;
        if (!writeAll(STDOUT_FILENO, chunk) || !writeAll(STDERR_FILENO, chunk))
            std::_Exit(0);
    }
}

fs::path stateDir()
{
    if (const char *dir = std::getenv("ZAVRU_FAKE_XRAY_DIR"))
        return dir;
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// What the client relies on: the members in order, the TUN adapter's name, a client id.
bool plausible(const ordered_json &doc)
{
    std::string keys;
    for (const auto &item : doc.items())
        keys += item.key() + ",";
    return keys == "log,dns,inbounds,outbounds," && doc["inbounds"][0]["settings"]["name"] == "ZavruTun" &&
           doc["outbounds"][0]["settings"]["vnext"][0]["users"][0]["id"].is_string() && doc["outbounds"].size() == 3;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::string(argv[1]) != "-c") {
        std::cerr << "fake core: expected exactly -c <path>\n";
        return kBadArguments;
    }
    const std::string text = readFile(argv[2]);
    const ordered_json doc = ordered_json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !plausible(doc)) {
        std::cerr << "fake core: unusable configuration\n";
        return kBadDocument;
    }
    const fs::path dir = stateDir();
    {
        ordered_json record;
        record["args"] = ordered_json::array({argv[1], argv[2]});
        record["document"] = text;
        record["pid"] = getpid();
        std::ofstream(dir / "starts.log", std::ios::app) << record.dump() << "\n";
    }
    std::cout << "core up" << std::endl;
    std::cerr << "core warning" << std::endl;

    std::istringstream script(readFile(dir / "control"));
    std::string control;
    for (std::string line; std::getline(script, line);) {
        const auto say = [&line](std::size_t skip, int fd, const char *end) { writeAll(fd, line.substr(skip) + end); };
        if (line.rfind("out ", 0) == 0) {
            say(4, STDOUT_FILENO, "\n");
        } else if (line.rfind("err ", 0) == 0) {
            say(4, STDERR_FILENO, "\n");
        } else if (line.rfind("out-in-two ", 0) == 0) {
            say(11, STDOUT_FILENO, "");
            // Long enough for the client to read the first part on its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            writeAll(STDOUT_FILENO, "\n");
        } else if (!line.empty()) {
            control = line;
        }
    }
    if (control.rfind("flood", 0) == 0)
        flood();
    if (!control.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(control)));
        return 0;
    }
    for (;;)
        pause();
}
