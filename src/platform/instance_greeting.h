#pragma once
// Qt-free: what one start of the window says to the running one over the single-instance
// socket, and how long it waits. The window speaks it with Qt (app/single_instance.cpp); on
// Windows the installer's "--quit" speaks it once more in Win32 code, before any Qt object
// exists (platform/windows/instance_quit_win32.cpp).
namespace instance_greeting {
/// The greeting, the running client's answer, and the request to come to the front.
inline constexpr char kHello[] = "zavru-vpn hello\n";
inline constexpr char kHere[] = "zavru-vpn here\n";
inline constexpr char kActivate[] = "activate\n";
/// The request to quit; the client keeps the connection until it ends, which is how the asker
/// learns that it has.
inline constexpr char kQuit[] = "quit\n";

inline constexpr int kConnectWaitMs = 2000;
/// How long a running client may take to answer. It answers from its event loop, which a
/// client that has just started enters only after its views are loaded.
inline constexpr int kAnswerWaitMs = 20000;
/// How long a quit request waits for the running client to end: longer than a client's own
/// wait for its clean-up (Timings::quitCleanupLimit).
inline constexpr int kQuitWaitMs = 30000;
/// How long a client that has closed its connection may take to be gone.
inline constexpr int kExitGraceMs = 5000;
} // namespace instance_greeting
