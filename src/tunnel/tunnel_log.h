#pragma once

#include <QLoggingCategory>

/// The tunnel engine's debug log: the core's output and the route manager's failures.
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)
