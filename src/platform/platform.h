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
} // namespace platform
