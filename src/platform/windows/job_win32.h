#pragma once

/// A Windows job object that kills every process in it when its last handle closes: the core
/// must not outlive a client that crashes or is killed.
namespace job_win32 {
/// Creates the job with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; nullptr on failure.
void *createKillOnCloseJob();
/// Puts the process with `pid` into `job`; false when it could not be opened or assigned.
bool assignProcess(void *job, unsigned long pid);
/// Resumes the threads of the process with `pid`, created suspended; the number resumed.
int resumeProcess(unsigned long pid);
/// Closes the handle; when it was the last one, the job's processes are killed.
void closeJob(void *job);
} // namespace job_win32
