#pragma once
// Qt-free Task Scheduler access: the task that starts the client when the user logs on.

#include <string>

namespace win32 {

/// Outcome of one Task Scheduler operation.
struct TaskResult {
    bool ok = false;
    std::string error; ///< the step that failed and its HRESULT, when !ok
};

/// What the log-on task runs and for whom.
struct LogonTask {
    std::wstring name;    ///< the task's name in the scheduler's root folder
    std::wstring program; ///< full path of the executable
    std::wstring userId;  ///< "DOMAIN\user": whose log-on starts it, and who runs it
};

/// Creates the task, or replaces one of the same name: at `userId`'s log-on it runs `program`
/// in that user's session with the user's highest privileges, so no elevation prompt appears.
/// It has no time limit, ignores batteries, and never starts a second copy. Creating a task
/// with highest privileges needs an elevated caller.
TaskResult registerLogonTask(const LogonTask &task);

/// Removes the task; a task that does not exist counts as removed.
TaskResult deleteLogonTask(const std::wstring &name);

/// Whether a task of that name exists in the root folder.
bool logonTaskExists(const std::wstring &name);

/// The calling user as "DOMAIN\user"; empty when it cannot be read.
std::wstring currentUserId();

} // namespace win32
