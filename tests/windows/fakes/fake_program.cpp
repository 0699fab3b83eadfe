// Windows stand-ins for the programs the client starts, for the tests of the real client under
// wine: built as xray.exe (the core), powershell.exe and cmd.exe (FAKE_ROLE names which).
//
// Each run appends one JSON line to the file named by %ZAVRU_FAKE_RECORD%:
//   {"role": ..., "pid": ..., "commandLine": <GetCommandLineW()>, "argv": <CommandLineToArgvW()>,
//    "program": <its own path>, "parent": <the file name of the process that started it>,
//    "path": <its PATH>,
//    "time": <when it started, in seconds since 1970>}
// so a test sees both the raw command line and the argument list as Windows parses it, which
// copy of the program ran, and who started it.
//   xray        also checks the configuration it was given ("config": "ok" or why not), then runs
//               until it is killed, touching %ZAVRU_FAKE_RECORD%.<pid>.alive every 100 ms.
//   powershell  prints a gateway and the interface index 1 for the route script (wine's
//               loopback: the one index wine's IP helper surely knows, so that the service finds
//               the tunnel's adapter by it, as leak protection requires while armed), and byte
//               counters for the traffic command; nothing for the rest.
//   cmd         records and ends.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#ifndef FAKE_ROLE
#error "FAKE_ROLE must name the program this build stands in for"
#endif

namespace {

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring environment(const wchar_t *name)
{
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

/// Reads the configuration the core was given; "ok" when it is a JSON document with inbounds.
std::string checkConfig(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return "cannot open " + utf8(path);
    const auto config = nlohmann::json::parse(in, nullptr, false);
    if (config.is_discarded() || !config.is_object() || !config.contains("inbounds"))
        return "not a configuration";
    return "ok";
}

/// The executable's file name of the process that started this one; empty when it is gone.
std::wstring parentName()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId())
            parent = entry.th32ParentProcessID;
    std::wstring name;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); parent && more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == parent)
            name = entry.szExeFile;
    CloseHandle(snapshot);
    return name;
}

void print(const char *text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    const std::string role = FAKE_ROLE;
    const wchar_t *commandLine = GetCommandLineW();
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(commandLine, &argc);

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    nlohmann::json record{{"role", role},
                          {"pid", GetCurrentProcessId()},
                          {"commandLine", utf8(commandLine)},
                          {"program", utf8(self)},
                          {"parent", utf8(parentName())},
                          {"path", utf8(environment(L"PATH"))}};
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Seconds since 1970 (a FILETIME counts 100 ns steps since 1601).
    const auto ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    record["time"] = static_cast<double>(ticks - 116444736000000000ULL) / 1e7;
    record["argv"] = nlohmann::json::array();
    for (int i = 0; argv && i < argc; ++i)
        record["argv"].push_back(utf8(argv[i]));
    if (role == "xray")
        record["config"] = argc == 3 ? checkConfig(argv[2]) : "wrong arguments";
    std::string script = argc > 0 && argv ? utf8(argv[argc - 1]) : std::string();
    LocalFree(argv);

    const std::wstring recordPath = environment(L"ZAVRU_FAKE_RECORD");
    if (!recordPath.empty()) {
        // One line per run, appended in one write so that concurrent runs do not interleave.
        const std::string line = record.dump() + "\n";
        HANDLE file = CreateFileW(recordPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
        }
    }

    if (role == "powershell") {
        if (script.find("Find-NetRoute") != std::string::npos)
            print("  192.0.2.1 \r\n 1\r\n");
        else if (script.find("Get-NetAdapterStatistics") != std::string::npos)
            print("1048576\r\n524288\r\n");
        return 0;
    }
    if (role == "xray") {
        print("fake core: running\n");
        const std::wstring alive = recordPath + L"." + std::to_wstring(GetCurrentProcessId()) + L".alive";
        for (unsigned beat = 0;; ++beat) {
            if (!recordPath.empty()) {
                std::ofstream(alive.c_str(), std::ios::trunc) << beat << "\n";
            }
            Sleep(100);
        }
    }
    return 0;
}
