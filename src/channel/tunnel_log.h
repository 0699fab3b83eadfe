#pragma once

#include <QLoggingCategory>

/// The tunnel engine's debug log: the core's output and the route manager's failures. Each
/// message begins with its tag ("[xray] ", "[xray-err] ", "[route] "); the client's log
/// (client_log.h) prints it without the category in front.
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)
