#pragma once
// Qt-free: the single-instance pipe's name, and the installer's "zavru-vpn.exe --quit", handled
// before any Qt object exists. The installer runs elevated: a Qt application object would load a
// platform plugin and honour QT_QPA_PLATFORM_PLUGIN_PATH, QT_QPA_PLATFORM and QT_PLUGIN_PATH
// from the user's environment, a way to load a DLL with administrator rights. This code reads
// no QT_* variable and loads nothing. Compiled into the window and into the console tests.

#include "platform/instance_greeting.h"
#include "platform/windows/pipe_server_check_win32.h"

#include <string>

namespace win32 {

/// The pipe where one client per user and session meets the later starts:
/// "zavru-vpn-<SID>-<session>". Pipe names are shared by every session of the machine: the SID
/// makes it the user's, the session id keeps the same user's console and remote-desktop
/// sessions apart. Empty when the SID or the session is not known.
std::wstring instancePipeName();

/// One quit request to the running client at a single-instance pipe.
struct QuitRequest {
    std::wstring pipeName;
    std::wstring userSid; ///< whose process must serve the pipe
    PipeServerFacts facts = systemFacts();
    unsigned long connectWaitMs = instance_greeting::kConnectWaitMs;
    unsigned long answerWaitMs = instance_greeting::kAnswerWaitMs;
    unsigned long quitWaitMs = instance_greeting::kQuitWaitMs;
    unsigned long exitGraceMs = instance_greeting::kExitGraceMs;
};

enum class QuitResult {
    NoClient,     ///< nothing listens at the name
    Ended,        ///< the client answered, quit, closed the connection and is gone
    Foreign,      ///< another user's process, or one that does not answer as the client: sent nothing more
    StillRunning, ///< the client answered but kept the connection past the limit
};

/// The greeting, then the quit request; waits until the client has closed the connection (its
/// last step) and then up to `exitGraceMs` for its process, which is ended if it is still there
/// (a process stuck in the system's teardown, as seen under wine). The server is checked before
/// a byte is sent. A server that is this very process is never ended.
QuitResult askClientToQuit(const QuitRequest &request);

/// Ends every process but this one whose program is the file `path` (compared without regard
/// to case), waiting up to `graceMs` for each to be gone; the number still there afterwards.
/// Processes this one may not open (other users', without elevation) are left alone.
int endProcessesOf(const std::wstring &path, unsigned long graceMs);

/// "--quit": asks the user's client in this session to quit, then ends every other process of
/// this program's file, in any session (the installer frees the files it replaces). 0 when no
/// client runs any more, 1 otherwise.
int quitClients();

} // namespace win32
