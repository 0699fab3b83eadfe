#pragma once
// Leak protection on the Windows Filtering Platform: a thin layer that turns the plan's rows
// into FWPM_FILTER0 structures and applies each change in one transaction of a dynamic session,
// so that the system removes every filter when the service's process ends, however it ends.
// Every call goes through a table of function pointers that defaults to the real Fwpm*
// functions (fwpuclnt is imported statically); the tests give it a recording table.
//
// What only a real Windows machine can show: that the system accepts every filter as built
// here; that the block cuts existing connections when armed; that the dynamic filters go when
// the service is killed; DHCP renewal and sleep while blocked; LAN printing and file sharing.
#include "service/leak_engine.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>
// clang-format on

#include <deque>
#include <string>
#include <vector>

namespace wfp {

/// The platform's functions that the engine calls.
struct FwpmApi {
    DWORD(WINAPI *engineOpen)(const wchar_t *, UINT32, SEC_WINNT_AUTH_IDENTITY_W *, const FWPM_SESSION0 *, HANDLE *);
    DWORD(WINAPI *engineClose)(HANDLE);
    DWORD(WINAPI *transactionBegin)(HANDLE, UINT32);
    DWORD(WINAPI *transactionCommit)(HANDLE);
    DWORD(WINAPI *transactionAbort)(HANDLE);
    DWORD(WINAPI *providerAdd)(HANDLE, const FWPM_PROVIDER0 *, PSECURITY_DESCRIPTOR);
    DWORD(WINAPI *providerDeleteByKey)(HANDLE, const GUID *);
    DWORD(WINAPI *subLayerAdd)(HANDLE, const FWPM_SUBLAYER0 *, PSECURITY_DESCRIPTOR);
    DWORD(WINAPI *subLayerDeleteByKey)(HANDLE, const GUID *);
    DWORD(WINAPI *filterAdd)(HANDLE, const FWPM_FILTER0 *, PSECURITY_DESCRIPTOR, UINT64 *);
    DWORD(WINAPI *filterDeleteById)(HANDLE, UINT64);
    DWORD(WINAPI *filterCreateEnumHandle)(HANDLE, const FWPM_FILTER_ENUM_TEMPLATE0 *, HANDLE *);
    DWORD(WINAPI *filterEnum)(HANDLE, HANDLE, UINT32, FWPM_FILTER0 ***, UINT32 *);
    DWORD(WINAPI *filterDestroyEnumHandle)(HANDLE, HANDLE);
    DWORD(WINAPI *getAppIdFromFileName)(const wchar_t *, FWP_BYTE_BLOB **);
    void(WINAPI *freeMemory)(void **);
};

/// The real functions of fwpuclnt.dll.
const FwpmApi &systemFwpmApi();

/// How long a transaction waits for another one to end before it fails: the service's event
/// loop must not hang on a lock some other program holds.
inline constexpr UINT32 kTransactionWaitMs = 10000;

/// One row as the platform takes it, with the storage its pointers point into.
class PlatformFilter {
public:
    /// `appId` is the core's app id when the row has an app condition (else unused).
    PlatformFilter(const leak::Filter &filter, FWP_BYTE_BLOB *appId);
    PlatformFilter(const PlatformFilter &) = delete;
    PlatformFilter &operator=(const PlatformFilter &) = delete;
    const FWPM_FILTER0 &get() const { return m_filter; }

private:
    FWPM_FILTER0 m_filter{};
    GUID m_provider;
    std::wstring m_name;
    std::wstring m_description;
    std::vector<FWPM_FILTER_CONDITION0> m_conditions;
    std::deque<UINT64> m_uint64;
    std::deque<FWP_BYTE_ARRAY16> m_bytes16;
    std::deque<FWP_V4_ADDR_AND_MASK> m_v4;
    std::deque<FWP_V6_ADDR_AND_MASK> m_v6;
};

/// The layer's key for a plan's layer.
const GUID &layerKey(leak::Layer layer);

/// The engine: opens its dynamic session on the first change, takes over our provider's keys
/// in that first transaction (removing whatever a previous run left under them), and applies
/// every later change as the diff from what it holds, in one transaction each. A failed call
/// aborts the transaction and leaves what was held before; a failed first transaction also
/// closes the session, so that the next change starts afresh.
class WfpEngine : public leak::LeakEngine {
public:
    explicit WfpEngine(const FwpmApi &api = systemFwpmApi());
    ~WfpEngine() override;
    WfpEngine(const WfpEngine &) = delete;
    WfpEngine &operator=(const WfpEngine &) = delete;

    std::string apply(const leak::Plan &plan) override;
    void close() override;
    const leak::Plan &held() const override { return m_held; }
    bool isOpen() const { return m_engine != nullptr; }
    /// The platform's ids of the held filters, in the order of held().
    const std::vector<UINT64> &heldIds() const { return m_ids; }

private:
    DWORD open();
    DWORD takeOverKeys();
    DWORD change(const leak::Diff &diff, bool first, std::vector<UINT64> &addedIds);
    void closeSession();

    FwpmApi m_api;
    HANDLE m_engine = nullptr;
    leak::Plan m_held;
    std::vector<UINT64> m_ids;
};

/// The system's text for an error code (Win32 or FWP_E_*), UTF-8, without a trailing line end.
std::string errorText(DWORD code);

/// UTF-8 to UTF-16.
std::wstring widen(const std::string &utf8);

} // namespace wfp
