#pragma once

#include <QString>

/// Where the client finds the core, each computed once at its first use.
namespace tunnel {
/// The directory of the running client's executable (resolved, no trailing separator).
const QString &_kInstallDir();
} // namespace tunnel
/// The core's executable: "xray" + separator + "xray[.exe]" inside _kInstallDir().
const QString &kXrayExePath();
/// The core's configuration file: "xray" + separator + "config.json" inside _kInstallDir().
const QString &kXrayConfigPath();
