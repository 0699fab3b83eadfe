#pragma once

#include <QString>

/// Starting the client when the user logs on, with the user's own rights (the window needs no
/// others: the service does what needs them). On Windows a value under the user's
/// HKCU\Software\Microsoft\Windows\CurrentVersion\Run key names the program; elsewhere a
/// desktop autostart entry in the user's configuration folder starts it.
namespace platform {
/// The argument that only the start at log-on passes: the client then starts hidden in the tray.
inline constexpr char kStartedAtLogon[] = "--autostart";

/// The text of the menu item that switches it.
QString startAtLogonText();
/// Whether the client is set to start at log-on.
bool startsAtLogon();
/// Sets it up or removes it; on failure returns false and describes why in `error`. It starts
/// `program`, or the running client when that is empty.
bool setStartAtLogon(bool on, QString *error = nullptr, const QString &program = {});
} // namespace platform
