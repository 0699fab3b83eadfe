#pragma once

#include <QString>

/// Starting the client when the user logs on. On Windows a Task Scheduler task runs it with
/// the user's highest privileges (so no elevation prompt appears); elsewhere a desktop
/// autostart entry in the user's configuration folder starts it.
namespace platform {
/// The text of the menu item that switches it.
QString startAtLogonText();
/// Whether the client is set to start at log-on.
bool startsAtLogon();
/// Sets it up or removes it; on failure returns false and describes why in `error`. It starts
/// `program`, or the running client when that is empty.
bool setStartAtLogon(bool on, QString *error = nullptr, const QString &program = {});
} // namespace platform
