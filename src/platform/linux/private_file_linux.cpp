#include "platform/private_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {
constexpr int kNameAttempts = 16;

bool fail(std::string *error, const std::string &what, int code)
{
    if (error)
        *error = what + ": " + std::strerror(code);
    return false;
}

std::string temporaryName(const std::string &name)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return name + "." + suffix + ".tmp";
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
} // namespace

bool writePrivateFile(const std::filesystem::path &path, std::string_view bytes, std::string *error)
{
    const std::filesystem::path folderPath = path.has_parent_path() ? path.parent_path() : ".";
    const std::string name = path.filename().string();
    // The folder is held by its descriptor: the new file is made and renamed in this folder,
    // whatever happens to its path meanwhile.
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return fail(error, "cannot open the folder " + folderPath.string(), errno);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = temporaryName(name);
        // Owner only from its creation: no moment in which another user may open it.
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int code = errno;
        ::close(folder);
        return fail(error, "cannot create a file in " + folderPath.string(), code);
    }
    const auto discard = [&](const std::string &what, int code) {
        ::unlinkat(folder, temporary.c_str(), 0);
        ::close(folder);
        return fail(error, what, code);
    };
    // A file system that ignores modes (one mounted with fixed ones) would leave it open to
    // others: then nothing is written.
    struct stat info {};
    int code = 0;
    if (::fstat(fd, &info) != 0)
        code = errno;
    else if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid())
        code = EPERM;
    if (code != 0) {
        ::close(fd);
        return discard("the new file in " + folderPath.string() + " cannot be kept to its owner", code);
    }
    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    code = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written)
        return discard("cannot write " + path.string(), code);
    // The rename replaces whatever entry has the name, a link as a link.
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        return discard("cannot replace " + path.string(), errno);
    ::close(folder);
    return true;
}

} // namespace platform
