// The installer's "--quit" in Win32 code: the single-instance greeting and the quit request to
// a stand-in client on a pipe of this process, the check of who serves the pipe before a byte
// goes out, and the end of the program's other processes.
#include "check.h"
#include "platform/windows/instance_quit_win32.h"
#include "platform/windows/service_pipe_win32.h"
#include "platform/windows/user_sid_win32.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {
constexpr DWORD kWaitMs = 10000;

/// How the stand-in client behaves after the greeting.
enum class Client { Quits, StaysAfterQuit, AnswersWrongly };

/// A client's single-instance pipe, served on a thread of its own; what it received.
struct StandIn {
    std::wstring name;
    Client behaviour = Client::Quits;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string received;

    static DWORD WINAPI serve(void *self)
    {
        auto &standIn = *static_cast<StandIn *>(self);
        HANDLE pipe = CreateNamedPipeW(win32::pipePath(standIn.name).c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        SetEvent(standIn.ready);
        if (pipe == INVALID_HANDLE_VALUE)
            return 1;
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            char c = 0;
            DWORD got = 0;
            while (ReadFile(pipe, &c, 1, &got, nullptr) && got == 1) {
                standIn.received.push_back(c);
                if (standIn.received == instance_greeting::kHello) {
                    const char *answer =
                        standIn.behaviour == Client::AnswersWrongly ? "who?\n" : instance_greeting::kHere;
                    DWORD written = 0;
                    WriteFile(pipe, answer, static_cast<DWORD>(std::strlen(answer)), &written, nullptr);
                }
                if (standIn.received == std::string(instance_greeting::kHello) + instance_greeting::kQuit) {
                    if (standIn.behaviour == Client::StaysAfterQuit)
                        Sleep(1500); // past the asker's limit
                    break;           // a client that quits closes the connection last
                }
            }
        }
        CloseHandle(pipe);
        return 0;
    }
};

struct Outcome {
    win32::QuitResult result;
    std::string received;
};

Outcome ask(Client behaviour, const win32::PipeServerFacts &facts, bool serve = true)
{
    static int round = 0;
    StandIn standIn;
    standIn.name = L"zavru-test-instance-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++round);
    standIn.behaviour = behaviour;
    HANDLE thread = nullptr;
    if (serve) {
        thread = CreateThread(nullptr, 0, &StandIn::serve, &standIn, 0, nullptr);
        WaitForSingleObject(standIn.ready, kWaitMs);
    }
    win32::QuitRequest request;
    request.pipeName = standIn.name;
    request.userSid = win32::currentUserSid();
    request.facts = facts;
    request.connectWaitMs = 500;
    request.answerWaitMs = 2000;
    request.quitWaitMs = 500;
    request.exitGraceMs = 500;
    const win32::QuitResult result = win32::askClientToQuit(request);
    if (thread) {
        // A stand-in that was never reached is let go by a connection of its own.
        if (WaitForSingleObject(thread, 3000) == WAIT_TIMEOUT) {
            HANDLE poke =
                CreateFileW(win32::pipePath(standIn.name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (poke != INVALID_HANDLE_VALUE)
                CloseHandle(poke);
            WaitForSingleObject(thread, kWaitMs);
        }
        CloseHandle(thread);
    }
    CloseHandle(standIn.ready);
    return {result, standIn.received};
}

HANDLE startSleeper()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--sleep") == 0) {
        Sleep(60000);
        return 0;
    }
    const std::string hello = instance_greeting::kHello;
    const std::string helloQuit = hello + instance_greeting::kQuit;

    // The name: the user's SID and the session's id.
    {
        const std::wstring name = win32::instancePipeName();
        DWORD session = 0;
        CHECK(ProcessIdToSessionId(GetCurrentProcessId(), &session));
        CHECK(name == L"zavru-vpn-" + win32::currentUserSid() + L"-" + std::to_wstring(session));
        CHECK(name.rfind(L"zavru-vpn-S-1-", 0) == 0);
    }

    // The user's own client (this process serves the pipe) quits; it is never ended, being
    // this very process.
    {
        const Outcome own = ask(Client::Quits, win32::systemFacts());
        CHECK(own.result == win32::QuitResult::Ended);
        CHECK(own.received == helloQuit);
    }
    // Another user's process at the name gets no byte.
    {
        win32::PipeServerFacts stranger = win32::systemFacts();
        stranger.processUser = [](unsigned long) { return std::wstring(L"S-1-5-21-1-2-3-1001"); };
        const Outcome foreign = ask(Client::Quits, stranger);
        CHECK(foreign.result == win32::QuitResult::Foreign);
        CHECK(foreign.received.empty());
        // Nor does one whose process cannot be asked.
        win32::PipeServerFacts unknown = win32::systemFacts();
        unknown.serverProcessId = [](void *) { return 0UL; };
        const Outcome hidden = ask(Client::Quits, unknown);
        CHECK(hidden.result == win32::QuitResult::Foreign);
        CHECK(hidden.received.empty());
    }
    // A server that answers the greeting as no client does is asked nothing more.
    {
        const Outcome wrong = ask(Client::AnswersWrongly, win32::systemFacts());
        CHECK(wrong.result == win32::QuitResult::Foreign);
        CHECK(wrong.received == hello);
    }
    // A client that keeps the connection past the limit has not ended.
    {
        const Outcome stays = ask(Client::StaysAfterQuit, win32::systemFacts());
        CHECK(stays.result == win32::QuitResult::StillRunning);
        CHECK(stays.received == helloQuit);
    }
    // Nothing at the name.
    CHECK(ask(Client::Quits, win32::systemFacts(), false).result == win32::QuitResult::NoClient);

    // The last step of "--quit": every other process of this program's file ends, this one not.
    {
        HANDLE first = startSleeper();
        HANDLE second = startSleeper();
        CHECK(first && second);
        // Another process of the user's is known as the user's: the running window is one.
        if (first)
            CHECK(win32::systemFacts().processUser(GetProcessId(first)) == win32::currentUserSid());
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        CHECK(win32::endProcessesOf(self, kWaitMs) == 0);
        for (HANDLE child : {first, second}) {
            if (!child)
                continue;
            CHECK(WaitForSingleObject(child, kWaitMs) == WAIT_OBJECT_0);
            CloseHandle(child);
        }
        // Another program's processes are not touched.
        CHECK(win32::endProcessesOf(L"C:\\\\nowhere\\\\zavru-vpn.exe", kWaitMs) == 0);
    }
    return check::finish();
}
