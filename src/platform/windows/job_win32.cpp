#include "platform/windows/job_win32.h"

#include <windows.h>

namespace job_win32 {
void *createKillOnCloseJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

bool assignProcess(void *job, unsigned long pid)
{
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
    if (!process)
        return false;
    const bool assigned = AssignProcessToJobObject(static_cast<HANDLE>(job), process) != 0;
    CloseHandle(process);
    return assigned;
}

void closeJob(void *job)
{
    if (job)
        CloseHandle(static_cast<HANDLE>(job));
}
} // namespace job_win32
