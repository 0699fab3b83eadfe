#pragma once
// An evaluator of the filtering platform's documented arbitration within one sublayer: of the
// filters at the flow's layer whose conditions all match, the one with the highest weight
// decides. Conditions on different fields must all match; of the conditions on one field, any
// one is enough. A flow that no filter matches is left to the other sublayers (permitted here).
// The tests run tables of flows through leak protection's plans with it.
#include "service/leak_plan.h"

#include <variant>

namespace wfp_eval {

using Address = std::variant<std::uint32_t, leak::Ipv6Address>;

/// What the platform knows of a flow at an ALE layer. For ICMP, localPort is the type and
/// remotePort the code, as the platform carries them.
struct Flow {
    leak::Layer layer = leak::Layer::ConnectV4;
    std::string app;
    std::uint8_t protocol = leak::kProtocolTcp;
    Address local = std::uint32_t{0};
    Address remote = std::uint32_t{0};
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
    std::uint64_t interfaceLuid = 0;
    std::uint32_t flags = 0;
};

struct Verdict {
    leak::Action action = leak::Action::Permit;
    /// Whether a filter of the sublayer matched at all.
    bool matched = false;
    /// Whether filters of both actions matched at the winning weight: the platform's choice
    /// among them is not defined, so a plan must never let that happen.
    bool tie = false;
    const leak::Filter *winner = nullptr;
};

inline bool inside(const leak::Ipv6Address &a, const leak::Ipv6Prefix &p)
{
    for (std::size_t bit = 0; bit < p.length; ++bit) {
        const auto m = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if ((a[bit / 8] & m) != (p.address[bit / 8] & m))
            return false;
    }
    return true;
}

inline bool addressMatches(const Address &address, const leak::Value &value)
{
    if (const auto *v4 = std::get_if<std::uint32_t>(&address)) {
        if (const auto *exact = std::get_if<std::uint32_t>(&value))
            return *v4 == *exact;
        if (const auto *prefix = std::get_if<leak::Ipv4Prefix>(&value)) {
            const std::uint32_t mask = prefix->length == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix->length);
            return (*v4 & mask) == (prefix->address & mask);
        }
        return false;
    }
    const auto &v6 = std::get<leak::Ipv6Address>(address);
    if (const auto *exact = std::get_if<leak::Ipv6Address>(&value))
        return v6 == *exact;
    if (const auto *prefix = std::get_if<leak::Ipv6Prefix>(&value))
        return inside(v6, *prefix);
    return false;
}

inline bool conditionMatches(const Flow &flow, const leak::Condition &c)
{
    using leak::Field;
    const auto integer = [&c](std::uint64_t actual) {
        return std::visit(
            [actual, &c](const auto &v) -> bool {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_integral_v<T>)
                    return c.match == leak::Match::FlagsAllSet ? (actual & v) == v : actual == v;
                else
                    return false;
            },
            c.value);
    };
    switch (c.field) {
    case Field::AppId: {
        const auto *app = std::get_if<leak::AppPath>(&c.value);
        return app && app->utf8 == flow.app;
    }
    case Field::Protocol:
        return std::holds_alternative<std::uint8_t>(c.value) && integer(flow.protocol);
    case Field::LocalAddress:
        return addressMatches(flow.local, c.value);
    case Field::RemoteAddress:
        return addressMatches(flow.remote, c.value);
    case Field::LocalPort:
    case Field::IcmpType:
        return std::holds_alternative<std::uint16_t>(c.value) && integer(flow.localPort);
    case Field::RemotePort:
    case Field::IcmpCode:
        return std::holds_alternative<std::uint16_t>(c.value) && integer(flow.remotePort);
    case Field::LocalInterface:
        return std::holds_alternative<std::uint64_t>(c.value) && integer(flow.interfaceLuid);
    case Field::Flags:
        return std::holds_alternative<std::uint32_t>(c.value) && integer(flow.flags);
    }
    return false;
}

/// The type and code share the ports' fields on the platform: one field key for both.
inline leak::Field key(leak::Field f)
{
    if (f == leak::Field::IcmpType)
        return leak::Field::LocalPort;
    if (f == leak::Field::IcmpCode)
        return leak::Field::RemotePort;
    return f;
}

inline bool filterMatches(const Flow &flow, const leak::Filter &filter)
{
    if (filter.layer != flow.layer)
        return false;
    for (const leak::Condition &c : filter.conditions) {
        bool any = false;
        for (const leak::Condition &other : filter.conditions)
            if (key(other.field) == key(c.field) && conditionMatches(flow, other))
                any = true;
        if (!any)
            return false;
    }
    return true;
}

inline Verdict evaluate(const leak::Plan &plan, const Flow &flow)
{
    Verdict verdict;
    for (const leak::Filter &f : plan.filters) {
        if (!filterMatches(flow, f))
            continue;
        if (!verdict.matched || f.weight > verdict.winner->weight) {
            verdict = Verdict{f.action, true, false, &f};
        } else if (f.weight == verdict.winner->weight && f.action != verdict.action) {
            verdict.tie = true;
        }
    }
    return verdict;
}

} // namespace wfp_eval
