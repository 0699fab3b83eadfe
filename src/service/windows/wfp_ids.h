#pragma once
// The filtering platform's identifiers that leak protection uses, written from Microsoft's
// published definitions (fwpmu.h, fwpmtypes.h): Debian's mingw-w64 has the structures and the
// functions but none of the layer and condition GUIDs, nor the session and filter flags. The
// names are our own, so that they never collide with a Windows SDK that has them. Each value is
// checked in tests/windows/tst_leak_filters.cpp against a second public source.
#include <windows.h>

namespace wfp {

// Layers (fwpmu.h): the ALE authorisation of outbound connections and of accepted inbound ones.
inline constexpr GUID kLayerAleAuthConnectV4{
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
inline constexpr GUID kLayerAleAuthRecvAcceptV4{
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
inline constexpr GUID kLayerAleAuthConnectV6{
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
inline constexpr GUID kLayerAleAuthRecvAcceptV6{
    0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};

// Condition fields (fwpmu.h). ICMP's type and code travel in the local and remote port's fields
// (FWPM_CONDITION_ICMP_TYPE and _CODE are defined as those two).
inline constexpr GUID kConditionAleAppId{0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
inline constexpr GUID kConditionIpProtocol{
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
inline constexpr GUID kConditionIpLocalAddress{
    0xd9ee00de, 0xc1ef, 0x4617, {0xbf, 0xe3, 0xff, 0xd8, 0xf5, 0xa0, 0x89, 0x57}};
inline constexpr GUID kConditionIpRemoteAddress{
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
inline constexpr GUID kConditionIpLocalPort{
    0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
inline constexpr GUID kConditionIpRemotePort{
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
inline constexpr GUID kConditionIpLocalInterface{
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
inline constexpr GUID kConditionFlags{0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
inline constexpr const GUID &kConditionIcmpType = kConditionIpLocalPort;
inline constexpr const GUID &kConditionIcmpCode = kConditionIpRemotePort;

// Flags (fwpmtypes.h, fwptypes.h).
inline constexpr UINT32 kSessionFlagDynamic = 0x00000001;                    // FWPM_SESSION_FLAG_DYNAMIC
inline constexpr UINT32 kFilterFlagNone = 0x00000000;                        // FWPM_FILTER_FLAG_NONE
inline constexpr UINT32 kFilterFlagPersistent = 0x00000001;                  // FWPM_FILTER_FLAG_PERSISTENT: never ours
inline constexpr UINT32 kFilterFlagClearActionRight = 0x00000008;            // FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT
inline constexpr UINT32 kConditionFlagIsLoopback = 0x00000001;               // FWP_CONDITION_FLAG_IS_LOOPBACK
inline constexpr UINT32 kActionFlagTerminating = 0x00001000;                 // FWP_ACTION_FLAG_TERMINATING
inline constexpr UINT32 kActionBlock = 0x00000001 | kActionFlagTerminating;  // FWP_ACTION_BLOCK
inline constexpr UINT32 kActionPermit = 0x00000002 | kActionFlagTerminating; // FWP_ACTION_PERMIT
inline constexpr UINT32 kRpcAuthnWinNt = 10;                                 // RPC_C_AUTHN_WINNT

// Ours: the provider and the sublayer that own every filter, named "Zavru VPN". Fixed, so that
// objects a previous run left under them can be found and removed.
inline constexpr GUID kProviderKey{0xd8452b10, 0x708f, 0x4fb7, {0x8e, 0x0b, 0xce, 0x5c, 0x97, 0x4b, 0xbb, 0x38}};
inline constexpr GUID kSublayerKey{0x6d5b4e59, 0x98e6, 0x4b8b, {0x93, 0xb5, 0x12, 0x66, 0xcb, 0x23, 0x18, 0x27}};

} // namespace wfp
