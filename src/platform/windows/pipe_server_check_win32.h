#pragma once
// Qt-free: who answers at a pipe's name. A name that its rightful server does not hold can be
// taken by anyone who may create it, so the window looks at the server of every pipe it opens
// before it sends a byte: the service's pipe must be served by the service the service manager
// runs and be owned by SYSTEM; the single-instance pipe must be served by a process of the user.
// Compiled into both programs and into the console tests under wine.

#include <functional>
#include <optional>
#include <string>

namespace win32 {

/// The service's name with the service manager.
extern const wchar_t kServiceName[];

/// What the checks ask the system, one question each, so that a test can give answers of its own.
struct PipeServerFacts {
    /// The process id of the server end of the connected client end `pipe`; 0 when not known.
    std::function<unsigned long(void *pipe)> serverProcessId;
    /// The owner in the pipe's security descriptor, as a string SID; empty when not known (the
    /// handle must have been opened with READ_CONTROL).
    std::function<std::wstring(void *pipe)> pipeOwner;
    /// The process id the service manager reports for the running service `name`; 0 when it
    /// does not run or cannot be asked.
    std::function<unsigned long(const std::wstring &name)> servicePid;
    /// The user of the process's token, as a string SID; empty when the process cannot be
    /// opened or its token read.
    std::function<std::wstring(unsigned long pid)> processUser;
};

/// The system's answers.
PipeServerFacts systemFacts();

/// Why the server of the service's pipe `pipe` is not the service, or nothing when it is: its
/// process is the one the service manager reports for kServiceName, and the pipe's owner is
/// SYSTEM.
std::optional<std::string> untrustedServiceServer(void *pipe, const PipeServerFacts &facts = systemFacts());

/// Why the server of a single-instance pipe `pipe` is not a process of the user `userSid`, or
/// nothing when it is.
std::optional<std::string> untrustedInstanceServer(void *pipe, const std::wstring &userSid,
                                                   const PipeServerFacts &facts = systemFacts());

} // namespace win32
