#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

/// Where one client per user meets the later starts: a lock file, held while a start looks for
/// a running client and then listens, and the name of the running client's local socket. Both
/// are private to the user: on Linux in a folder of the user's own ("zavru-vpn" in
/// $XDG_RUNTIME_DIR, or "zavru-vpn-<uid>" in the temporary folder without it) that is checked
/// to be a real folder owned by the user and closed to others; on Windows the lock is in the
/// user's local data folder and the pipe's name carries the user's SID and the session's id.
namespace platform {
struct InstancePlace {
    QString lockFile;   ///< empty when no private place could be had
    QString socketName; ///< a full path on Linux, a pipe's name on Windows
    QString problem;    ///< why there is no place, for the log
};

InstancePlace instancePlace();

/// Why the server at the other end of the connected single-instance socket `descriptor` is not
/// one of the user's own processes, or nothing when it is. Checked before a byte is sent. On
/// Windows the pipe's server process must run as the user's SID (any user may create a pipe of
/// any name); on Linux always nothing: the socket lives in a folder only the user may enter.
std::optional<QString> foreignInstanceServer(qintptr descriptor);

/// The installer's "--quit" where it must run before any Qt object: on Windows it is handled
/// here in Win32 code, with no QT_* variable read and no plugin loaded, and its exit code is
/// returned; nothing when the arguments hold no "--quit", and always nothing on Linux (where the
/// window's Qt code handles it).
std::optional<int> quitBeforeQt(int argc, char **argv);

/// Where the privileged service listens: on Linux "service" in the same private folder (empty
/// when there is none), on Windows the machine's one pipe
/// "ProtectedPrefix\Administrators\ZavruVPN\service", whose security descriptor the service
/// sets.
QString serviceSocketName();

/// The running client's process at the other end of the connected instance socket
/// `descriptor`, held so that it can be waited for; nullptr where it cannot be had. On Linux
/// always nullptr: a client that is ending holds nothing another program needs.
void *holdPeerProcess(qintptr descriptor);
/// Waits up to `graceMs` for the held process to end, ends it outright if it is still there,
/// and lets it go. Does nothing with nullptr.
void endPeerProcess(void *process, int graceMs);
/// Lets the held process go without waiting. Does nothing with nullptr.
void releasePeerProcess(void *process);
} // namespace platform
