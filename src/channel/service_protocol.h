#pragma once

#include "channel/adapter_counters.h"
#include "channel/recorded_routes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

/// The channel between the window and the privileged service: frames of a 4-byte big-endian
/// length and one compact JSON object. The window sends requests, each with its own id; the
/// service answers each with a reply of the same id and sends the core's output and exit as
/// events. The requests form a closed set and carry no text that the service pastes into a
/// command: the only outside value is the client id, which goes into the core's document
/// through the JSON writer.
///
/// The types below are the whole protocol, and this codec is the one place that knows how they
/// look on the wire; both ends encode and decode through it. Decoding is strict in every
/// direction: a message with an unknown kind, a missing or mistyped member, or a member its kind
/// does not have is no message of this protocol, and whoever receives one ends the channel.
namespace service_protocol {

inline constexpr int kVersion = 3;
/// The largest frame either side accepts; a longer one ends the connection.
inline constexpr qint32 kMaxFrame = 64 * 1024;
/// The longest client id a start accepts (a UUID has 36 characters).
inline constexpr qsizetype kMaxClientId = 256;
/// The longest text an event carries (a chunk of the core's output, a log line): the encoder
/// cuts what is longer, so that an event fits a frame even with every character escaped.
inline constexpr qsizetype kMaxEventText = kMaxFrame / 8;

// ---------------------------------------------------------------------------------------------
// Requests: window → service.

/// What the window may ask.
enum class Op {
    Hello,          ///< the version check; the first request of a connection
    StartCore,      ///< writes the document with the client id and starts the core
    StopCore,       ///< ends the core and waits for its exit
    SetUpRoutes,    ///< runs the route script and records its routes
    CleanUp,        ///< deletes the recorded routes
    SampleCounters, ///< one sample of the adapter's byte counters
    LeakProtection, ///< arms or disarms leak protection: the user's intent, which only the window knows
};

struct Request {
    qint64 id = 0;
    Op op = Op::Hello;
    int version = 0;  ///< Hello only
    QString clientId; ///< StartCore only
    bool armed = false; ///< LeakProtection only
    bool operator==(const Request &) const = default;
};

/// The request a frame's payload holds; nothing for anything else (not JSON, an unknown
/// operation, a missing, extra or mistyped member, a negative id, a client id that is too long).
std::optional<Request> decodeRequest(const QByteArray &payload);
/// The frame of `request`.
QByteArray encodeRequest(const Request &request);

// ---------------------------------------------------------------------------------------------
// Replies: service → window, one to each request, under its id. Each operation has its own.

struct HelloReply {
    int version = kVersion; ///< the service's version of the protocol
    bool operator==(const HelloReply &) const = default;
};
struct StartCoreReply {
    std::optional<QString> failure; ///< why the core did not start
    qint64 pid = 0;                 ///< the running core's process, when there is no failure
    bool operator==(const StartCoreReply &) const = default;
};
struct StopCoreReply {
    bool operator==(const StopCoreReply &) const = default;
};
struct RouteReply {
    RecordedRoutes added;  ///< the routes this run of the script added
    RecordedRoutes routes; ///< all routes recorded after it
    std::optional<QString> failure; ///< why the tunnel cannot be used (its adapter was not found)
    bool operator==(const RouteReply &) const = default;
};
struct CleanUpReply {
    bool operator==(const CleanUpReply &) const = default;
};
struct CountersReply {
    /// Nothing when the command did not end by itself or its output did not read as two counters.
    std::optional<AdapterCounters> counters;
    bool operator==(const CountersReply &) const = default;
};
struct LeakProtectionReply {
    std::optional<QString> failure; ///< the system's error text when the filters were refused
    bool operator==(const LeakProtectionReply &) const = default;
};
/// In the order of Op: the alternative's index is the operation it answers.
using ReplyBody = std::variant<HelloReply, StartCoreReply, StopCoreReply, RouteReply, CleanUpReply, CountersReply,
                               LeakProtectionReply>;

struct Reply {
    qint64 id = 0; ///< the id of the request it answers
    ReplyBody body;
    bool operator==(const Reply &) const = default;
};

/// The operation whose request `body` answers.
Op answered(const ReplyBody &body);

/// The reply a frame's payload holds, read as the answer to a request of `op`; nothing for
/// anything else. A greeting's reply from a service of another version is taken by its version
/// alone: the rest of it is that version's business.
std::optional<Reply> decodeReply(const QByteArray &payload, Op op);
/// The frame of `reply`.
QByteArray encodeReply(const Reply &reply);

// ---------------------------------------------------------------------------------------------
// Events: service → window, unasked.

/// A chunk of the core's output, decoded.
struct OutputEvent {
    bool error = false; ///< from its standard error
    QString data;
    bool operator==(const OutputEvent &) const = default;
};
/// A core of this session has exited.
struct ExitEvent {
    qint64 pid = 0;
    bool operator==(const ExitEvent &) const = default;
};
/// A line of the service's tunnel log ("[route] ..."), for the window's log.
struct LogEvent {
    QString text;
    bool operator==(const LogEvent &) const = default;
};
/// Another window owns the service; the service closes this connection next.
struct BusyEvent {
    bool operator==(const BusyEvent &) const = default;
};
using Event = std::variant<OutputEvent, ExitEvent, LogEvent, BusyEvent>;

/// The event a frame's payload holds, by its kind; nothing for anything else.
std::optional<Event> decodeEvent(const QByteArray &payload);
/// The frame of `event`; its text cut to kMaxEventText characters.
QByteArray encodeEvent(const Event &event);

// ---------------------------------------------------------------------------------------------

/// Whatever the service sends: an event, or the reply to one of the window's requests.
using ServiceMessage = std::variant<Event, Reply>;
/// The operation of the request that an id names; nothing when no request of that id waits.
using PendingOp = std::function<std::optional<Op>(qint64 id)>;
/// What a frame from the service holds: an event by its kind, or a reply read against the request
/// it answers (`pending`); nothing for anything else, a reply to no waiting request included.
std::optional<ServiceMessage> decodeServiceMessage(const QByteArray &payload, const PendingOp &pending);

/// The frame of `message`: its length, then its compact JSON.
QByteArray frame(const QJsonObject &message);

/// Collects the bytes of a stream and gives its frames one by one.
class FrameReader {
public:
    enum class Status { Frame, NeedMore, Oversized };
    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    /// The next whole frame's payload into `payload`, or why there is none.
    Status next(QByteArray &payload);
    /// Part of a frame has arrived and the rest has not.
    bool partial() const { return !m_buffer.isEmpty(); }

private:
    QByteArray m_buffer;
};

/// Names on the wire.
QString opName(Op op);

} // namespace service_protocol
