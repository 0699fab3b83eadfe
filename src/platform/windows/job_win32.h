#pragma once

/// A Windows job object that kills every process in it when its last handle closes: the core
/// must not outlive a client that crashes or is killed.
namespace job_win32 {
/// Creates the job with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE and
/// JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION; nullptr on failure.
void *createKillOnCloseJob();
/// Puts the process with `pid` into `job`; false when it could not be opened or assigned.
bool assignProcess(void *job, unsigned long pid);
/// Resumes the threads of the process with `pid`, created suspended; the number resumed.
int resumeProcess(unsigned long pid);
/// Lets the process with `pid`, created suspended, run once it is in `job`; when `job` is
/// nullptr or the process cannot join it, the process is ended instead and never runs. Whether
/// it runs.
bool startInJob(void *job, unsigned long pid);
/// Closes the handle; when it was the last one, the job's processes are killed.
void closeJob(void *job);
} // namespace job_win32
