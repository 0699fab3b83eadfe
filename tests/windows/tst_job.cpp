// The kill-on-close job: a core put into it ends when the service's handle to the job closes,
// which the system does however the service ends; a child created suspended is in the job
// before it runs, and one that cannot join it never runs.
#include "check.h"
#include "platform/windows/job_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr DWORD kChildLifeMs = 60000;
constexpr DWORD kWaitMs = 10000;

constexpr int kInJob = 10;
constexpr int kOutsideJobs = 20;

/// Starts this program again in `role`; the process handle, or nullptr.
HANDLE startSelf(const wchar_t *role, DWORD flags = 0)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + role;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

HANDLE startSleeper()
{
    return startSelf(L"--sleep");
}
} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--sleep") == 0) {
        Sleep(kChildLifeMs);
        return 0;
    }
    // The first thing the child does: say whether it runs in a job already.
    if (argc > 1 && std::strcmp(argv[1], "--in-job") == 0) {
        BOOL inJob = FALSE;
        IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
        return inJob ? kInJob : kOutsideJobs;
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
    // As the service starts the core and PowerShell: created suspended, put into the job, then
    // resumed; its first instruction runs inside the job. A resumed process that is in no job
    // tells so, which shows that the child's answer is its own.
    void *suspendedJob = job_win32::createKillOnCloseJob();
    if (suspendedJob) {
        // A member that crashes ends at once; the job still kills its members when it closes.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        CHECK(QueryInformationJobObject(static_cast<HANDLE>(suspendedJob), JobObjectExtendedLimitInformation, &limits,
                                        sizeof(limits), nullptr));
        const DWORD flags = limits.BasicLimitInformation.LimitFlags;
        if (check::underWine() && flags == 0) {
            std::printf("wine reports no limits of a job: the flags are left to Windows\n");
        } else {
            CHECK((flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0);
            CHECK((flags & JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION) != 0);
        }
    }
    HANDLE suspended = startSelf(L"--in-job", CREATE_SUSPENDED);
    CHECK(suspended != nullptr);
    if (suspended) {
        CHECK(job_win32::startInJob(suspendedJob, GetProcessId(suspended)));
        DWORD code = 0;
        CHECK(WaitForSingleObject(suspended, kWaitMs) == WAIT_OBJECT_0);
        CHECK(GetExitCodeProcess(suspended, &code) && code == kInJob);
        CloseHandle(suspended);
    }
    job_win32::closeJob(suspendedJob);
    // A child that cannot join a job (there is none) is ended, not resumed: it never tells
    // where it runs, its exit code is the one it was ended with.
    HANDLE orphan = startSelf(L"--in-job", CREATE_SUSPENDED);
    CHECK(orphan != nullptr);
    if (orphan) {
        CHECK(!job_win32::startInJob(nullptr, GetProcessId(orphan)));
        DWORD code = 0;
        CHECK(WaitForSingleObject(orphan, kWaitMs) == WAIT_OBJECT_0);
        CHECK(GetExitCodeProcess(orphan, &code) && code == 1);
        CloseHandle(orphan);
    }
    HANDLE free = startSelf(L"--in-job", CREATE_SUSPENDED);
    CHECK(free != nullptr);
    if (free) {
        CHECK(job_win32::resumeProcess(GetProcessId(free)) == 1);
        DWORD code = 0;
        CHECK(WaitForSingleObject(free, kWaitMs) == WAIT_OBJECT_0);
        CHECK(GetExitCodeProcess(free, &code) && code == kOutsideJobs);
        CloseHandle(free);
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
