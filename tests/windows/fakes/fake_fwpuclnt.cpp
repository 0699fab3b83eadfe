// A test-only stand-in for the filtering platform's client library (fwpuclnt.dll), for the tests
// of the whole client under wine, which has no filtering platform. Put beside the installed
// service, it is the library the loader finds first. Every call the service makes succeeds and
// appends one JSON line to $ZAVRU_FAKE_RECORD: {"role": "fwpm", "call": <the function>,
// "pid": ..., "time": <seconds since 1970>} with, for a filter, its name (which names the plan's
// row and layer) and, for the session, its flags. The installer never ships it.
//
// The structures are read at their Windows x64 offsets, so that this file needs none of the
// SDK's declarations of the functions it defines.
#include <windows.h>

#include <cstdint>
#include <string>

namespace {
std::wstring environment(const wchar_t *name)
{
    wchar_t buffer[1024];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

std::string utf8(const wchar_t *text)
{
    if (text == nullptr)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out + "\"";
}

void record(const char *call, const std::string &extra = {})
{
    const std::wstring path = environment(L"ZAVRU_FAKE_RECORD");
    if (path.empty())
        return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const double seconds = static_cast<double>(ticks - 116444736000000000ULL) / 1e7;
    char number[64];
    snprintf(number, sizeof number, "%.6f", seconds);
    const std::string line = std::string("{\"role\": \"fwpm\", \"call\": ") + quoted(call) +
                             ", \"pid\": " + std::to_string(GetCurrentProcessId()) + ", \"time\": " + number + extra +
                             "}\n";
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

/// FWPM_DISPLAY_DATA0's name, 16 bytes into a provider, sublayer, session or filter (after its GUID).
std::string nameOf(const void *object)
{
    if (object == nullptr)
        return {};
    const wchar_t *name = *reinterpret_cast<const wchar_t *const *>(static_cast<const char *>(object) + 16);
    return utf8(name);
}

HANDLE engineHandle()
{
    static int engine = 0;
    return &engine;
}
UINT64 nextFilterId = 1;
} // namespace

#define FAKE_EXPORT extern "C" __declspec(dllexport)

FAKE_EXPORT DWORD WINAPI FwpmEngineOpen0(const wchar_t *, UINT32, void *, const void *session, HANDLE *engine)
{
    // FWPM_SESSION0: sessionKey (16), displayData (16), flags (UINT32) at 32.
    const UINT32 flags = session ? *reinterpret_cast<const UINT32 *>(static_cast<const char *>(session) + 32) : 0;
    record("FwpmEngineOpen0", ", \"flags\": " + std::to_string(flags));
    *engine = engineHandle();
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmEngineClose0(HANDLE)
{
    record("FwpmEngineClose0");
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmTransactionBegin0(HANDLE, UINT32)
{
    record("FwpmTransactionBegin0");
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmTransactionCommit0(HANDLE)
{
    record("FwpmTransactionCommit0");
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmTransactionAbort0(HANDLE)
{
    record("FwpmTransactionAbort0");
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmProviderAdd0(HANDLE, const void *provider, void *)
{
    record("FwpmProviderAdd0", ", \"name\": " + quoted(nameOf(provider)));
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmProviderDeleteByKey0(HANDLE, const GUID *)
{
    record("FwpmProviderDeleteByKey0");
    return 0x80320005; // FWP_E_PROVIDER_NOT_FOUND: nothing was left
}

FAKE_EXPORT DWORD WINAPI FwpmSubLayerAdd0(HANDLE, const void *sublayer, void *)
{
    record("FwpmSubLayerAdd0", ", \"name\": " + quoted(nameOf(sublayer)));
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmSubLayerDeleteByKey0(HANDLE, const GUID *)
{
    record("FwpmSubLayerDeleteByKey0");
    return 0x80320007; // FWP_E_SUBLAYER_NOT_FOUND
}

FAKE_EXPORT DWORD WINAPI FwpmFilterAdd0(HANDLE, const void *filter, void *, UINT64 *id)
{
    record("FwpmFilterAdd0", ", \"name\": " + quoted(nameOf(filter)));
    if (id != nullptr)
        *id = nextFilterId++;
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmFilterDeleteById0(HANDLE, UINT64 id)
{
    record("FwpmFilterDeleteById0", ", \"id\": " + std::to_string(id));
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmFilterCreateEnumHandle0(HANDLE, const void *, HANDLE *handle)
{
    record("FwpmFilterCreateEnumHandle0");
    *handle = engineHandle();
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmFilterEnum0(HANDLE, HANDLE, UINT32, void ***entries, UINT32 *count)
{
    record("FwpmFilterEnum0");
    *entries = nullptr;
    *count = 0;
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmFilterDestroyEnumHandle0(HANDLE, HANDLE)
{
    record("FwpmFilterDestroyEnumHandle0");
    return ERROR_SUCCESS;
}

FAKE_EXPORT DWORD WINAPI FwpmGetAppIdFromFileName0(const wchar_t *path, void **blob)
{
    // FWP_BYTE_BLOB {UINT32 size; UINT8 *data;} and its data in one block, freed by FwpmFreeMemory0.
    record("FwpmGetAppIdFromFileName0", ", \"path\": " + quoted(utf8(path)));
    const std::string id = utf8(path);
    struct Blob {
        UINT32 size;
        UINT8 *data;
    };
    auto *block = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, sizeof(Blob) + id.size() + 1));
    if (block == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto *result = reinterpret_cast<Blob *>(block);
    result->size = static_cast<UINT32>(id.size() + 1);
    result->data = reinterpret_cast<UINT8 *>(block + sizeof(Blob));
    memcpy(result->data, id.c_str(), id.size() + 1);
    *blob = result;
    return ERROR_SUCCESS;
}

FAKE_EXPORT void WINAPI FwpmFreeMemory0(void **memory)
{
    if (memory != nullptr && *memory != nullptr) {
        HeapFree(GetProcessHeap(), 0, *memory);
        *memory = nullptr;
    }
}
