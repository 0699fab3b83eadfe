/*
 * Keeps a folder and the files in it from being swapped for links that would send writes
 * elsewhere. OwnFolder::open holds the folder by a handle, replacing a link found in its place,
 * and must succeed before openFile, rename or remove do anything. openFile clears a link from the
 * file's name, opens the name as itself, checks the handle it got and hands it to an OwnFile,
 * which appends and keeps a running size. Failures of the two opens leave their text in m_error.
 */
#include "platform/own_files.h"

#include <windows.h>

#include <utility>

namespace platform {
namespace {
HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle); // NOLINT(performance-no-int-to-ptr)
}

std::intptr_t valueOf(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

std::string utf8(const std::wstring &text)
{
    // The first call only measures. The length is passed explicitly, so no terminator is counted,
    // and empty text or a failed conversion gives 0 and an empty result.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                            nullptr);
    return result;
}

std::string describe(const std::filesystem::path &path, DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(error);
    LocalFree(text);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return utf8(path.wstring() + L": " + message);
}

/// What stands at the name, seen as itself: a link is not followed.
struct Entry {
    bool exists = false;
    bool link = false;   ///< a reparse point (symbolic link, junction) or a file with more names
    bool folder = false; ///< a real folder
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The first flag opens a link rather than its target; the second is what lets CreateFileW open a
// folder at all.
constexpr DWORD kAsItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

Entry look(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return {true, true, false}; // unknown: treated as a link, so nothing is written through it
    const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A junction has both attributes and counts as a link, not a folder. A plain file with 2 names
    // counts as a link too, since a write through one name changes the other; the number of names
    // is ignored for folders.
    return {true, reparse || (!folder && info.nNumberOfLinks > 1), folder && !reparse};
}

/// Removes the link at `path` itself (never what it names); true when one was there and went.
bool removeLink(const std::filesystem::path &path, bool &wasLink, bool &wasFolder)
{
    wasLink = false;
    wasFolder = false;
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                OPEN_EXISTING, kAsItself, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const Entry entry = look(handle);
    wasLink = entry.link;
    wasFolder = entry.folder;
    bool removed = false;
    if (entry.link) {
        // Only marks the entry; it goes when the handle is closed below. For a file with several
        // names, this name goes and the others stay.
        FILE_DISPOSITION_INFO disposition{TRUE};
        removed = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    }
    CloseHandle(handle);
    return removed;
}
} // namespace

bool OwnFile::write(const char *data, std::size_t size)
{
    if (!isOpen())
        return false;
    HANDLE handle = handleOf(m_handle);
    LARGE_INTEGER zero{};
    // Each call moves to the end first, so data is appended wherever the pointer stood.
    if (!SetFilePointerEx(handle, zero, nullptr, FILE_END))
        return false;
    while (size > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count: 5 GiB is offered as 4294967295 bytes and then
        // 1073741825. A failure part way leaves the earlier chunks in the file and counted in
        // m_size.
        const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
        m_size += written;
    }
    return true;
}

void OwnFile::close()
{
    if (isOpen())
        CloseHandle(handleOf(std::exchange(m_handle, kNoHandle)));
    m_size = 0;
}

void OwnFolder::close()
{
    if (isOpen())
        CloseHandle(handleOf(std::exchange(m_handle, kNoHandle)));
}

OpenOutcome OwnFolder::open(const std::filesystem::path &path)
{
    close();
    m_path = path;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    CreateDirectoryW(path.c_str(), nullptr); // an existing entry is looked at below
    OpenOutcome outcome = OpenOutcome::Opened;
    // The first pass may find a link, remove it and create a real folder; the second must then
    // find that folder. An ordinary file at the path is not removed and ends the loop at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Held without FILE_SHARE_DELETE: while it is open, the folder can be neither renamed
        // nor replaced by a link.
        HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kAsItself, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            m_error = describe(path, GetLastError());
            return OpenOutcome::Failed;
        }
        const Entry entry = look(handle);
        if (entry.folder) {
            m_handle = valueOf(handle);
            return outcome;
        }
        CloseHandle(handle);
        bool wasLink = false;
        bool wasFolder = false;
        if (attempt > 0 || !removeLink(path, wasLink, wasFolder) || !CreateDirectoryW(path.c_str(), nullptr))
            break;
        outcome = OpenOutcome::ReplacedLink;
    }
    m_error = describe(path, GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_DIRECTORY);
    return OpenOutcome::Failed;
}

OpenOutcome OwnFolder::openFile(const std::filesystem::path &name, bool truncate, OwnFile &file)
{
    file.close();
    const std::filesystem::path path = m_path / name;
    if (!isOpen()) {
        m_error = describe(path, ERROR_INVALID_HANDLE);
        return OpenOutcome::Failed;
    }
    bool wasLink = false;
    bool wasFolder = false;
    // False also when nothing stands at the name, so the flags tell a link that could not be
    // removed or a real folder, both refused, from a free name or a plain file, which go on.
    const bool replaced = removeLink(path, wasLink, wasFolder);
    if ((wasLink && !replaced) || wasFolder) {
        m_error = describe(path, wasFolder ? ERROR_DIRECTORY : GetLastError());
        return OpenOutcome::Failed;
    }
    // Opened as itself: a link that appears at the name in the meantime is held as a link,
    // found below and written to never.
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                kShareAll, nullptr, replaced ? CREATE_NEW : OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_error = describe(path, GetLastError());
        return OpenOutcome::Failed;
    }
    const Entry entry = look(handle);
    LARGE_INTEGER size{};
    // The order matters: truncation comes last, after the link check, so a linked file's content
    // is not cut. The pointer is still at 0 after opening, so SetEndOfFile empties the file.
    if (entry.link || entry.folder || !GetFileSizeEx(handle, &size) || (truncate && !SetEndOfFile(handle))) {
        m_error = describe(path, entry.link || entry.folder ? ERROR_CANT_ACCESS_FILE : GetLastError());
        CloseHandle(handle);
        return OpenOutcome::Failed;
    }
    file.m_handle = valueOf(handle);
    file.m_size = truncate ? 0 : size.QuadPart;
    return replaced ? OpenOutcome::ReplacedLink : OpenOutcome::Opened;
}

bool OwnFolder::rename(const std::filesystem::path &from, const std::filesystem::path &to)
{
    // MoveFileEx moves a link itself, and replaces a link at `to` rather than its target.
    return isOpen() && MoveFileExW((m_path / from).c_str(), (m_path / to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool OwnFolder::remove(const std::filesystem::path &name)
{
    if (!isOpen())
        return false;
    // Opened as itself, so a link at the name is removed and its target stays; a folder goes only
    // when empty.
    HANDLE handle = CreateFileW((m_path / name).c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                nullptr, OPEN_EXISTING, kAsItself, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool removed = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(handle);
    return removed;
}

} // namespace platform
