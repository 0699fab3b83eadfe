#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace platform {
/// Calls `onChange` whenever the system's tray may have come, gone or been replaced, for as long
/// as the returned object lives: on Windows when the shell (re)creates its task bar
/// ("TaskbarCreated"), on Linux desktops when the StatusNotifier watcher's owner on the session
/// bus changes. A tray icon made before then may be gone: the caller makes its icon again.
std::unique_ptr<QObject> watchTrayHost(std::function<void()> onChange);
} // namespace platform
