// Leak protection's Windows layer on a recording function table: the dynamic session, one
// transaction per change, every field of every FWPM_FILTER0 against the plan, a failure at each
// call aborting with nothing half applied, the structures' Windows x64 layout, our GUIDs against
// a second public source; and the adapter pieces (LUID, resolvers, LAN prefixes, address
// changes) on their own seams. What only a real Windows machine shows is listed in
// src/service/windows/wfp_engine.h and net_adapters.h.
#include <winsock2.h> // before check.h's windows.h

#include "check.h"
#include "service/leak_plan.h"
#include "service/windows/net_adapters.h"
#include "service/windows/wfp_engine.h"
#include "service/windows/wfp_ids.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// A second public source: WireGuard for Windows' tunnel/firewall/types_windows.go, as text.
GUID guidFrom(const char *text)
{
    // All fields start at zero and sscanf fills them through wider temporaries: `%x` stores a
    // whole unsigned int, so scanning straight into Data2 or a byte of Data4 would overwrite the
    // members beside it. The dashes in the format must match the text, and a text that stops
    // matching leaves the fields after that point at zero.
    GUID g{};
    unsigned long d1 = 0;
    unsigned d2 = 0, d3 = 0, b[8] = {};
    std::sscanf(text, "%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                &b[6], &b[7]);
    g.Data1 = d1;
    g.Data2 = static_cast<unsigned short>(d2);
    g.Data3 = static_cast<unsigned short>(d3);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<unsigned char>(b[i]);
    return g;
}
bool same(const GUID &a, const GUID &b)
{
    // A GUID is 4 + 2 + 2 + 8 = 16 bytes with no padding between the members, so comparing raw
    // memory compares values and nothing else.
    return std::memcmp(&a, &b, sizeof a) == 0;
}
const GUID kWgConnectV4 = guidFrom("c38d57d1-05a7-4c33-904f-7fbceee60e82");
const GUID kWgAcceptV4 = guidFrom("e1cd9fe7-f4b5-4273-96c0-592e487b8650");
const GUID kWgConnectV6 = guidFrom("4a72393b-319f-44bc-84c3-ba54dcb3b6b4");
const GUID kWgAcceptV6 = guidFrom("a3b42c97-9f04-4672-b87e-cee9c483257f");
const GUID kWgLocalInterface = guidFrom("4cd62a49-59c3-4969-b7f3-bda5d32890a4");
const GUID kWgRemoteAddress = guidFrom("b235ae9a-1d64-49b8-a44c-5ff3d9095045");
const GUID kWgProtocol = guidFrom("3971ef2b-623e-4f9a-8cb1-6e79b806b9a7");
// This GUID and the one for the remote port serve twice: the filtering platform uses them for the
// ICMP type and code conditions too, which is why expected() lists both of them two times.
const GUID kWgLocalPort = guidFrom("0c1ba1af-5765-453f-af22-a8f791ac775b");
const GUID kWgRemotePort = guidFrom("c35a604d-d22b-4e1a-91b4-68f674ee674b");
const GUID kWgAppId = guidFrom("d78e1e87-8644-4ea5-9437-d809ecefc971");
const GUID kWgLocalAddress = guidFrom("d9ee00de-c1ef-4617-bfe3-ffd8f5a08957");
const GUID kWgFlags = guidFrom("632ce23b-5167-435c-86d7-e903684aa80c");
// The same source's numbers.
constexpr UINT32 kWgSessionFlagDynamic = 0x00000001;
constexpr UINT32 kWgFilterFlagClearActionRight = 0x00000008;
// Block comes to 0x1001 and permit to 0x1002: the two share the high bit and differ only in the
// low ones.
constexpr UINT32 kWgActionBlock = 0x00000001 | 0x00001000;
constexpr UINT32 kWgActionPermit = 0x00000002 | 0x00001000;
constexpr UINT32 kWgMatchEqual = 0, kWgMatchFlagsAllSet = 6;
// deepen() switches on these tags to decide how many bytes a value has and whether they lie in the
// union itself or behind a pointer.
constexpr UINT32 kWgUint8 = 1, kWgUint16 = 2, kWgUint32 = 3, kWgUint64 = 4, kWgByteArray16 = 11, kWgByteBlob = 12;
constexpr UINT32 kWgV4AddrMask = 0x100, kWgV6AddrMask = 0x101;

// ---------------------------------------------------------------------------------------------
// The recording platform: it keeps what a real engine would hold, undoes an aborted
// transaction, and fails the call numbered `failAt` (counting every call that can fail).
struct DeepCondition {
    GUID field;
    UINT32 match;
    UINT32 type;
    // The value's contents, copied out. Comparing the union itself would compare addresses for the
    // types that are held behind a pointer.
    std::vector<unsigned char> bytes;
    bool operator==(const DeepCondition &o) const
    {
        // The tag is compared as well as the bytes, so the same number sent with another width or
        // type counts as a different condition.
        return same(field, o.field) && match == o.match && type == o.type && bytes == o.bytes;
    }
};
struct DeepFilter {
    // Kept for the record but left out of operator==: expected() sets no name, so the wording of a
    // filter's display name cannot make holds() fail.
    std::wstring name;
    UINT32 flags = 0;
    GUID provider{};
    GUID layer{};
    GUID sublayer{};
    // The type is compared beside the weight because fakeFilterAdd reads the union's uint8 member
    // whatever the type says; the byte has a meaning only when the type is kWgUint8.
    UINT32 weightType = 0;
    UINT8 weight = 0;
    UINT32 action = 0;
    std::vector<DeepCondition> conditions;
    bool operator==(const DeepFilter &o) const
    {
        // The conditions are compared as vectors, so their order within a filter matters, while
        // holds() ignores the order of the filters themselves.
        return flags == o.flags && same(provider, o.provider) && same(layer, o.layer) && same(sublayer, o.sublayer) &&
               weightType == o.weightType && weight == o.weight && action == o.action && conditions == o.conditions;
    }
};
// What a transaction can change, gathered in one struct so that fakeBegin can copy it whole and
// fakeAbort can put the copy back.
struct State {
    std::map<UINT64, DeepFilter> filters;
    bool provider = false;
    bool sublayer = false;
    UINT16 sublayerWeight = 0;
};

constexpr DWORD kInjected = 0x80320001; // FWP_E_CALLOUT_NOT_FOUND: any refusal will do
// Far above the ids that nextId hands out from 1, so a filter planted as a leftover never collides
// with one the engine adds in these tests.
constexpr UINT64 kLeftoverBase = 9000;

struct Fake {
    bool open = false;
    bool inTransaction = false;
    State state;
    State before; // at the transaction's begin
    // Not part of State, so an abort does not wind it back: an id given out in an aborted
    // transaction is not given out again, and an engine that kept such an id would fail to delete
    // by it.
    UINT64 nextId = 1;
    int calls = 0;
    // The zero-based number of the call to refuse. At -1 none is refused, because the counter
    // starts at 0 and only goes up.
    int failAt = -1;
    // A shallow copy: its string pointers still belong to the caller, so the name is copied into
    // sessionName while the call runs.
    FWPM_SESSION0 session{};
    std::wstring sessionName;
    UINT32 authn = 0;
    std::vector<std::string> log;
    // Ids that fakeEnum reports as left from an earlier run. They must also be keys of
    // state.filters, or the enumeration skips them.
    std::vector<UINT64> leftovers;
    // Blocks handed out by fakeEnum and fakeAppId and not yet given back through fakeFree; an
    // empty set at the end shows that each one was released.
    std::set<void *> allocations;
    std::wstring appIdPath;
    // Counts adds and deletes made with no transaction open. touch() raises it, and the lifetime
    // test expects it to stay 0.
    int outsideTransaction = 0;
    /// Logs the call ("name!" when it is the one that fails).
    bool fail(const char *name)
    {
        // The old counter value is compared and then raised, so failAt = 0 refuses the first call.
        // Close, abort, enumDestroy and free do not come through here: they have no number and
        // cannot be refused.
        const bool failing = calls++ == failAt;
        // The mark keeps refused calls out of count(): after a refused begin the log holds
        // "begin!", so count("begin") is 0 and no abort is expected to match it.
        log.push_back(std::string(name) + (failing ? "!" : ""));
        return failing;
    }
};
// Global because the platform's functions are plain function pointers with no context argument
// through which the recording could be reached.
Fake fake;
// Any non-null value will do: the fakes take the handle and never look behind it.
const HANDLE kEngine = reinterpret_cast<HANDLE>(0x1234);

std::vector<unsigned char> bytesOf(const void *p, std::size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return std::vector<unsigned char>(b, b + n);
}

// Turns a condition full of pointers into one that owns its bytes, which lets it be compared after
// the engine has let go of its own structures.
DeepCondition deepen(const FWPM_FILTER_CONDITION0 &c)
{
    DeepCondition d{c.fieldKey, static_cast<UINT32>(c.matchType), static_cast<UINT32>(c.conditionValue.type), {}};
    const FWP_CONDITION_VALUE0 &v = c.conditionValue;
    switch (d.type) {
    // Integers of up to 32 bits lie in the union itself, hence the address of the member; from 64
    // bits on the union holds a pointer, and that pointer is followed.
    case kWgUint8:
        d.bytes = bytesOf(&v.uint8, 1);
        break;
    case kWgUint16:
        d.bytes = bytesOf(&v.uint16, 2);
        break;
    case kWgUint32:
        d.bytes = bytesOf(&v.uint32, 4);
        break;
    case kWgUint64:
        d.bytes = bytesOf(v.uint64, 8);
        break;
    case kWgByteArray16:
        d.bytes = bytesOf(v.byteArray16, 16);
        break;
    case kWgByteBlob:
        d.bytes = bytesOf(v.byteBlob->data, v.byteBlob->size);
        break;
    case kWgV4AddrMask:
        // Eight bytes: the address and then the mask, the order in which expected() writes them.
        d.bytes = bytesOf(v.v4AddrMask, 8);
        break;
    case kWgV6AddrMask:
        // Seventeen bytes: sixteen of address and one of prefix length. The layout test verifies
        // that the structure has no padding behind them.
        d.bytes = bytesOf(v.v6AddrMask, 17);
        break;
    // A type not listed keeps empty bytes. expected() never writes such a type, so a filter that
    // carries one matches no row of the plan.
    default:
        break;
    }
    return d;
}

DWORD WINAPI fakeOpen(const wchar_t *, UINT32 authn, SEC_WINNT_AUTH_IDENTITY_W *, const FWPM_SESSION0 *s, HANDLE *h)
{
    if (fake.fail("open"))
        return kInjected;
    // Recorded only once the open has succeeded; a refused open leaves no trace but its log entry.
    fake.session = *s;
    fake.sessionName = s->displayData.name ? s->displayData.name : L"";
    fake.authn = authn;
    fake.open = true;
    *h = kEngine;
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeClose(HANDLE)
{
    fake.log.push_back("close");
    fake.open = false;
    // Closing also drops a transaction that was still open, so nothing of it can show up in a
    // later session.
    fake.inTransaction = false;
    fake.state = {}; // a dynamic session's objects go with it
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeBegin(HANDLE, UINT32)
{
    if (fake.fail("begin"))
        return kInjected;
    fake.inTransaction = true;
    // The snapshot is taken after the refusal test, so a refused begin changes nothing and needs
    // no abort.
    fake.before = fake.state;
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeCommit(HANDLE)
{
    // A refused commit returns with the transaction still open and its changes still in state.
    // Only an abort takes them out, so an engine that skipped it would be caught by the checks
    // that follow.
    if (fake.fail("commit"))
        return kInjected;
    fake.inTransaction = false;
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeAbort(HANDLE)
{
    fake.log.push_back("abort");
    fake.inTransaction = false;
    // Puts back the provider, the sublayer and the filters together, as they stood at the begin.
    fake.state = fake.before;
    return ERROR_SUCCESS;
}
void touch()
{
    // Called ahead of the refusal test in each add and delete, so a call that is about to be
    // refused is counted too.
    if (!fake.inTransaction)
        ++fake.outsideTransaction;
}
DWORD WINAPI fakeProviderAdd(HANDLE, const FWPM_PROVIDER0 *p, PSECURITY_DESCRIPTOR)
{
    touch();
    if (fake.fail("providerAdd"))
        return kInjected;
    CHECK(same(p->providerKey, wfp::kProviderKey));
    CHECK(std::wstring(p->displayData.name) == L"Zavru VPN");
    CHECK(p->flags == 0); // not persistent
    fake.state.provider = true;
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeProviderDelete(HANDLE, const GUID *key)
{
    touch();
    if (fake.fail("providerDelete"))
        return kInjected;
    CHECK(same(*key, wfp::kProviderKey));
    const bool had = fake.state.provider;
    fake.state.provider = false;
    // Deleting what is not there is refused with a code of its own, and yet the engine must carry
    // on: its first transaction deletes our keys whether or not an earlier run left them.
    return had ? ERROR_SUCCESS : 0x80320005;
}
DWORD WINAPI fakeSubLayerAdd(HANDLE, const FWPM_SUBLAYER0 *s, PSECURITY_DESCRIPTOR)
{
    touch();
    if (fake.fail("subLayerAdd"))
        return kInjected;
    CHECK(same(s->subLayerKey, wfp::kSublayerKey));
    CHECK(s->providerKey && same(*s->providerKey, wfp::kProviderKey));
    CHECK(std::wstring(s->displayData.name) == L"Zavru VPN");
    UINT32 flags = 0; // read as Windows lays it out: a UINT32 at offset 32
    // Copying four bytes by offset tests the whole 32-bit field, so a stray bit in the upper half
    // would be seen whatever width the header gives the member.
    std::memcpy(&flags, reinterpret_cast<const char *>(s) + 32, sizeof flags);
    CHECK(flags == 0);
    fake.state.sublayer = true;
    fake.state.sublayerWeight = s->weight;
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeSubLayerDelete(HANDLE, const GUID *key)
{
    touch();
    if (fake.fail("subLayerDelete"))
        return kInjected;
    CHECK(same(*key, wfp::kSublayerKey));
    const bool had = fake.state.sublayer;
    fake.state.sublayer = false;
    return had ? ERROR_SUCCESS : 0x80320007;
}
DWORD WINAPI fakeFilterAdd(HANDLE, const FWPM_FILTER0 *f, PSECURITY_DESCRIPTOR, UINT64 *id)
{
    touch();
    if (fake.fail("filterAdd"))
        return kInjected;
    DeepFilter d;
    d.name = f->displayData.name ? f->displayData.name : L"";
    d.flags = f->flags;
    // The keys arrive by pointer or inside the structure. They are copied by value here, so the
    // record stays good after the call returns.
    d.provider = f->providerKey ? *f->providerKey : GUID{};
    d.layer = f->layerKey;
    d.sublayer = f->subLayerKey;
    d.weightType = f->weight.type;
    d.weight = f->weight.uint8;
    d.action = f->action.type;
    for (UINT32 i = 0; i < f->numFilterConditions; ++i)
        d.conditions.push_back(deepen(f->filterCondition[i]));
    *id = fake.nextId++;
    // Stored under the id handed back, which is the only name the engine has for the filter when
    // it deletes it in a later change.
    fake.state.filters[*id] = d;
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeFilterDelete(HANDLE, UINT64 id)
{
    touch();
    if (fake.fail("filterDelete"))
        return kInjected;
    // erase() returns how many entries it removed, so an unknown id, or the same id deleted twice,
    // gives 0 and is refused.
    return fake.state.filters.erase(id) ? ERROR_SUCCESS : 0x80320003; // FWP_E_FILTER_NOT_FOUND
}
DWORD WINAPI fakeEnumCreate(HANDLE, const FWPM_FILTER_ENUM_TEMPLATE0 *t, HANDLE *h)
{
    if (fake.fail("enumCreate"))
        return kInjected;
    // The template has to name our provider; without it the enumeration would not be limited to
    // our filters, and the ones it returns are deleted.
    CHECK(t->providerKey && same(*t->providerKey, wfp::kProviderKey));
    // Gives each enumeration a distinct, non-null handle. It lives outside Fake, so reset() does
    // not start it again.
    static int handles = 0;
    *h = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(++handles));
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeEnum(HANDLE, HANDLE, UINT32 requested, FWPM_FILTER0 ***entries, UINT32 *count)
{
    if (fake.fail("enum"))
        return kInjected;
    // A leftover is reported only while state still holds it, so a filter that was already deleted
    // does not come back.
    std::vector<UINT64> found;
    for (const UINT64 id : fake.leftovers)
        if (fake.state.filters.count(id))
            found.push_back(id);
    fake.leftovers.clear(); // each is reported once
    // Bounded by what the caller asked for, as the platform's own enumeration is.
    const UINT32 n = static_cast<UINT32>(std::min<std::size_t>(found.size(), requested));
    auto **array = new FWPM_FILTER0 *[n + 1];
    for (UINT32 i = 0; i < n; ++i) {
        // Zeroed except for the id, which is all that a delete needs.
        array[i] = new FWPM_FILTER0{};
        array[i]->filterId = found[i]; // freed with the array, as the platform's one block is
    }
    // Only the array is registered, because the caller frees the whole result with one call. This
    // is done for a count of 0 too, so an empty result must also be freed.
    fake.allocations.insert(array);
    *entries = array;
    *count = n;
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeEnumDestroy(HANDLE, HANDLE)
{
    fake.log.push_back("enumDestroy");
    return ERROR_SUCCESS;
}
DWORD WINAPI fakeAppId(const wchar_t *path, FWP_BYTE_BLOB **blob)
{
    if (fake.fail("appId"))
        return kInjected;
    fake.appIdPath = path;
    auto *b = new FWP_BYTE_BLOB{};
    // The terminator belongs to the blob: with two-byte wide characters "ab" takes (2 + 1) * 2 = 6
    // bytes. expected() counts the same way, so both sides hold equal bytes.
    const std::size_t bytes = (std::wcslen(path) + 1) * sizeof(wchar_t);
    b->size = static_cast<UINT32>(bytes);
    b->data = new UINT8[bytes];
    std::memcpy(b->data, path, bytes);
    fake.allocations.insert(b);
    *blob = b;
    return ERROR_SUCCESS;
}
void WINAPI fakeFree(void **p)
{
    fake.log.push_back("free");
    // erase() returns 0 for a pointer that was never handed out and for one freed before, so this
    // one line catches both.
    CHECK(fake.allocations.erase(*p) == 1);
    *p = nullptr; // the stand-in's blocks are left to the process's end
}

// Filled by position, so the order must follow the fields of wfp::FwpmApi. Close, commit and abort
// have the same signature, as do the two deletes by key; swapping them would still compile.
const wfp::FwpmApi kFakeApi{fakeOpen,           fakeClose,       fakeBegin,          fakeCommit,
                            fakeAbort,          fakeProviderAdd, fakeProviderDelete, fakeSubLayerAdd,
                            fakeSubLayerDelete, fakeFilterAdd,   fakeFilterDelete,   fakeEnumCreate,
                            fakeEnum,           fakeEnumDestroy, fakeAppId,          fakeFree};

// ---------------------------------------------------------------------------------------------
// The plan's rows as the platform must receive them, written out independently of the layer
// under test with the second source's numbers.
const std::string kCore = "C:\\Program Files\\Zavru VPN\\xray\\xray.exe";
constexpr std::uint32_t kServer = 0xCB007107; // 203.0.113.7
constexpr std::uint64_t kLuid = 0x0006000000000017ULL;

template <typename T> std::vector<unsigned char> le(T v)
{
    // The value's bytes in memory order, which on Windows is low byte first: 0xC0A80100 becomes 00
    // 01 A8 C0, the same bytes deepen() copies out of the platform's structures.
    return bytesOf(&v, sizeof v);
}

DeepFilter expected(const leak::Filter &f)
{
    DeepFilter d;
    // Only a hard row carries the flag. A plain 0 for the rest means that any unexpected flag on a
    // filter makes the comparison fail.
    d.flags = f.hard ? kWgFilterFlagClearActionRight : 0;
    d.provider = wfp::kProviderKey;
    d.sublayer = wfp::kSublayerKey;
    // Indexed by the numeric value of the plan's layer, so this order must be that of the enum; a
    // reordered or extended enum needs the same change here.
    const GUID layers[] = {kWgConnectV4, kWgAcceptV4, kWgConnectV6, kWgAcceptV6};
    d.layer = layers[static_cast<int>(f.layer)];
    d.weightType = kWgUint8;
    d.weight = f.weight;
    d.action = f.action == leak::Action::Permit ? kWgActionPermit : kWgActionBlock;
    for (const leak::Condition &c : f.conditions) {
        DeepCondition dc{};
        // Indexed by the plan's field in the same way. The port GUIDs stand here a second time for
        // the ICMP type and code, which share them.
        const GUID fields[] = {kWgAppId,      kWgProtocol,  kWgLocalAddress, kWgRemoteAddress,  kWgLocalPort,
                               kWgRemotePort, kWgLocalPort, kWgRemotePort,   kWgLocalInterface, kWgFlags};
        dc.field = fields[static_cast<int>(c.field)];
        dc.match = c.match == leak::Match::FlagsAllSet ? kWgMatchFlagsAllSet : kWgMatchEqual;
        // The value's alternative alone decides the type tag, so a plan that holds a port as 32
        // bits instead of 16 would expect, and be compared with, another type.
        if (const auto *u8 = std::get_if<std::uint8_t>(&c.value)) {
            dc.type = kWgUint8;
            dc.bytes = le(*u8);
        } else if (const auto *u16 = std::get_if<std::uint16_t>(&c.value)) {
            dc.type = kWgUint16;
            dc.bytes = le(*u16);
        } else if (const auto *u32 = std::get_if<std::uint32_t>(&c.value)) {
            dc.type = kWgUint32;
            dc.bytes = le(*u32);
        } else if (const auto *u64 = std::get_if<std::uint64_t>(&c.value)) {
            dc.type = kWgUint64;
            dc.bytes = le(*u64);
        } else if (const auto *p4 = std::get_if<leak::Ipv4Prefix>(&c.value)) {
            dc.type = kWgV4AddrMask;
            dc.bytes = le(p4->address);
            // A length of 24 gives ~0 << 8 = 0xFFFFFF00. Length 0 is handled apart because
            // shifting a 32-bit value by 32 is undefined.
            const UINT32 mask = p4->length == 0 ? 0 : ~UINT32{0} << (32 - p4->length);
            const auto m = le(mask);
            dc.bytes.insert(dc.bytes.end(), m.begin(), m.end());
        } else if (const auto *a6 = std::get_if<leak::Ipv6Address>(&c.value)) {
            dc.type = kWgByteArray16;
            dc.bytes.assign(a6->begin(), a6->end());
        } else if (const auto *p6 = std::get_if<leak::Ipv6Prefix>(&c.value)) {
            dc.type = kWgV6AddrMask;
            dc.bytes.assign(p6->address.begin(), p6->address.end());
            // Address first, then the length as one byte: the 17 bytes that deepen() reads from
            // the platform's structure.
            dc.bytes.push_back(p6->length);
        } else {
            dc.type = kWgByteBlob;
            // The one alternative left is the program's path. std::get throws if the variant ever
            // gains another, so a new kind of value cannot pass here as a path.
            const std::wstring wide = wfp::widen(std::get<leak::AppPath>(c.value).utf8);
            dc.bytes = bytesOf(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        }
        d.conditions.push_back(dc);
    }
    return d;
}

/// Whether the recording platform holds exactly the plan's filters.
bool holds(const leak::Plan &plan)
{
    // A copy that is used up row by row; the recorded state itself stays untouched.
    std::vector<DeepFilter> held;
    for (const auto &entry : fake.state.filters)
        held.push_back(entry.second);
    // With equal counts and one held filter used up per row, nothing extra can be left at the end,
    // so the loop need only look for rows that are not there.
    if (held.size() != plan.filters.size())
        return false;
    for (const leak::Filter &f : plan.filters) {
        const DeepFilter want = expected(f);
        bool found = false;
        for (auto it = held.begin(); it != held.end(); ++it)
            if (*it == want) {
                // A matched filter is taken out, so two equal rows in the plan need two equal
                // filters held. The break has to follow at once, since the erase invalidates the
                // iterator.
                held.erase(it);
                found = true;
                break;
            }
        if (!found) {
            std::printf("missing: %s\n", leak::describe(f).c_str());
            return false;
        }
    }
    return true;
}

leak::Inputs inputs(bool armed, std::optional<std::uint64_t> luid)
{
    leak::Inputs in;
    in.armed = armed;
    in.tunnelLuid = luid;
    in.server = kServer;
    in.apiPort = 80;
    in.dnsServers = {0x01010101, 0x08080808};
    in.lanV4 = {leak::Ipv4Prefix{0xC0A80100, 24}};
    in.lanV6 = {leak::Ipv6Prefix{{0xFD, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 1}, 64}};
    in.corePath = kCore;
    return in;
}

void reset()
{
    // Also sets the call counter back to 0, so a failAt chosen next counts from the new engine's
    // first call. A test plants its leftovers after this, not before.
    fake = Fake{};
}

int count(const char *name)
{
    int n = 0;
    // Whole entries are compared, so a refused call, logged with its "!", is not counted.
    for (const auto &entry : fake.log)
        n += entry == name;
    return n;
}

// ---------------------------------------------------------------------------------------------
void identifiersMatchTheSecondSource()
{
    CHECK(same(wfp::kLayerAleAuthConnectV4, kWgConnectV4));
    CHECK(same(wfp::kLayerAleAuthRecvAcceptV4, kWgAcceptV4));
    CHECK(same(wfp::kLayerAleAuthConnectV6, kWgConnectV6));
    CHECK(same(wfp::kLayerAleAuthRecvAcceptV6, kWgAcceptV6));
    CHECK(same(wfp::kConditionIpLocalInterface, kWgLocalInterface));
    CHECK(same(wfp::kConditionIpRemoteAddress, kWgRemoteAddress));
    CHECK(same(wfp::kConditionIpProtocol, kWgProtocol));
    CHECK(same(wfp::kConditionIpLocalPort, kWgLocalPort));
    CHECK(same(wfp::kConditionIpRemotePort, kWgRemotePort));
    CHECK(same(wfp::kConditionAleAppId, kWgAppId));
    CHECK(same(wfp::kConditionIpLocalAddress, kWgLocalAddress));
    CHECK(same(wfp::kConditionFlags, kWgFlags));
    // Not a slip: these conditions are told apart from the ports by the protocol, not by a GUID of
    // their own.
    CHECK(same(wfp::kConditionIcmpType, kWgLocalPort));
    CHECK(same(wfp::kConditionIcmpCode, kWgRemotePort));
    CHECK(wfp::kSessionFlagDynamic == kWgSessionFlagDynamic);
    CHECK(wfp::kFilterFlagClearActionRight == kWgFilterFlagClearActionRight);
    // Three sides must agree: our constant, the SDK header's and the second source's.
    CHECK(wfp::kActionBlock == kWgActionBlock && FWP_ACTION_BLOCK == kWgActionBlock);
    CHECK(wfp::kActionPermit == kWgActionPermit && FWP_ACTION_PERMIT == kWgActionPermit);
    CHECK(wfp::kConditionFlagIsLoopback == FWP_CONDITION_FLAG_IS_LOOPBACK);
    CHECK(wfp::kConditionFlagIsLoopback == leak::kConditionFlagIsLoopback);
    CHECK(wfp::kRpcAuthnWinNt == RPC_C_AUTHN_WINNT);
    CHECK(FWP_V4_ADDR_MASK == kWgV4AddrMask && FWP_V6_ADDR_MASK == kWgV6AddrMask && FWP_BYTE_BLOB_TYPE == kWgByteBlob);
    CHECK(!same(wfp::kProviderKey, wfp::kSublayerKey));
}

void structuresHaveTheirWindowsX64Layout()
{
    // Sizes and offsets as WireGuard's types_windows_64.go states them for Windows x64.
    CHECK(sizeof(FWPM_FILTER0) == 200);
    // An offset also vouches for the sizes before it: the 16-byte weight at 96 puts the count at
    // 112, and the 4-byte count is padded so that the pointer after it starts at 120.
    CHECK(offsetof(FWPM_FILTER0, displayData) == 16);
    CHECK(offsetof(FWPM_FILTER0, flags) == 32);
    CHECK(offsetof(FWPM_FILTER0, providerKey) == 40);
    CHECK(offsetof(FWPM_FILTER0, providerData) == 48);
    CHECK(offsetof(FWPM_FILTER0, layerKey) == 64);
    CHECK(offsetof(FWPM_FILTER0, subLayerKey) == 80);
    CHECK(offsetof(FWPM_FILTER0, weight) == 96);
    CHECK(offsetof(FWPM_FILTER0, numFilterConditions) == 112);
    CHECK(offsetof(FWPM_FILTER0, filterCondition) == 120);
    CHECK(offsetof(FWPM_FILTER0, action) == 128);
    CHECK(offsetof(FWPM_FILTER0, providerContextKey) == 152);
    CHECK(offsetof(FWPM_FILTER0, reserved) == 168);
    CHECK(offsetof(FWPM_FILTER0, filterId) == 176);
    CHECK(offsetof(FWPM_FILTER0, effectiveWeight) == 184);
    CHECK(sizeof(FWPM_FILTER_CONDITION0) == 40);
    CHECK(offsetof(FWPM_FILTER_CONDITION0, matchType) == 16);
    CHECK(offsetof(FWPM_FILTER_CONDITION0, conditionValue) == 24);
    CHECK(sizeof(FWP_VALUE0) == 16 && sizeof(FWP_CONDITION_VALUE0) == 16);
    CHECK(offsetof(FWP_CONDITION_VALUE0, uint8) == 8);
    CHECK(sizeof(FWPM_ACTION0) == 20);
    CHECK(sizeof(FWPM_DISPLAY_DATA0) == 16);
    CHECK(sizeof(FWP_BYTE_BLOB) == 16 && offsetof(FWP_BYTE_BLOB, data) == 8);
    CHECK(sizeof(FWP_V4_ADDR_AND_MASK) == 8 && offsetof(FWP_V4_ADDR_AND_MASK, mask) == 4);
    // The odd size matters: with padding the 17-byte copy in deepen() would no longer be the whole
    // structure.
    CHECK(sizeof(FWP_V6_ADDR_AND_MASK) == 17 && offsetof(FWP_V6_ADDR_AND_MASK, prefixLength) == 16);
    CHECK(sizeof(FWP_BYTE_ARRAY16) == 16);
    CHECK(sizeof(FWPM_SESSION0) == 72);
    CHECK(offsetof(FWPM_SESSION0, flags) == 32);
    CHECK(offsetof(FWPM_SESSION0, txnWaitTimeoutInMSec) == 36);
    CHECK(offsetof(FWPM_SESSION0, kernelMode) == 64);
    CHECK(sizeof(FWPM_SUBLAYER0) == 72);
    CHECK(offsetof(FWPM_SUBLAYER0, flags) == 32);
    CHECK(offsetof(FWPM_SUBLAYER0, providerKey) == 40);
    CHECK(offsetof(FWPM_SUBLAYER0, weight) == 64);
    CHECK(sizeof(FWPM_PROVIDER0) == 64);
    CHECK(offsetof(FWPM_PROVIDER0, providerData) == 40);
    CHECK(offsetof(FWPM_PROVIDER0, serviceName) == 56);
    // DNS_INTERFACE_SETTINGS (WireGuard's winipcfg DnsInterfaceSettings).
    CHECK(sizeof(netcfg::DnsInterfaceSettings) == 64);
    CHECK(offsetof(netcfg::DnsInterfaceSettings, Flags) == 8);
    CHECK(offsetof(netcfg::DnsInterfaceSettings, NameServer) == 24);
    CHECK(offsetof(netcfg::DnsInterfaceSettings, RegistrationEnabled) == 40);
    CHECK(offsetof(netcfg::DnsInterfaceSettings, ProfileNameServer) == 56);
}

void theLifetimeIsOneTransactionPerChange()
{
    reset();
    // A previous run's objects under our keys: two filters, the sublayer, the provider.
    fake.state.provider = fake.state.sublayer = true;
    // Blank filters that no plan contains: if one outlived the first change, the count in holds()
    // would be off.
    fake.state.filters[kLeftoverBase] = DeepFilter{};
    fake.state.filters[kLeftoverBase + 1] = DeepFilter{};
    fake.leftovers = {kLeftoverBase, kLeftoverBase + 1};

    wfp::WfpEngine engine(kFakeApi);
    const std::vector<leak::Plan> moments{
        leak::plan(inputs(true, std::nullopt)), // armed before the core
        leak::plan(inputs(true, kLuid)),        // the tunnel's rows after the routes
        leak::plan(inputs(true, std::nullopt)), // the core exits: the block stays
        leak::plan(inputs(true, kLuid + 1)),    // the reconnect's new adapter
        leak::plan(inputs(false, std::nullopt)) // the user's disconnect
    };
    for (std::size_t i = 0; i < moments.size(); ++i) {
        // Cleared for each change so that the counts below belong to that change alone.
        fake.log.clear();
        // apply() returns the error's text, so an empty string means success.
        CHECK(engine.apply(moments[i]).empty());
        CHECK(count("begin") == 1);
        CHECK(count("commit") == 1);
        CHECK(count("abort") == 0);
        // Only the first change opens the session; the later ones reuse it, because the filters of
        // a dynamic session last no longer than the session does.
        CHECK(count("open") == (i == 0 ? 1 : 0));
        CHECK(holds(moments[i]));
        CHECK(engine.held().filters.size() == moments[i].filters.size());
        // This holds for the last moment too: after a disconnect the provider and the sublayer
        // remain, and only close() takes them away.
        CHECK(fake.state.provider && fake.state.sublayer && fake.state.sublayerWeight == 0xFFFF);
        // Within the transaction, the deletes come before the adds.
        bool added = false, deleteAfterAdd = false;
        for (const auto &entry : fake.log) {
            added = added || entry == "filterAdd";
            deleteAfterAdd = deleteAfterAdd || (added && entry == "filterDelete");
        }
        CHECK(!deleteAfterAdd);
    }
    CHECK(fake.outsideTransaction == 0);
    CHECK(fake.allocations.empty()); // every enumeration and app id freed

    // The session: dynamic, a bounded wait, Windows authentication, our name.
    CHECK(fake.session.flags == kWgSessionFlagDynamic);
    CHECK(fake.session.txnWaitTimeoutInMSec == wfp::kTransactionWaitMs);
    // 10 is RPC_C_AUTHN_WINNT, the value that identifiersMatchTheSecondSource() compares with our
    // own constant.
    CHECK(fake.authn == 10);
    CHECK(fake.sessionName == L"Zavru VPN");
    CHECK(fake.appIdPath == wfp::widen(kCore));

    // An unchanged plan calls nothing; close() ends the session and its objects.
    fake.log.clear();
    // The same plan a second time must not even open a transaction, which is why the whole log is
    // compared and not just the adds.
    CHECK(engine.apply(moments.back()).empty());
    CHECK(fake.log.empty());
    engine.close();
    CHECK(!fake.open && !engine.isOpen() && engine.held().empty());
    CHECK(count("close") == 1);
}

void theFirstTransactionTakesOverOurKeys()
{
    reset();
    fake.state.provider = fake.state.sublayer = true;
    fake.state.filters[kLeftoverBase] = DeepFilter{};
    fake.leftovers = {kLeftoverBase};
    wfp::WfpEngine engine(kFakeApi);
    CHECK(engine.apply(leak::plan(inputs(true, std::nullopt))).empty());
    CHECK(fake.state.filters.count(kLeftoverBase) == 0);
    // The order: enumerate and delete what is left, the sublayer, the provider, then ours anew.
    std::vector<std::string> order;
    // A run of filterAdd entries is folded into one, so the expected order does not depend on how
    // many rows the plan has. The begin, the enumerations and the frees are left out.
    for (const auto &entry : fake.log)
        if (entry == "filterDelete" || entry == "subLayerDelete" || entry == "providerDelete" ||
            entry == "providerAdd" || entry == "subLayerAdd" || (entry == "filterAdd" && order.back() != "filterAdd"))
            order.push_back(entry);
    CHECK((order == std::vector<std::string>{"filterDelete", "subLayerDelete", "providerDelete", "providerAdd",
                                             "subLayerAdd", "filterAdd"}));
    // Each enumeration that was opened is also closed, including those that found nothing.
    CHECK(count("enumCreate") == 4 && count("enumDestroy") == 4);

    // Nothing left: the deletes' "not found" is no failure.
    reset();
    // Here the deletes of the sublayer and the provider return their "not found" codes, and the
    // change must go through all the same.
    wfp::WfpEngine clean(kFakeApi);
    CHECK(clean.apply(leak::plan(inputs(true, std::nullopt))).empty());
    CHECK(holds(leak::plan(inputs(true, std::nullopt))));
}

void rowsBecomeTheirFields()
{
    // A few values spelled out, beside the whole comparison above: the server's address in host
    // order, the hard flag, the LUID behind its pointer, a prefix as address and mask.
    const leak::Plan p = leak::plan(inputs(true, kLuid));
    for (const leak::Filter &f : p.filters) {
        // The contents do not matter: the test below compares the blob's address, to show that the
        // filter points to the blob it was given.
        FWP_BYTE_BLOB blob{4, const_cast<UINT8 *>(reinterpret_cast<const UINT8 *>("abc"))};
        const wfp::PlatformFilter pf(f, &blob);
        // A reference into pf, which owns the structure and what its pointers lead to, so it is
        // valid only while pf lives.
        const FWPM_FILTER0 &w = pf.get();
        CHECK(w.numFilterConditions == f.conditions.size());
        // Compares two truths, so it tests both ways: the row to the server has the flag and no
        // other row does.
        CHECK(((w.flags & wfp::kFilterFlagClearActionRight) != 0) == (f.row == leak::Row::CoreToServer));
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        CHECK(std::wstring(w.displayData.name).rfind(L"Zavru VPN: ", 0) == 0);
        CHECK(w.filterCondition != nullptr || f.conditions.empty());
        for (UINT32 i = 0; i < w.numFilterConditions; ++i) {
            const FWPM_FILTER_CONDITION0 &c = w.filterCondition[i];
            if (f.row == leak::Row::CoreToServer && same(c.fieldKey, kWgRemoteAddress))
                CHECK(c.conditionValue.type == FWP_UINT32 && c.conditionValue.uint32 == 0xCB007107);
            if (f.row == leak::Row::CoreToServer && same(c.fieldKey, kWgAppId))
                CHECK(c.conditionValue.type == FWP_BYTE_BLOB_TYPE && c.conditionValue.byteBlob == &blob);
            if (f.row == leak::Row::TunnelInterface)
                CHECK(c.conditionValue.type == FWP_UINT64 && *c.conditionValue.uint64 == kLuid);
            if (f.row == leak::Row::Lan && c.conditionValue.type == FWP_V4_ADDR_MASK &&
                c.conditionValue.v4AddrMask->addr == 0xC0A80100)
                CHECK(c.conditionValue.v4AddrMask->mask == 0xFFFFFF00);
        }
    }
}

void aFailureAtEachCallLeavesNothingHalfApplied()
{
    const leak::Plan armed = leak::plan(inputs(true, std::nullopt));
    const leak::Plan up = leak::plan(inputs(true, kLuid));

    // The first change: count its calls in a run that succeeds, then fail each in turn.
    reset();
    {
        wfp::WfpEngine engine(kFakeApi);
        CHECK(engine.apply(armed).empty());
    }
    // Read after the engine is gone. Its close has no number, so the figure is exactly the number
    // of calls in apply() that can be refused.
    const int firstCalls = fake.calls;
    for (int k = 0; k < firstCalls; ++k) {
        reset();
        fake.failAt = k;
        wfp::WfpEngine engine(kFakeApi);
        // Whichever call is refused, the error has to reach the caller; an ignored one would leave
        // this string empty.
        CHECK(!engine.apply(armed).empty());
        CHECK(fake.state.filters.empty() && !fake.state.provider && !fake.state.sublayer);
        CHECK(!fake.open && !engine.isOpen()); // the session closed: the next change starts afresh
        CHECK(engine.held().empty());
        // A transaction begun is aborted; the session opened is closed.
        CHECK(count("abort") == count("begin"));
        CHECK(count("close") == count("open"));
        // The same engine tries again with nothing refused, which shows that the failure left no
        // state behind that blocks the next change.
        fake.failAt = -1;
        CHECK(engine.apply(armed).empty());
        CHECK(holds(armed));
    }

    // A later change: the held plan stays whole when any of its calls fails.
    reset();
    int laterCalls = 0;
    {
        wfp::WfpEngine engine(kFakeApi);
        CHECK(engine.apply(armed).empty());
        // Arming has already used up numbers, so only the difference belongs to the later change.
        const int before = fake.calls;
        CHECK(engine.apply(up).empty());
        laterCalls = fake.calls - before;
    }
    // More than a begin and a commit, so the loop also refuses calls in between, where a change
    // could be left half done.
    CHECK(laterCalls > 2);
    for (int k = 0; k < laterCalls; ++k) {
        reset();
        wfp::WfpEngine engine(kFakeApi);
        CHECK(engine.apply(armed).empty());
        // Call numbers run on from the arming. If arming took 20 calls, k = 0 refuses call 20, the
        // first of the later change.
        fake.failAt = fake.calls + k;
        fake.log.clear();
        CHECK(!engine.apply(up).empty());
        // The block that was in force must still be there, not the new rows and not a mixture.
        CHECK(holds(armed));
        CHECK(engine.held() == armed);
        // Unlike a failed first change, this one keeps the session open: closing it would take the
        // armed filters down with it and lift the block.
        CHECK(fake.open && engine.isOpen());
        CHECK(count("abort") == count("begin"));
        CHECK(count("close") == 0);
        fake.failAt = -1;
        CHECK(engine.apply(up).empty());
        CHECK(holds(up));
        // And back: the ids kept after the failure still name the filters.
        CHECK(engine.apply(armed).empty());
        CHECK(holds(armed));
    }
}

void underWineThePlatformIsRefusedWhole()
{
    // The real table: wine has no filtering platform; the engine reports the system's text and
    // holds nothing. On Windows (with rights) this would arm for real, so it runs under wine only.
    if (!check::underWine())
        return;
    // Built without a table, so it uses the system's own functions and not the recording ones.
    wfp::WfpEngine engine;
    const std::string error = engine.apply(leak::plan(inputs(true, std::nullopt)));
    std::printf("wine's filtering platform: %s\n", error.c_str());
    CHECK(!error.empty());
    CHECK(!engine.isOpen() && engine.held().empty());
    // The first letter is left out so that either case of the word is accepted.
    CHECK(wfp::errorText(ERROR_ACCESS_DENIED).find("ccess") != std::string::npos);
    // A code for which the system has no text falls back to its number in hexadecimal.
    CHECK(wfp::errorText(0xDEADBEEF) == "error 0xDEADBEEF");
}

// ---------------------------------------------------------------------------------------------
// The adapter pieces on a fake IP helper table.
struct FakeNet {
    std::vector<std::string> log;
    bool aliasKnown = true;
    bool indexKnown = true;
    GUID dnsGuid{};
    std::wstring nameServer;
    ULONG version = 0;
    ULONG64 flags = 0;
    std::vector<std::wstring> programs;
    bool flushed = false;
    // Starts at a value that is not AF_UNSPEC, which is 0; finding AF_UNSPEC later therefore
    // proves that the registration passed it.
    ADDRESS_FAMILY family = 0xFFFF;
    PUNICAST_IPADDRESS_CHANGE_CALLBACK callback = nullptr;
    PVOID context = nullptr;
    HANDLE cancelled = nullptr;
};
// Global for the same reason as `fake`: the functions in the table get no context of ours.
FakeNet net;
const GUID kAdapterGuid = guidFrom("11111111-2222-3333-4444-555555555555");

NETIO_STATUS WINAPI netAlias(const WCHAR *alias, NET_LUID *luid)
{
    net.log.push_back("alias");
    CHECK(std::wstring(alias) == L"ZavruTun");
    if (!net.aliasKnown)
        return ERROR_FILE_NOT_FOUND;
    luid->Value = kLuid;
    return NO_ERROR;
}
NETIO_STATUS WINAPI netIndex(NET_IFINDEX index, NET_LUID *luid)
{
    net.log.push_back("index " + std::to_string(index));
    if (!net.indexKnown)
        return ERROR_FILE_NOT_FOUND;
    // The index is added so that the result shows which way was taken: index 7 gives kLuid + 7,
    // while the name gives kLuid.
    luid->Value = kLuid + index;
    return NO_ERROR;
}
NETIO_STATUS WINAPI netToGuid(const NET_LUID *luid, GUID *guid)
{
    CHECK(luid->Value == kLuid);
    *guid = kAdapterGuid;
    return NO_ERROR;
}
NETIO_STATUS WINAPI netToIndex(const NET_LUID *luid, NET_IFINDEX *index)
{
    CHECK(luid->Value == kLuid);
    *index = 23;
    return NO_ERROR;
}
ULONG WINAPI netAdapters(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG)
{
    return ERROR_NO_DATA;
}
NETIO_STATUS WINAPI netNotify(ADDRESS_FAMILY family, PUNICAST_IPADDRESS_CHANGE_CALLBACK callback, PVOID context,
                              BOOLEAN initial, HANDLE *handle)
{
    // No call is wanted at registration: the watch is to report changes, not the addresses already
    // present.
    CHECK(!initial);
    net.family = family;
    // Kept with its context so that the test can play the system and report a change itself.
    net.callback = callback;
    net.context = context;
    *handle = reinterpret_cast<HANDLE>(0x77);
    return NO_ERROR;
}
NETIO_STATUS WINAPI netCancel(HANDLE handle)
{
    net.cancelled = handle;
    return NO_ERROR;
}
DWORD WINAPI netSetDns(GUID guid, const netcfg::DnsInterfaceSettings *settings)
{
    net.dnsGuid = guid;
    net.version = settings->Version;
    net.flags = settings->Flags;
    // Copied, since the structure and its string belong to the caller and are read only during the
    // call.
    net.nameServer = settings->NameServer;
    return NO_ERROR;
}
BOOL WINAPI netFlush()
{
    net.flushed = true;
    return TRUE;
}
int netRun(const std::wstring &path, const std::wstring &arguments)
{
    // Path and arguments are joined into one line, so a test can compare whole runs and their
    // order.
    net.programs.push_back(path + L" | " + arguments);
    return 0;
}
netcfg::IpHelperApi fakeNetApi()
{
    // Filled by position like the table above, and returned by value: a test can blank or replace
    // one entry in its copy without touching the others.
    return netcfg::IpHelperApi{netAlias,  netIndex,  netToGuid, netToIndex, netAdapters,
                               netNotify, netCancel, netSetDns, netFlush,   netRun};
}

void theAdapterIsFoundByNameOrElseByIndex()
{
    net = FakeNet{};
    const auto api = fakeNetApi();
    CHECK(netcfg::adapterLuid(L"ZavruTun", 7, api) == kLuid);
    // A name that resolves ends the search; the index is not asked at all.
    CHECK((net.log == std::vector<std::string>{"alias"}));
    net.aliasKnown = false;
    net.log.clear();
    CHECK(netcfg::adapterLuid(L"ZavruTun", 7, api) == kLuid + 7);
    CHECK((net.log == std::vector<std::string>{"alias", "index 7"}));
    // With the name unknown and no index given there is nothing left to ask, and the result is
    // empty rather than a zero LUID.
    CHECK(!netcfg::adapterLuid(L"ZavruTun", std::nullopt, api));
    net.indexKnown = false;
    CHECK(!netcfg::adapterLuid(L"ZavruTun", 7, api));
}

void theAdapterGetsItsResolvers()
{
    net = FakeNet{};
    auto api = fakeNetApi();
    const std::vector<std::uint32_t> servers{0x01010101, 0x08080808};
    CHECK(netcfg::setAdapterDns(kLuid, servers, api) == ERROR_SUCCESS);
    CHECK(same(net.dnsGuid, kAdapterGuid));
    CHECK(net.version == 1 && net.flags == 0x0002);
    // Host-order numbers become dotted text, joined by commas in the order given.
    CHECK(net.nameServer == L"1.1.1.1,8.8.8.8");
    // Where the system call is available and succeeds, no program is started.
    CHECK(net.programs.empty());
    CHECK(netcfg::flushResolverCache(api) && net.flushed);

    // Where the system lacks SetInterfaceDnsSettings: netsh by its full path, one run a server.
    api.setInterfaceDnsSettings = nullptr;
    CHECK(netcfg::setAdapterDns(kLuid, servers, api) == ERROR_SUCCESS);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring netsh = std::wstring(system) + L"\\netsh.exe";
    // The first server is set, which replaces the list, and the next is added at its place,
    // index=2. The name is the interface index 23 from netToIndex, so no adapter name needs
    // quoting.
    CHECK((
        net.programs ==
        std::vector<std::wstring>{
            netsh + L" | interface ipv4 set dnsservers name=23 source=static address=1.1.1.1 register=none validate=no",
            netsh + L" | interface ipv4 add dnsservers name=23 address=8.8.8.8 index=2 validate=no"}));
    // A drive letter comes before the colon, so the path is absolute and the program is not looked
    // up along the search path.
    CHECK(netsh.find(L":\\") == 1);
    // The real runner: a system program by its full path, its exit code; a missing one, -1.
    const auto &real = netcfg::systemIpHelperApi();
    CHECK(real.runProgram(std::wstring(system) + L"\\cmd.exe", L"/c exit 3") == 3);
    CHECK(real.runProgram(std::wstring(system) + L"\\no-such-tool.exe", L"") == -1);

    // A program that starts but reports failure by its exit code must make setAdapterDns fail too.
    api.runProgram = [](const std::wstring &, const std::wstring &) { return 1; };
    CHECK(netcfg::setAdapterDns(kLuid, servers, api) != ERROR_SUCCESS);
    api.dnsFlushResolverCache = nullptr;
    CHECK(!netcfg::flushResolverCache(api));
}

/// A hand-built adapter list, as GetAdaptersAddresses returns it.
struct FakeAdapter {
    IP_ADAPTER_ADDRESSES adapter{};
    // Runs parallel to `sockets`: entry j here describes socket j. The pointers between the two
    // stay unset until link(), because a growing vector moves its elements.
    std::vector<IP_ADAPTER_UNICAST_ADDRESS> unicast;
    std::vector<SOCKADDR_INET> sockets;
    std::wstring name;
};
void addAddress(FakeAdapter &a, const char *text, UINT8 length)
{
    SOCKADDR_INET s{};
    if (std::strchr(text, ':')) {
        s.Ipv6.sin6_family = AF_INET6;
        // Only the forms the test uses: "fd12:3456:789a:1::20" and "fe80::1".
        if (std::strcmp(text, "fe80::1") == 0) {
            s.Ipv6.sin6_addr.s6_addr[0] = 0xFE;
            s.Ipv6.sin6_addr.s6_addr[1] = 0x80;
            s.Ipv6.sin6_addr.s6_addr[15] = 1;
        } else {
            const unsigned char ula[16] = {0xFD, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x20};
            std::memcpy(s.Ipv6.sin6_addr.s6_addr, ula, 16);
        }
    } else {
        s.Ipv4.sin_family = AF_INET;
        // The parsed address is in host order and a socket address wants network order. The
        // optional is dereferenced unseen, so the text must be a valid IPv4 address.
        s.Ipv4.sin_addr.s_addr = htonl(*leak::parseIpv4(text));
    }
    a.sockets.push_back(s);
    IP_ADAPTER_UNICAST_ADDRESS u{};
    u.OnLinkPrefixLength = length;
    a.unicast.push_back(u);
}
void link(std::vector<FakeAdapter> &list)
{
    // Run this once every adapter and address is in place. The pointers lead into the vectors and
    // strings, so adding, moving or renaming anything afterwards leaves them dangling.
    for (std::size_t i = 0; i < list.size(); ++i) {
        FakeAdapter &a = list[i];
        for (std::size_t j = 0; j < a.unicast.size(); ++j) {
            a.unicast[j].Address.lpSockaddr = reinterpret_cast<sockaddr *>(&a.sockets[j]);
            a.unicast[j].Next = j + 1 < a.unicast.size() ? &a.unicast[j + 1] : nullptr;
        }
        a.adapter.FirstUnicastAddress = a.unicast.empty() ? nullptr : &a.unicast[0];
        a.adapter.FriendlyName = a.name.data();
        a.adapter.Next = i + 1 < list.size() ? &list[i + 1].adapter : nullptr;
    }
}

void theLanIsTheOtherAdaptersPrivatePrefixes()
{
    std::vector<FakeAdapter> list(6);
    auto setUp = [](FakeAdapter &a, const wchar_t *name, IF_OPER_STATUS status, IFTYPE type, std::uint64_t luid) {
        a.name = name;
        a.adapter.OperStatus = status;
        a.adapter.IfType = type;
        a.adapter.Luid.Value = luid;
    };
    // The one adapter with both families. Its IPv4 and its fd12 address each yield a prefix, while
    // the link-local fe80::1 yields none.
    setUp(list[0], L"Wi-Fi", IfOperStatusUp, IF_TYPE_IEEE80211, 3);
    addAddress(list[0], "192.168.1.66", 24);
    addAddress(list[0], "fd12:3456:789a:1::20", 64);
    addAddress(list[0], "fe80::1", 64);
    setUp(list[1], L"Ethernet", IfOperStatusDown, IF_TYPE_ETHERNET_CSMACD, 4);
    addAddress(list[1], "10.1.2.3", 8);
    // Up and private, but this is the tunnel itself, told by its LUID.
    setUp(list[2], L"ZavruTun", IfOperStatusUp, IF_TYPE_PROP_VIRTUAL, kLuid);
    addAddress(list[2], "10.0.0.1", 24);
    setUp(list[3], L"Loopback Pseudo-Interface 1", IfOperStatusUp, IF_TYPE_SOFTWARE_LOOPBACK, 1);
    addAddress(list[3], "127.0.0.1", 8);
    // Up and not ours, but the address is public, so its network does not count as LAN.
    setUp(list[4], L"Modem", IfOperStatusUp, IF_TYPE_PPP, 5);
    addAddress(list[4], "203.0.113.9", 24);
    setUp(list[5], L"Docker", IfOperStatusUp, IF_TYPE_ETHERNET_CSMACD, 6);
    addAddress(list[5], "172.17.0.1", 16);
    link(list);

    const netcfg::LanPrefixes lan = netcfg::lanPrefixesOf(&list[0].adapter, kLuid, L"ZavruTun");
    CHECK((lan.v4 == std::vector<leak::Ipv4Prefix>{{0xC0A80100, 24}, {0xAC110000, 16}}));
    // The address ended in 0x20; a last byte of 0 shows that the part beyond the 64 bits was
    // cleared.
    CHECK(lan.v6.size() == 1 && lan.v6[0].length == 64 && lan.v6[0].address[0] == 0xFD && lan.v6[0].address[15] == 0);
    // While the tunnel has no LUID (down, reconnecting), its adapter is known by its name.
    const netcfg::LanPrefixes byName = netcfg::lanPrefixesOf(&list[0].adapter, 0, L"ZavruTun");
    CHECK(byName.v4 == lan.v4);

    // The real list under wine: it answers without failing.
    const netcfg::LanPrefixes real = netcfg::lanPrefixes(0, L"ZavruTun");
    // Printed, not compared: the numbers depend on the machine the test runs on.
    std::printf("this machine's LAN prefixes: %zu IPv4, %zu IPv6\n", real.v4.size(), real.v6.size());
}

void anAddressChangeIsHeard()
{
    net = FakeNet{};
    int changes = 0;
    {
        netcfg::AddressChangeWatch watch([&changes] { ++changes; }, fakeNetApi());
        CHECK(watch.status() == NO_ERROR);
        // Unspecified means both IPv4 and IPv6, so one registration covers the changes of either.
        CHECK(net.family == AF_UNSPEC);
        CHECK(net.callback != nullptr);
        MIB_UNICASTIPADDRESS_ROW row{};
        // Called directly on this thread, so the counter needs no lock here; the system itself
        // reports changes from threads of its own.
        net.callback(net.context, &row, MibAddInstance);
        net.callback(net.context, &row, MibDeleteInstance);
        CHECK(changes == 2);
        CHECK(net.cancelled == nullptr);
    }
    // Leaving the scope destroys the watch, which must cancel with the very handle that netNotify
    // gave out. A registration that outlived it would call back into a dead object.
    CHECK(net.cancelled == reinterpret_cast<HANDLE>(0x77));

    // The real registration under wine, and its cancellation.
    {
        netcfg::AddressChangeWatch watch([] {});
        std::printf("address change registration: %lu\n", static_cast<unsigned long>(watch.status()));
    }
    // The tunnel's name is unknown to this machine.
    CHECK(!netcfg::adapterLuid(L"ZavruTun-test-absent", std::nullopt));
}

} // namespace

int main()
{
    // The constants and the layouts come first because the later comparisons rest on them. Each
    // test that uses a recording table starts by resetting it, so none depends on what another
    // left there.
    identifiersMatchTheSecondSource();
    structuresHaveTheirWindowsX64Layout();
    theLifetimeIsOneTransactionPerChange();
    theFirstTransactionTakesOverOurKeys();
    rowsBecomeTheirFields();
    aFailureAtEachCallLeavesNothingHalfApplied();
    underWineThePlatformIsRefusedWhole();
    theAdapterIsFoundByNameOrElseByIndex();
    theAdapterGetsItsResolvers();
    theLanIsTheOtherAdaptersPrivatePrefixes();
    anAddressChangeIsHeard();
    return check::finish();
}
