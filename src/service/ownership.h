#pragma once

#include "platform/service_platform.h"

#include <QString>

#include <optional>

/// Who may drive the service. Ownership belongs to a user: the service reads each client's
/// identity when it accepts the connection, and decides at the client's greeting.
namespace ownership {

using Identity = platform::ClientIdentity;

/// What the service knows when a greeting arrives.
struct State {
    /// The user of the connection that owns the service now, while it is connected.
    std::optional<QString> ownerUser;
    /// The user of the last owner, while its session has not ended: a core runs, routes exist,
    /// or the clean-up after its connection is still under way.
    std::optional<QString> endingUser;
};

enum class Verdict {
    Serve,   ///< the greeting is answered and its connection owns the service
    Replace, ///< the owner's connection is ended (and its session with it), then the newcomer is served
    Busy,    ///< told "busy" and let go
};

/// The rule: while a session runs, every other user's connection is busy; the same user
/// connecting again replaces their old connection, and an elevated administrator may end any
/// session. Once the session has ended and its clean-up is done, whoever greets is served.
inline Verdict decide(const State &state, const Identity &newcomer)
{
    if (newcomer.user.isEmpty())
        return Verdict::Busy; // a client the system could not name is nobody's to serve
    if (state.ownerUser)
        return *state.ownerUser == newcomer.user || newcomer.administrator ? Verdict::Replace : Verdict::Busy;
    if (state.endingUser)
        return *state.endingUser == newcomer.user || newcomer.administrator ? Verdict::Serve : Verdict::Busy;
    return Verdict::Serve;
}

} // namespace ownership
