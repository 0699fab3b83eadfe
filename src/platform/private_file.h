#pragma once
// Qt-free: compiled into the service and, for Windows, into the console tests under wine.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

/// Writes `bytes` as the file `path`, which only the service's own account and the
/// administrators may read or write (on Linux: its owner alone). The file gets those rights in
/// the call that creates it, before a byte is in it: a new file under a name of its own in the
/// same folder (Linux: O_CREAT | O_EXCL | O_NOFOLLOW with mode 0600; Windows: CreateFile with a
/// protected DACL for SYSTEM and the administrators), which then takes the name. So a link at
/// `path` is replaced, never written through, and a reader never sees half a file. When the
/// rights cannot be given, or anything else fails, nothing is written, the new file is gone,
/// whatever was at `path` stays, and `error` says why.
bool writePrivateFile(const std::filesystem::path &path, std::string_view bytes, std::string *error);

} // namespace platform
