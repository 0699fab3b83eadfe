#pragma once

#include <QString>

/// What differs between Windows and the other systems. Each OS has its own implementation
/// file under platform/<os>/, chosen by CMake.
namespace platform {
/// Font family that renders emoji in colour.
QString emojiFontFamily();
/// Monospace font family.
QString monospaceFontFamily();
} // namespace platform

namespace platform {
/// Makes the system's polite termination requests (SIGTERM, SIGINT, SIGHUP where they exist)
/// quit the application's event loop, so that the client cleans up as on a window close.
void quitOnTerminationRequests();
/// Called before the application object: where the desktop session has no message bus, the
/// window's bus clients (the accessibility bridge, the tray's watcher) find none at once instead
/// of starting a bus of their own. Linux: without DBUS_SESSION_BUS_ADDRESS the address is the
/// session's usual socket in XDG_RUNTIME_DIR, which a connection tries and gives up on at once
/// when nothing listens there, rather than launching one (`dbus-launch --autolaunch`). A session
/// that has a bus keeps it unchanged. Nothing on Windows.
void findSessionBusWithoutLaunching();

/// The first call of main(), before any thread: the memory allocator keeps one heap for all the
/// window's threads instead of one per thread (glibc's default, up to eight per core). The
/// threads that load the views, fill the font list or answer the bus each left a heap of their
/// own behind, about half of it free but in pieces that no other thread could reuse; with a
/// second heap shared by those threads, what they left there still varied by half a megabyte
/// from one start to the next, by which thread allocated first. The window's threads allocate
/// little and rarely at the same time. Nothing on Windows.
void limitHeapArenas();
/// Gives the whole free pages inside the heaps back to the system: called once, after the start,
/// when the views, the font list and the first replies are in place and what the start needed
/// only for a while is freed. Nothing on Windows, whose heap returns such pages by itself.
void releaseFreeHeapPages();
} // namespace platform
