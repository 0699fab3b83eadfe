/*
 * Opens a folder and its files by descriptor, replacing a link found at a name with a real entry
 * instead of following it. OwnFolder::open keeps the folder's descriptor; openFile looks names up
 * relative to it and hands the new descriptor and starting size to an OwnFile, whose write appends
 * through it. A failed open or openFile leaves its reason in m_error, while rename and remove
 * report only a bool.
 */
#include "platform/own_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {
int fdOf(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

std::string describe(const std::filesystem::path &path, int error)
{
    return path.string() + ": " + std::strerror(error);
}
} // namespace

bool OwnFile::write(const char *data, std::size_t size)
{
    // The system may take fewer bytes than asked: if 60 of 100 are taken, the next round offers
    // the remaining 40. Size 0 succeeds on an open file and fails on a closed one.
    while (isOpen() && size > 0) {
        const ssize_t written = ::write(fdOf(m_handle), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // Bytes taken by earlier rounds stay in the file and are already counted in m_size.
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
        m_size += written;
    }
    return isOpen();
}

void OwnFile::close()
{
    // The handle is cleared as it is closed, so a second close, or the destructor after one, does
    // nothing.
    if (isOpen())
        ::close(fdOf(std::exchange(m_handle, kNoHandle)));
    m_size = 0;
}

void OwnFolder::close()
{
    if (isOpen())
        ::close(fdOf(std::exchange(m_handle, kNoHandle)));
}

OpenOutcome OwnFolder::open(const std::filesystem::path &path)
{
    close();
    // Stored before anything can fail, so that openFile can name the folder in its "not open"
    // message.
    m_path = path;
    std::error_code ignored;
    // A failure here needs no report of its own: the open below then fails and gives the reason.
    std::filesystem::create_directories(path.parent_path(), ignored);
    ::mkdir(path.c_str(), 0777); // an existing entry is looked at below
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags);
    // Saved at once, because the lstat below may overwrite errno.
    int error = errno;
    OpenOutcome outcome = OpenOutcome::Opened;
    struct stat entry {};
    // lstat decides whether this is a link, since the open can report ENOTDIR for a link as well
    // as for a plain file.
    if (fd < 0 && ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        // Removing the link leaves whatever it names untouched.
        if (::unlink(path.c_str()) == 0 && ::mkdir(path.c_str(), 0777) == 0) {
            fd = ::open(path.c_str(), kFlags);
            outcome = OpenOutcome::ReplacedLink;
        }
        error = errno;
    }
    if (fd < 0) {
        m_error = describe(path, error);
        return OpenOutcome::Failed;
    }
    m_handle = fd;
    return outcome;
}

OpenOutcome OwnFolder::openFile(const std::filesystem::path &name, bool truncate, OwnFile &file)
{
    // Closed first, so that after any failure `file` is closed rather than still writing to its
    // previous target.
    file.close();
    if (!isOpen()) {
        m_error = m_path.string() + ": not open";
        return OpenOutcome::Failed;
    }
    // O_NONBLOCK: a FIFO planted at the name fails here instead of holding the client.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int folder = fdOf(m_handle);
    OpenOutcome outcome = OpenOutcome::Opened;
    int fd = ::openat(folder, name.c_str(), kFlags, 0666);
    if (fd < 0 && errno == ELOOP) { // a symbolic link, dangling or not
        outcome = OpenOutcome::ReplacedLink;
        // O_EXCL makes the second open fail if another entry has taken the name since the unlink.
        if (::unlinkat(folder, name.c_str(), 0) == 0)
            fd = ::openat(folder, name.c_str(), kFlags | O_EXCL, 0666);
    }
    // Zeroed, so that if fstat fails the S_ISREG test below refuses the file.
    struct stat opened {};
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink > 1) {
        // A hard link: the same file under another name, perhaps one the user cannot see.
        ::close(fd);
        // If the unlink fails, this leads to the error branch below instead of using a closed
        // descriptor.
        fd = -1;
        outcome = OpenOutcome::ReplacedLink;
        if (::unlinkat(folder, name.c_str(), 0) == 0)
            fd = ::openat(folder, name.c_str(), kFlags | O_EXCL, 0666);
        // The checks and the starting size below must describe the new file, not the one just
        // closed.
        if (fd >= 0)
            ::fstat(fd, &opened);
    }
    if (fd < 0) {
        m_error = describe(m_path / name, errno);
        return OpenOutcome::Failed;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_nlink > 1) {
        ::close(fd);
        m_error = (m_path / name).string() + ": not a plain file";
        return OpenOutcome::Failed;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    // Emptied only after the checks: O_TRUNC in the open flags would already have wiped a
    // hard-linked file.
    if (truncate && ::ftruncate(fd, 0) != 0) {
        m_error = describe(m_path / name, errno);
        ::close(fd);
        return OpenOutcome::Failed;
    }
    file.m_handle = fd;
    // A 500-byte file kept as it is starts at 500, and writing 20 bytes makes it 520.
    file.m_size = truncate ? 0 : static_cast<std::int64_t>(opened.st_size);
    return outcome;
}

bool OwnFolder::rename(const std::filesystem::path &from, const std::filesystem::path &to)
{
    return isOpen() && ::renameat(fdOf(m_handle), from.c_str(), fdOf(m_handle), to.c_str()) == 0;
}

bool OwnFolder::remove(const std::filesystem::path &name)
{
    return isOpen() && ::unlinkat(fdOf(m_handle), name.c_str(), 0) == 0;
}

} // namespace platform
