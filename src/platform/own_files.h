#pragma once
// Qt-free: compiled into the client and, for Windows, into the console tests under wine.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

/// Files that the client creates in a folder of the user's: made, appended to, truncated and
/// renamed at their own names, never through a link. A symbolic link, a hard link or (on
/// Windows) a junction planted at one of these names would otherwise turn the write into a
/// write to any file its target names, with the client's rights.
namespace platform {

/// What opening found at the name.
enum class OpenOutcome {
    Opened,       ///< a real file or folder, or nothing (then it was made)
    ReplacedLink, ///< a link was there: it was removed and a real one made in its place
    Failed,       ///< something else is there, or the system refused (see error())
};

/// A file opened for writing at its end.
class OwnFile {
public:
    OwnFile() = default;
    ~OwnFile();
    OwnFile(OwnFile &&other) noexcept;
    OwnFile &operator=(OwnFile &&other) noexcept;
    OwnFile(const OwnFile &) = delete;
    OwnFile &operator=(const OwnFile &) = delete;

    bool isOpen() const { return m_handle != kNoHandle; }
    /// The size: what it held when opened, plus what was written since.
    std::int64_t size() const { return m_size; }
    /// Appends the bytes in one write to the system (no flush to the disk).
    bool write(const char *data, std::size_t size);
    void close();

private:
    friend class OwnFolder;
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t m_handle = kNoHandle;
    std::int64_t m_size = 0;
};

/// A folder held open by its own handle, so that the files in it are reached through that
/// handle (on Windows the folder cannot be moved or replaced while it is held).
class OwnFolder {
public:
    OwnFolder() = default;
    ~OwnFolder();
    OwnFolder(const OwnFolder &) = delete;
    OwnFolder &operator=(const OwnFolder &) = delete;

    /// Opens `path` as a real folder, making it and its parents when missing. A link at `path`
    /// itself (a symbolic link, dangling or not, or a junction) is removed and a real folder
    /// made in its place; anything else that is not a folder fails.
    OpenOutcome open(const std::filesystem::path &path);
    bool isOpen() const { return m_handle != kNoHandle; }
    void close();

    /// Opens the file `name` in this folder for appending, creating it; `truncate` empties it.
    /// A link at the name (symbolic, hard, or a junction) is removed and a new file made in
    /// its place; a folder or any other kind of file there fails.
    OpenOutcome openFile(const std::filesystem::path &name, bool truncate, OwnFile &file);
    /// Renames the entry `from` to `to`, replacing what is at `to`; links are moved as links.
    bool rename(const std::filesystem::path &from, const std::filesystem::path &to);
    /// Removes the entry `name`; a link is removed as a link.
    bool remove(const std::filesystem::path &name);

    /// Why the last step failed, with the path, for the log.
    const std::string &error() const { return m_error; }

private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t m_handle = kNoHandle;
    std::filesystem::path m_path;
    std::string m_error;
};

} // namespace platform
