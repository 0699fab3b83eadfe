// A window's side of the service's channel, reduced to a console program for the tests under
// wine: it opens the pipe as the window does (win32::openServicePipe) and sends the requests
// named on its command line, one at a time, each after the reply to the one before:
//   service_client.exe hello startCore=<client id> setUpRoutes cleanUp stopCore hold
// Every frame it receives is printed as one line of JSON; "hold" keeps the connection open until
// standard input ends. "check" prints the window's check of the pipe's server
// ({"check": "ok"} or the reason it fails) and goes on. Exit code 0 when every request was
// answered, 1 otherwise.
//   service_client.exe squat <record file>
// stands where the service should: it creates the pipe's name itself (as anyone could where the
// name is not protected) and, for each connection, appends one JSON line to the record file,
// {"connection": <n>, "received": <every byte the other end sent>}, until it is ended.
#include "platform/windows/pipe_server_check_win32.h"
#include "platform/windows/service_pipe_win32.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {
constexpr DWORD kOpenWaitMs = 10000;
constexpr DWORD kReplyWaitMs = 60000;

class Channel {
public:
    explicit Channel(HANDLE pipe) : m_pipe(pipe), m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    bool send(const nlohmann::json &message)
    {
        const std::string payload = message.dump();
        std::string frame(4, '\0');
        const auto length = static_cast<uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i)
            frame[static_cast<size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
        frame += payload;
        return io(false, frame.data(), static_cast<DWORD>(frame.size()), INFINITE) == frame.size();
    }

    /// The next frame, parsed; a discarded value when the connection ended or nothing came.
    nlohmann::json receive(DWORD waitMs)
    {
        unsigned char header[4];
        if (!readExactly(reinterpret_cast<char *>(header), 4, waitMs))
            return nlohmann::json(nlohmann::json::value_t::discarded);
        const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                                (uint32_t(header[2]) << 8) | uint32_t(header[3]);
        std::string payload(length, '\0');
        if (length > 64 * 1024 || !readExactly(payload.data(), length, waitMs))
            return nlohmann::json(nlohmann::json::value_t::discarded);
        return nlohmann::json::parse(payload, nullptr, false);
    }

private:
    bool readExactly(char *data, DWORD size, DWORD waitMs)
    {
        for (DWORD got = 0; got < size;) {
            const DWORD n = io(true, data + got, size - got, waitMs);
            if (n == 0)
                return false;
            got += n;
        }
        return true;
    }

    DWORD io(bool read, char *data, DWORD size, DWORD waitMs)
    {
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_event;
        ResetEvent(m_event);
        const BOOL done = read ? ReadFile(m_pipe, data, size, nullptr, &overlapped)
                               : WriteFile(m_pipe, data, size, nullptr, &overlapped);
        if (!done && GetLastError() != ERROR_IO_PENDING)
            return 0;
        if (WaitForSingleObject(m_event, waitMs) != WAIT_OBJECT_0) {
            CancelIo(m_pipe);
            return 0;
        }
        DWORD moved = 0;
        return GetOverlappedResult(m_pipe, &overlapped, &moved, FALSE) ? moved : 0;
    }

    HANDLE m_pipe;
    HANDLE m_event;
};

void print(const nlohmann::json &message)
{
    std::printf("%s\n", message.dump().c_str());
    std::fflush(stdout);
}
} // namespace

int squat(const char *recordFile)
{
    const std::wstring path = win32::pipePath(win32::kServicePipeName);
    for (int connection = 1;; ++connection) {
        // The default descriptor: whoever created the name owns it.
        HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            std::printf("{\"error\": \"cannot create the pipe (%lu)\"}\n", GetLastError());
            return 1;
        }
        if (connection == 1) {
            std::printf("{\"squatting\": true}\n");
            std::fflush(stdout);
        }
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            continue;
        }
        std::string received;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0)
            received.append(buffer, got);
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        if (FILE *record = std::fopen(recordFile, "ab")) {
            const nlohmann::json line{{"connection", connection}, {"received", received}};
            std::fprintf(record, "%s\n", line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str());
            std::fclose(record);
        }
    }
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "squat")
        return squat(argv[2]);
    std::string error;
    HANDLE pipe = win32::openServicePipe(win32::kServicePipeName, kOpenWaitMs, &error);
    if (!pipe) {
        std::printf("{\"error\": \"%s\"}\n", error.c_str());
        return 1;
    }
    Channel channel(pipe);
    long long id = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "check") {
            const std::optional<std::string> untrusted = win32::untrustedServiceServer(pipe);
            print(nlohmann::json{{"check", untrusted ? *untrusted : std::string("ok")}});
            continue;
        }
        if (word == "hold") {
            char byte;
            DWORD got = 0;
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
            }
            continue;
        }
        nlohmann::json request{{"id", ++id}};
        const size_t equals = word.find('=');
        request["op"] = word.substr(0, equals);
        if (word == "hello")
            request["version"] = 3; // the channel's protocol version (service_protocol::kVersion)
        if (equals != std::string::npos)
            request["clientId"] = word.substr(equals + 1);
        if (!channel.send(request))
            return 1;
        for (;;) {
            const nlohmann::json message = channel.receive(kReplyWaitMs);
            if (message.is_discarded())
                return 1;
            print(message);
            if (message.contains("id") && message["id"] == id)
                break;
        }
    }
    CloseHandle(pipe);
    return 0;
}
