/*
 * Ties processes to the life of a job handle, passed around as a plain void pointer. The caller
 * creates the job, starts a process suspended and gives its id to startInJob, which joins it to
 * the job before resuming it, so that none of its code runs outside the job. The handle has to
 * stay open for as long as those processes should live.
 */
#include "platform/windows/job_win32.h"

#include <windows.h>

#include <tlhelp32.h>

namespace job_win32 {
void *createKillOnCloseJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A member that crashes ends at once, instead of waiting on the system's error reporting.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    // Without these limits closing the handle would kill nothing, so a job that refuses them is
    // given up.
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

bool assignProcess(void *job, unsigned long pid)
{
    // AssignProcessToJobObject requires exactly these two rights.
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
    if (!process)
        return false;
    const bool assigned = AssignProcessToJobObject(static_cast<HANDLE>(job), process) != 0;
    CloseHandle(process);
    return assigned;
}

int resumeProcess(unsigned long pid)
{
    // A process created suspended has its first thread only; the snapshot finds it by its
    // process id, as the process's handle is QProcess's own.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    int resumed = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in first.
    entry.dwSize = sizeof(entry);
    // The snapshot holds the threads of the whole system, hence the filter by owner.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            if (ResumeThread(thread) != static_cast<DWORD>(-1))
                ++resumed;
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
    return resumed;
}

bool startInJob(void *job, unsigned long pid)
{
    if (job && assignProcess(job, pid)) {
        resumeProcess(pid);
        return true;
    }
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(process, 1);
        // TerminateProcess only starts the ending; this waits up to five seconds for it to finish.
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    return false;
}

void closeJob(void *job)
{
    if (job)
        CloseHandle(static_cast<HANDLE>(job));
}
} // namespace job_win32
