#pragma once

#include <QLoggingCategory>

/// Debug log of the account service client. Never logs an account id, a client id or a body.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)
