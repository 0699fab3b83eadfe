// Files made, appended to, truncated and renamed at their own names (own_files_win32.cpp), run
// under wine: a plain folder and file, a hard link, a symbolic link and a junction at their
// names. What wine cannot make is printed and left to a Windows machine.
#include "check.h"
#include "platform/own_files.h"
#include "platform/windows/user_sid_win32.h"

#include <windows.h>

#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using platform::OpenOutcome;

namespace {
std::string content(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string("<missing>");
}

void put(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool append(platform::OwnFile &file, const std::string &text)
{
    return file.write(text.data(), text.size());
}

bool isLink(const fs::path &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

/// A junction at `at` to the folder `to`, as mklink /J makes it.
bool makeJunction(const fs::path &at, const fs::path &to)
{
    if (!CreateDirectoryW(at.c_str(), nullptr))
        return false;
    HANDLE handle = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring target = L"\\??\\" + to.wstring();
    const auto bytes = static_cast<USHORT>(target.size() * sizeof(wchar_t));
    // The mount point layout of REPARSE_DATA_BUFFER: tag, length, reserved, then four offsets
    // and lengths, then the substitute name and an empty print name, each ended by a zero.
    std::string buffer(8 + 8 + bytes + 2 * sizeof(wchar_t), '\0');
    auto put16 = [&buffer](std::size_t at16, USHORT value) { std::memcpy(buffer.data() + at16, &value, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    put16(4, static_cast<USHORT>(buffer.size() - 8));
    put16(8, 0);
    put16(10, bytes);
    put16(12, static_cast<USHORT>(bytes + sizeof(wchar_t)));
    put16(14, 0);
    std::memcpy(buffer.data() + 16, target.data(), bytes);
    DWORD returned = 0;
    const bool ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    if (!ok)
        RemoveDirectoryW(at.c_str());
    return ok;
}

/// Opens "logs" in `root` and appends "record" to "client.log" in it; returns the outcome of
/// the step that found something, and checks that the victim and "elsewhere" stayed as they were.
void checkReplaced(const fs::path &root, const char *what, bool folderLink)
{
    platform::OwnFolder folder;
    const OpenOutcome opened = folder.open(root / L"logs");
    CHECK(opened == (folderLink ? OpenOutcome::ReplacedLink : OpenOutcome::Opened));
    platform::OwnFile file;
    const OpenOutcome made = folder.openFile(L"client.log", false, file);
    CHECK(made == (folderLink ? OpenOutcome::Opened : OpenOutcome::ReplacedLink));
    CHECK(append(file, "record\n"));
    file.close();
    CHECK(content(root / L"victim") == "precious\n");
    CHECK(fs::is_empty(root / L"elsewhere"));
    CHECK(!isLink(root / L"logs") && !isLink(root / L"logs" / L"client.log"));
    CHECK(content(root / L"logs" / L"client.log") == "record\n");
    std::printf("checked: %s\n", what);
}

fs::path freshRoot(const wchar_t *name)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const fs::path root = fs::path(temp) / name;
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directories(root / L"logs");
    fs::create_directories(root / L"elsewhere");
    put(root / L"victim", "precious\n");
    return root;
}
} // namespace

int main()
{
    // A plain folder, made with its parents; append, reopen, truncate, rename and remove.
    {
        const fs::path root = freshRoot(L"zavru-own-plain");
        platform::OwnFolder folder;
        CHECK(folder.open(root / L"deeper" / L"logs") == OpenOutcome::Opened);
        platform::OwnFile file;
        CHECK(folder.openFile(L"a.log", false, file) == OpenOutcome::Opened);
        CHECK(append(file, "one\n") && file.size() == 4);
        file.close();
        CHECK(folder.openFile(L"a.log", false, file) == OpenOutcome::Opened && file.size() == 4);
        CHECK(append(file, "two\n") && file.size() == 8);
        file.close();
        CHECK(content(root / L"deeper" / L"logs" / L"a.log") == "one\ntwo\n");
        CHECK(folder.rename(L"a.log", L"b.log"));
        CHECK(folder.openFile(L"b.log", true, file) == OpenOutcome::Opened && file.size() == 0);
        CHECK(append(file, "three\n"));
        file.close();
        CHECK(content(root / L"deeper" / L"logs" / L"b.log") == "three\n");
        CHECK(folder.remove(L"b.log") && !fs::exists(root / L"deeper" / L"logs" / L"b.log"));
        // A folder where the file should be, and a file where the folder should be, fail.
        fs::create_directories(root / L"deeper" / L"logs" / L"dir.log");
        CHECK(folder.openFile(L"dir.log", false, file) == OpenOutcome::Failed && !folder.error().empty());
        put(root / L"plain", "x");
        platform::OwnFolder notAFolder;
        CHECK(notAFolder.open(root / L"plain") == OpenOutcome::Failed);
    }
    // A hard link at the file's name: the victim keeps its content.
    {
        const fs::path root = freshRoot(L"zavru-own-hard");
        if (CreateHardLinkW((root / L"logs" / L"client.log").c_str(), (root / L"victim").c_str(), nullptr))
            checkReplaced(root, "a hard link at the file", false);
        else
            std::printf("wine refused a hard link (error %lu): not checked\n", GetLastError());
    }
    // A symbolic link at the file's name, to the victim and dangling.
    for (const wchar_t *target : {L"victim", L"missing"}) {
        const fs::path root = freshRoot(L"zavru-own-symlink");
        const fs::path link = root / L"logs" / L"client.log";
        const bool made = CreateSymbolicLinkW(link.c_str(), (root / target).c_str(), 0);
        const DWORD error = GetLastError();
        if (made && isLink(link))
            checkReplaced(root, "a symbolic link at the file", false);
        else
            std::printf("wine made no symbolic link (%s, error %lu, %s): not checked\n", made ? "success" : "failure",
                        error, fs::exists(link) ? "something is there" : "nothing is there");
        CHECK(!fs::exists(root / L"missing"));
    }
    // A junction where the folder should be.
    {
        const fs::path root = freshRoot(L"zavru-own-junction");
        fs::remove(root / L"logs");
        if (makeJunction(root / L"logs", root / L"elsewhere"))
            checkReplaced(root, "a junction at the folder", true);
        else
            std::printf("wine refused a junction (error %lu): not checked\n", GetLastError());
    }
    // The user's SID, which names the single instance's pipe.
    const std::wstring sid = win32::currentUserSid();
    CHECK(sid.rfind(L"S-1-5-", 0) == 0);
    return check::finish();
}
