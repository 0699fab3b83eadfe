#pragma once

#include <QString>

/// What differs between the systems for the privileged service.
namespace platform {
/// Leaves `path` readable and writable by the service's own account and the administrators
/// only (Linux: the owner alone).
void restrictToAdministrators(const QString &path);
} // namespace platform
