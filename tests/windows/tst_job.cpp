// The kill-on-close job: a core put into it ends when the client's handle to the job closes,
// which the system does however the client ends.
#include "check.h"
#include "platform/windows/job_win32.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {
constexpr DWORD kChildLifeMs = 60000;
constexpr DWORD kWaitMs = 10000;

/// Starts this program again in its sleeping role; the process handle, or nullptr.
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
        Sleep(kChildLifeMs);
        return 0;
    }

    void *job = job_win32::createKillOnCloseJob();
    CHECK(job != nullptr);

    HANDLE child = startSleeper();
    CHECK(child != nullptr);
    HANDLE outsider = startSleeper(); // not in the job: closing it must not touch this one
    CHECK(outsider != nullptr);
    if (job && child && outsider) {
        CHECK(job_win32::assignProcess(job, GetProcessId(child)));
        CHECK(WaitForSingleObject(child, 0) == WAIT_TIMEOUT); // still running in the job
        job_win32::closeJob(job);
        CHECK(WaitForSingleObject(child, kWaitMs) == WAIT_OBJECT_0);
        CHECK(WaitForSingleObject(outsider, 0) == WAIT_TIMEOUT);
    }
    // A process that does not exist cannot be put into a job.
    void *other = job_win32::createKillOnCloseJob();
    CHECK(!job_win32::assignProcess(other, 0xFFFFFFF0UL));
    job_win32::closeJob(other);

    if (outsider) {
        TerminateProcess(outsider, 0);
        CloseHandle(outsider);
    }
    if (child)
        CloseHandle(child);
    return check::finish();
}
