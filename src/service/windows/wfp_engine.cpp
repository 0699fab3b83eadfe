/*
 * Turns a leak-protection plan into Windows Filtering Platform objects and keeps the system in
 * step with the last plan applied. Control enters through apply(), which diffs the new plan
 * against the held one, opens the session if none is open, and runs change() between a
 * transaction's begin and commit. On the first change takeOverKeys() must run before filters are
 * added, since it creates the provider and sublayer they refer to. The held plan and the id list
 * are parallel and are replaced only after a commit, so a failed change leaves them describing
 * what the platform still has. Errors come back as text, and an empty string means success.
 */
#include "service/windows/wfp_engine.h"

#include "service/windows/wfp_ids.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <type_traits>
#include <variant>

namespace wfp {
namespace {

constexpr wchar_t kName[] = L"Zavru VPN";
constexpr wchar_t kDescription[] = L"Zavru VPN leak protection";
// An enumeration call that returns fewer entries than this ends the loop in takeOverKeys().
constexpr UINT32 kEnumBatch = 64;
constexpr UINT32 kAllActions = 0xFFFFFFFF;
constexpr DWORD kProviderNotFound = 0x80320005; // FWP_E_PROVIDER_NOT_FOUND
constexpr DWORD kSublayerNotFound = 0x80320007; // FWP_E_SUBLAYER_NOT_FOUND
// takeOverKeys() searches just these layers for leftovers. A layer that plans start to use must be
// added here too, or a filter left there would keep the old sublayer in use and its deletion would
// fail.
constexpr std::array<leak::Layer, 4> kLayers{leak::Layer::ConnectV4, leak::Layer::AcceptV4, leak::Layer::ConnectV6,
                                             leak::Layer::AcceptV6};

const GUID &fieldKey(leak::Field field)
{
    switch (field) {
    case leak::Field::AppId:
        return kConditionAleAppId;
    case leak::Field::Protocol:
        return kConditionIpProtocol;
    case leak::Field::LocalAddress:
        return kConditionIpLocalAddress;
    case leak::Field::RemoteAddress:
        return kConditionIpRemoteAddress;
    case leak::Field::LocalPort:
        return kConditionIpLocalPort;
    case leak::Field::RemotePort:
        return kConditionIpRemotePort;
    case leak::Field::IcmpType:
        return kConditionIcmpType;
    case leak::Field::IcmpCode:
        return kConditionIcmpCode;
    case leak::Field::LocalInterface:
        return kConditionIpLocalInterface;
    case leak::Field::Flags:
        return kConditionFlags;
    }
    // Reached only by a value that has no case above; leaving out a default lets the compiler warn
    // about an enumerator that was forgotten.
    return kConditionFlags;
}

// Builds the host-order mask for a prefix length from 0 to 32: 24 gives 0xFFFFFF00. Zero needs its
// own branch because shifting a 32-bit value by 32 is undefined in C++.
UINT32 maskV4(std::uint8_t length)
{
    return length == 0 ? 0 : ~UINT32{0} << (32 - length);
}

} // namespace

const FwpmApi &systemFwpmApi()
{
    // The entries are matched to the struct's members by position. Close, commit and abort share
    // one signature, so swapping them would still compile and call the wrong function.
    static const FwpmApi api{
        FwpmEngineOpen0,           FwpmEngineClose0,
        FwpmTransactionBegin0,     FwpmTransactionCommit0,
        FwpmTransactionAbort0,     FwpmProviderAdd0,
        FwpmProviderDeleteByKey0,  FwpmSubLayerAdd0,
        FwpmSubLayerDeleteByKey0,  FwpmFilterAdd0,
        FwpmFilterDeleteById0,     FwpmFilterCreateEnumHandle0,
        FwpmFilterEnum0,           FwpmFilterDestroyEnumHandle0,
        FwpmGetAppIdFromFileName0, FwpmFreeMemory0,
    };
    return api;
}

const GUID &layerKey(leak::Layer layer)
{
    switch (layer) {
    case leak::Layer::ConnectV4:
        return kLayerAleAuthConnectV4;
    case leak::Layer::AcceptV4:
        return kLayerAleAuthRecvAcceptV4;
    case leak::Layer::ConnectV6:
        return kLayerAleAuthConnectV6;
    case leak::Layer::AcceptV6:
        return kLayerAleAuthRecvAcceptV6;
    }
    return kLayerAleAuthConnectV4;
}

// Translates one plan row. The finished structure points into this object's own strings, vector
// and deques, so the object must outlive the filterAdd call that reads it. The app id blob is
// borrowed: the caller keeps it alive until then and frees it.
PlatformFilter::PlatformFilter(const leak::Filter &filter, FWP_BYTE_BLOB *appId) : m_provider(kProviderKey)
{
    const auto rowName = leak::rowName(filter.row);
    const auto layerName = leak::layerName(filter.layer);
    m_name = std::wstring(kName) + L": " + widen(std::string(rowName)) + L" (" + widen(std::string(layerName)) + L")";
    m_description = kDescription;

    m_conditions.reserve(filter.conditions.size());
    for (const leak::Condition &c : filter.conditions) {
        FWPM_FILTER_CONDITION0 condition{};
        condition.fieldKey = fieldKey(c.field);
        condition.matchType = c.match == leak::Match::FlagsAllSet ? FWP_MATCH_FLAGS_ALL_SET : FWP_MATCH_EQUAL;
        FWP_CONDITION_VALUE0 &value = condition.conditionValue;
        // Values of up to 32 bits sit in the union itself, while larger ones are passed by
        // pointer. Those are stored in deques because emplace_back on a deque leaves references to
        // earlier elements valid; a vector could reallocate and leave earlier conditions dangling.
        std::visit(
            [&](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::uint8_t>) {
                    value.type = FWP_UINT8;
                    value.uint8 = v;
                } else if constexpr (std::is_same_v<T, std::uint16_t>) {
                    value.type = FWP_UINT16;
                    value.uint16 = v;
                } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                    value.type = FWP_UINT32; // an IPv4 address in host order, or flags
                    value.uint32 = v;
                } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                    value.type = FWP_UINT64;
                    value.uint64 = &m_uint64.emplace_back(v);
                } else if constexpr (std::is_same_v<T, leak::Ipv4Prefix>) {
                    value.type = FWP_V4_ADDR_MASK;
                    value.v4AddrMask = &m_v4.emplace_back(FWP_V4_ADDR_AND_MASK{v.address, maskV4(v.length)});
                } else if constexpr (std::is_same_v<T, leak::Ipv6Address>) {
                    // The bytes are copied in the order they are stored, without the host-order
                    // conversion that IPv4 values have; the source must not exceed 16 bytes.
                    FWP_BYTE_ARRAY16 bytes{};
                    std::copy(v.begin(), v.end(), bytes.byteArray16);
                    value.type = FWP_BYTE_ARRAY16_TYPE;
                    value.byteArray16 = &m_bytes16.emplace_back(bytes);
                } else if constexpr (std::is_same_v<T, leak::Ipv6Prefix>) {
                    FWP_V6_ADDR_AND_MASK mask{};
                    std::copy(v.address.begin(), v.address.end(), mask.addr);
                    mask.prefixLength = v.length;
                    value.type = FWP_V6_ADDR_MASK;
                    value.v6AddrMask = &m_v6.emplace_back(mask);
                } else {
                    // Makes the build fail if the variant gains an alternative that has no branch
                    // here, instead of treating it as an app path.
                    static_assert(std::is_same_v<T, leak::AppPath>);
                    value.type = FWP_BYTE_BLOB_TYPE;
                    value.byteBlob = appId;
                }
            },
            c.value);
        m_conditions.push_back(condition);
    }

    m_filter.displayData.name = m_name.data();
    m_filter.displayData.description = m_description.data();
    // Clearing the action right stops filters in lower-weighted sublayers from overriding this
    // row's decision.
    m_filter.flags = filter.hard ? kFilterFlagClearActionRight : kFilterFlagNone;
    m_filter.providerKey = &m_provider;
    m_filter.layerKey = layerKey(filter.layer);
    m_filter.subLayerKey = kSublayerKey;
    // An 8-bit weight names a range from 0 to 15, within which the platform works out the exact
    // weight itself.
    m_filter.weight.type = FWP_UINT8;
    m_filter.weight.uint8 = filter.weight;
    m_filter.numFilterConditions = static_cast<UINT32>(m_conditions.size());
    // Taken after the loop, when the vector no longer grows. A row without conditions passes null
    // and a count of 0, and so matches all traffic at its layer.
    m_filter.filterCondition = m_conditions.empty() ? nullptr : m_conditions.data();
    m_filter.action.type = filter.action == leak::Action::Permit ? kActionPermit : kActionBlock;
}

WfpEngine::WfpEngine(const FwpmApi &api) : m_api(api) {}

WfpEngine::~WfpEngine()
{
    // A virtual call in a destructor resolves to this class's own close(), so the session ends
    // here even if the owner never closed it.
    close();
}

// Stores the handle only on success. After a failure m_engine stays null, so the next apply()
// again counts as the first and retries.
DWORD WfpEngine::open()
{
    FWPM_SESSION0 session{};
    // The platform's structures declare these texts as non-const pointers, hence the casts.
    session.displayData.name = const_cast<wchar_t *>(kName);
    session.displayData.description = const_cast<wchar_t *>(kDescription);
    session.flags = kSessionFlagDynamic;
    session.txnWaitTimeoutInMSec = kTransactionWaitMs;
    HANDLE engine = nullptr;
    const DWORD error = m_api.engineOpen(nullptr, kRpcAuthnWinNt, nullptr, &session, &engine);
    if (error == ERROR_SUCCESS)
        m_engine = engine;
    return error;
}

DWORD WfpEngine::takeOverKeys()
{
    // Whatever a previous run left under our keys goes first: filters, then the sublayer and
    // the provider they stand in. Objects of a dynamic session never outlive it, so on a sound
    // system there is nothing to find.
    GUID provider = kProviderKey;
    // Ids are gathered first and deleted after the enumerations end, so no deletion happens while
    // a listing is open.
    std::vector<UINT64> leftovers;
    for (const leak::Layer layer : kLayers) {
        FWPM_FILTER_ENUM_TEMPLATE0 pattern{};
        pattern.providerKey = &provider;
        pattern.layerKey = layerKey(layer);
        pattern.enumType = FWP_FILTER_ENUM_OVERLAPPING;
        pattern.actionMask = kAllActions;
        HANDLE enumHandle = nullptr;
        if (const DWORD error = m_api.filterCreateEnumHandle(m_engine, &pattern, &enumHandle))
            return error;
        DWORD error = ERROR_SUCCESS;
        // Reads batches until a short one: 130 leftovers arrive as 64, 64 and 2, while exactly 64
        // need a second call that returns none.
        for (;;) {
            FWPM_FILTER0 **entries = nullptr;
            UINT32 count = 0;
            error = m_api.filterEnum(m_engine, enumHandle, kEnumBatch, &entries, &count);
            if (error != ERROR_SUCCESS)
                break;
            for (UINT32 i = 0; i < count; ++i)
                leftovers.push_back(entries[i]->filterId);
            // Releases the array together with the filters it points to, which is why the ids are
            // copied out before this.
            if (entries)
                m_api.freeMemory(reinterpret_cast<void **>(&entries));
            if (count < kEnumBatch)
                break;
        }
        // Runs before the error is checked, so a failed enumeration does not leak its handle.
        m_api.filterDestroyEnumHandle(m_engine, enumHandle);
        if (error != ERROR_SUCCESS)
            return error;
    }
    for (const UINT64 id : leftovers)
        if (const DWORD error = m_api.filterDeleteById(m_engine, id))
            return error;
    // Not finding the sublayer or the provider is the usual outcome and counts as success. Any
    // other error ends the takeover, and apply() aborts the transaction.
    if (const DWORD error = m_api.subLayerDeleteByKey(m_engine, &kSublayerKey);
        error != ERROR_SUCCESS && error != kSublayerNotFound)
        return error;
    if (const DWORD error = m_api.providerDeleteByKey(m_engine, &kProviderKey);
        error != ERROR_SUCCESS && error != kProviderNotFound)
        return error;

    FWPM_PROVIDER0 ours{};
    ours.providerKey = kProviderKey;
    ours.displayData.name = const_cast<wchar_t *>(kName);
    ours.displayData.description = const_cast<wchar_t *>(kDescription);
    if (const DWORD error = m_api.providerAdd(m_engine, &ours, nullptr))
        return error;
    // mingw's FWPM_SUBLAYER0 declares flags as UINT16 where Windows has UINT32; the padding
    // after it is zeroed here, so the platform reads 0 either way.
    FWPM_SUBLAYER0 sublayer{};
    sublayer.subLayerKey = kSublayerKey;
    sublayer.displayData.name = const_cast<wchar_t *>(kName);
    sublayer.displayData.description = const_cast<wchar_t *>(kDescription);
    sublayer.providerKey = &provider;
    sublayer.weight = leak::kSublayerWeight;
    return m_api.subLayerAdd(m_engine, &sublayer, nullptr);
}

// Makes all edits of one change inside the transaction that apply() has opened. It returns at the
// first error without undoing anything, because the abort in apply() does that. The new ids are
// appended in the order of diff.added, which apply() relies on to pair them with their rows.
DWORD WfpEngine::change(const leak::Diff &diff, bool first, std::vector<UINT64> &addedIds)
{
    if (first)
        if (const DWORD error = takeOverKeys())
            return error;
    for (const leak::Filter &f : diff.removed) {
        // The position in the held plan is also the index of the platform's id. A removed row must
        // therefore be present in m_held, which holds as long as the diff was computed from it.
        const auto at = std::find(m_held.filters.begin(), m_held.filters.end(), f);
        if (const DWORD error =
                m_api.filterDeleteById(m_engine, m_ids[static_cast<std::size_t>(at - m_held.filters.begin())]))
            return error;
    }
    // The core's app id, looked up once for the rows that name it and freed after them.
    FWP_BYTE_BLOB *appId = nullptr;
    std::string appPath;
    for (const leak::Filter &f : diff.added)
        for (const leak::Condition &c : f.conditions)
            if (const auto *app = std::get_if<leak::AppPath>(&c.value))
                appPath = app->utf8;
    // One lookup serves all added rows, so a change may name only one app path. Without any, the
    // blob stays null and no row reads it.
    if (!appPath.empty())
        if (const DWORD error = m_api.getAppIdFromFileName(widen(appPath).c_str(), &appId))
            return error;
    DWORD error = ERROR_SUCCESS;
    for (const leak::Filter &f : diff.added) {
        const PlatformFilter platform(f, appId);
        UINT64 id = 0;
        error = m_api.filterAdd(m_engine, &platform.get(), nullptr, &id);
        // Leaves the loop instead of returning, so that the app id blob is still freed below.
        if (error != ERROR_SUCCESS)
            break;
        addedIds.push_back(id);
    }
    if (appId)
        m_api.freeMemory(reinterpret_cast<void **>(&appId));
    return error;
}

// Brings the platform to the given plan, or leaves both it and the held state as they were. An
// unchanged plan returns before any platform call, so an empty plan does not open a session when
// nothing is held.
std::string WfpEngine::apply(const leak::Plan &plan)
{
    const leak::Diff d = leak::diff(m_held, plan);
    if (d.empty())
        return {};
    const bool first = m_engine == nullptr;
    if (first)
        if (const DWORD error = open())
            return errorText(error);
    DWORD error = m_api.transactionBegin(m_engine, 0);
    if (error != ERROR_SUCCESS) {
        // Without this, m_engine would stay set and the next apply() would skip takeOverKeys(),
        // leaving its filters without their provider and sublayer.
        if (first)
            closeSession();
        return errorText(error);
    }
    std::vector<UINT64> addedIds;
    error = change(d, first, addedIds);
    if (error == ERROR_SUCCESS)
        error = m_api.transactionCommit(m_engine);
    if (error != ERROR_SUCCESS) {
        m_api.transactionAbort(m_engine);
        if (first)
            closeSession();
        return errorText(error);
    }
    // Rebuilds both lists in step: kept rows retain their order and ids, and new rows follow.
    // Holding A, B, C with ids 1, 2, 3, removing B and adding D as 4 gives A, C, D with 1, 3, 4.
    leak::Plan held;
    std::vector<UINT64> ids;
    for (std::size_t i = 0; i < m_held.filters.size(); ++i) {
        if (std::find(d.removed.begin(), d.removed.end(), m_held.filters[i]) != d.removed.end())
            continue;
        held.filters.push_back(m_held.filters[i]);
        ids.push_back(m_ids[i]);
    }
    held.filters.insert(held.filters.end(), d.added.begin(), d.added.end());
    ids.insert(ids.end(), addedIds.begin(), addedIds.end());
    m_held = std::move(held);
    m_ids = std::move(ids);
    return {};
}

// Forgets the held rows along with the handle, so the next apply() diffs against an empty plan and
// adds its rows again in a new session. Calling it with no session open does no harm.
void WfpEngine::closeSession()
{
    if (m_engine)
        m_api.engineClose(m_engine);
    m_engine = nullptr;
    m_held = {};
    m_ids.clear();
}

void WfpEngine::close()
{
    // Closing a dynamic session removes every object added in it.
    closeSession();
}

std::wstring widen(const std::string &utf8)
{
    // The conversion function treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    // The first call only measures. Because the length is passed explicitly, no terminator is
    // counted: the two UTF-8 bytes of "é" give a size of 1.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string errorText(DWORD code)
{
    wchar_t *text = nullptr;
    // Ignoring inserts matters because no arguments are passed; a message with a placeholder such
    // as %1 would otherwise try to read one.
    constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageW(kFlags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0,
                                  reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (length == 0) {
        // The platform's own codes (FWP_E_*) live in its library's message table.
        if (const HMODULE fwp = GetModuleHandleW(L"fwpuclnt.dll"))
            length = FormatMessageW(kFlags | FORMAT_MESSAGE_FROM_HMODULE, fwp, code, 0,
                                    reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    }
    std::string result;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        result.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
        // System messages usually end in a line break, so "Access is denied.\r\n" becomes "Access
        // is denied."
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
            result.pop_back();
    }
    // FormatMessageW allocated this buffer itself, and such a buffer is released with LocalFree.
    if (text)
        LocalFree(text);
    // The result must not be empty, since apply() reports success with an empty string. Code 5
    // without a message becomes "error 0x00000005", 16 characters that fit the buffer with room to
    // spare.
    if (result.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "error 0x%08lX", static_cast<unsigned long>(code));
        result = fallback;
    }
    return result;
}

} // namespace wfp
