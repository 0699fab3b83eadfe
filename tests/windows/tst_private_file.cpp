// The service's private file under wine: config.json is created with its protected DACL in the
// call that creates it, replaces what had its name (a hard link without writing through it), and
// leaves nothing behind when it cannot be written.
#include "check.h"
#include "platform/private_file.h"

#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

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

fs::path freshRoot()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const fs::path root = fs::path(temp) / L"zavru-private-file";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directories(root);
    return root;
}

/// Only the file itself is in the folder: no temporary one is left.
bool aloneIn(const fs::path &root, std::size_t expected)
{
    std::size_t count = 0;
    for (const auto &entry : fs::directory_iterator(root)) {
        (void)entry;
        ++count;
    }
    return count == expected;
}

bool sidIs(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

/// The file's DACL: protected, full control for SYSTEM and the administrators, nobody else.
void checkDacl(const fs::path &path)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    CHECK(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd) == ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool isProtected = sd && GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED);
    if (check::underWine() && !isProtected) {
        // Wine shows a file's unix mode as its DACL and keeps none that it was given.
        std::printf("wine keeps no DACL given at CreateFile: only the calls are checked\n");
        LocalFree(sd);
        return;
    }
    CHECK(isProtected);
    int system = 0, admins = 0, others = 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        PSID sid = &allowed->SidStart;
        const bool full = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && full && sidIs(sid, WinLocalSystemSid))
            ++system;
        else if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && full && sidIs(sid, WinBuiltinAdministratorsSid))
            ++admins;
        else
            ++others;
    }
    CHECK(system == 1 && admins == 1 && others == 0);
    LocalFree(sd);
}
} // namespace

int main()
{
    const fs::path root = freshRoot();
    const fs::path config = root / L"config.json";
    std::string error;

    // A first write, then one over it.
    CHECK(platform::writePrivateFile(config, "{\"id\":\"first\"}", &error));
    CHECK(content(config) == "{\"id\":\"first\"}");
    checkDacl(config);
    CHECK(platform::writePrivateFile(config, "{\"id\":\"second\"}", &error));
    CHECK(content(config) == "{\"id\":\"second\"}");
    checkDacl(config);
    CHECK(aloneIn(root, 1));

    // A hard link at the name is replaced: the file it shares its data with keeps its bytes.
    const fs::path victim = root / L"victim.txt";
    put(victim, "precious\n");
    fs::remove(config);
    CHECK(CreateHardLinkW(config.c_str(), victim.c_str(), nullptr));
    CHECK(platform::writePrivateFile(config, "{}", &error));
    CHECK(content(victim) == "precious\n");
    CHECK(content(config) == "{}");
    CHECK(aloneIn(root, 2));

    // A folder at the name: nothing is written, the folder stays, no temporary file is left.
    fs::remove(config);
    fs::create_directory(config);
    error.clear();
    CHECK(!platform::writePrivateFile(config, "{}", &error));
    CHECK(!error.empty());
    CHECK(fs::is_directory(config) && fs::is_empty(config));
    CHECK(aloneIn(root, 2));

    // No folder at all.
    error.clear();
    CHECK(!platform::writePrivateFile(root / L"missing" / L"config.json", "{}", &error));
    CHECK(error.find("config.json") != std::string::npos);
    CHECK(!fs::exists(root / L"missing"));

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return check::finish();
}
