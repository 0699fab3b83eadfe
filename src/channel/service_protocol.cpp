/*
 * Converts requests, replies and events between their structs and JSON, each message framed by a
 * four-byte length. Encoders build an object and pass it to frame(); on the way in, FrameReader
 * cuts payloads out of its buffer and the decoders read them through Members, so that a mistyped
 * or unexpected member normally refuses the message. A reply does not name its operation, so
 * reading one takes the operation that was asked under its id. The tables of names follow the
 * order of the variants' alternatives and must change together with them.
 */
#include "channel/service_protocol.h"

#include <QJsonDocument>
#include <QtEndian>

#include <array>
#include <limits>
#include <type_traits>
#include <utility>

namespace service_protocol {
namespace {
// The members of the wire format; nothing outside this file names them.
const QLatin1String kId("id");
const QLatin1String kOp("op");
const QLatin1String kVersionMember("version");
const QLatin1String kClientId("clientId");
const QLatin1String kArmed("armed");
const QLatin1String kPid("pid");
const QLatin1String kError("error");
const QLatin1String kAdded("added");
const QLatin1String kRoutes("routes");
const QLatin1String kTunIfIndex("tunIfIndex");
const QLatin1String kBypassRouteHost("bypassRouteHost");
const QLatin1String kReceived("received");
const QLatin1String kSent("sent");
const QLatin1String kEvent("ev");
const QLatin1String kStream("stream");
const QLatin1String kData("data");
const QLatin1String kText("text");
const QLatin1String kStandardOutput("out");
const QLatin1String kStandardError("err");

// answered() indexes this table by the position of a reply's body, so the rows must keep the order
// of ReplyBody's alternatives. opName() and decodeRequest() search it instead.
constexpr std::array<std::pair<Op, const char *>, 7> kOps{{
    {Op::Hello, "hello"},
    {Op::StartCore, "startCore"},
    {Op::StopCore, "stopCore"},
    {Op::SetUpRoutes, "setUpRoutes"},
    {Op::CleanUp, "cleanUp"},
    {Op::SampleCounters, "sampleCounters"},
    {Op::LeakProtection, "leakProtection"},
}};

/// The events' kinds on the wire, in the order of Event's alternatives.
constexpr std::array<const char *, 4> kEventKinds{"output", "exit", "log", "busy"};
// The sizes catch an alternative added without its row, and the checks by type below tie three
// values of Op to their places in ReplyBody. The order of the rows in both tables is kept by hand.
static_assert(kEventKinds.size() == std::variant_size_v<Event>);
static_assert(kOps.size() == std::variant_size_v<ReplyBody>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(Op::SetUpRoutes), ReplyBody>, RouteReply>);
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(Op::SampleCounters), ReplyBody>, CountersReply>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<size_t>(Op::LeakProtection), ReplyBody>,
                             LeakProtectionReply>);

/// Reads the members of one message and counts those it read: a message is whole when nothing
/// was mistyped and every member it holds was read. A member that is absent reads as nothing and
/// leaves it to the caller whether it was required.
class Members {
public:
    explicit Members(QJsonObject object) : m_object(std::move(object)) {}

    std::optional<qint64> integer(QLatin1String name)
    {
        return take(name, [](const QJsonValue &value) -> std::optional<qint64> {
            // toInteger() returns its default for a number that is not a whole qint64, so the
            // smallest qint64 marks "no integer" and cannot itself be read. 7 reads as 7; 1.5
            // reads as nothing and fails the message.
            constexpr qint64 kNone = std::numeric_limits<qint64>::min();
            const qint64 number = value.isDouble() ? value.toInteger(kNone) : kNone;
            return number == kNone ? std::nullopt : std::optional<qint64>(number);
        });
    }
    std::optional<QString> string(QLatin1String name)
    {
        return take(name, [](const QJsonValue &value) {
            return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
        });
    }
    std::optional<bool> boolean(QLatin1String name)
    {
        return take(name, [](const QJsonValue &value) {
            return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
        });
    }
    std::optional<QJsonObject> object(QLatin1String name)
    {
        return take(name, [](const QJsonValue &value) {
            return value.isObject() ? std::optional<QJsonObject>(value.toObject()) : std::nullopt;
        });
    }
    /// The message cannot be one of the protocol's, whatever else it holds.
    void fail() { m_failed = true; }
    // With {"id":3,"x":1} and only the id read, m_read is 1 and the size 2, so the message is not
    // whole. Ask only after the last member has been read.
    bool whole() const { return !m_failed && m_read == m_object.size(); }

private:
    // An absent member changes neither the count nor the failure; a mistyped one fails the message
    // for good. Read each name once at most: a second read would count again, and m_read would no
    // longer match the object's size.
    template <typename Read> auto take(QLatin1String name, Read read) -> decltype(read(QJsonValue()))
    {
        const auto found = m_object.constFind(name);
        if (found == m_object.constEnd())
            return std::nullopt;
        auto value = read(found.value());
        if (value)
            ++m_read;
        else
            m_failed = true;
        return value;
    }

    const QJsonObject m_object;
    qsizetype m_read = 0;
    bool m_failed = false;
};

// Malformed text, an empty payload and a document whose top level is an array all give nothing.
std::optional<QJsonObject> objectOf(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

/// An id of this protocol: a whole number, not negative.
std::optional<qint64> idOf(Members &members)
{
    const std::optional<qint64> id = members.integer(kId);
    if (id && *id < 0)
        members.fail();
    return id && *id >= 0 ? id : std::nullopt;
}

std::optional<int> versionOf(Members &members)
{
    const std::optional<qint64> version = members.integer(kVersionMember);
    // The range is checked before narrowing to int: 3000000000 is above 2147483647 and reads as
    // nothing instead of as some other version.
    if (!version || *version < std::numeric_limits<int>::min() || *version > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*version);
}

// A route that is not set leaves its member out. A null in its place would be refused by
// routesFrom() as mistyped.
QJsonObject routesObject(const RecordedRoutes &routes)
{
    QJsonObject object;
    if (routes.tunIfIndex)
        object.insert(kTunIfIndex, *routes.tunIfIndex);
    if (routes.bypassRouteHost)
        object.insert(kBypassRouteHost, *routes.bypassRouteHost);
    return object;
}

/// Only what the service could itself have recorded: an index fit for a command, a host; an
/// empty host is none.
std::optional<RecordedRoutes> routesFrom(const QJsonObject &object)
{
    Members members(object);
    RecordedRoutes routes;
    routes.tunIfIndex = members.string(kTunIfIndex);
    // An empty index refuses the whole object, just as "12a" does, while an empty host below
    // merely reads as none.
    if (routes.tunIfIndex && !isInterfaceIndex(*routes.tunIfIndex))
        return std::nullopt;
    routes.bypassRouteHost = members.string(kBypassRouteHost);
    if (routes.bypassRouteHost && routes.bypassRouteHost->isEmpty())
        routes.bypassRouteHost.reset();
    // string() returns nothing for a mistyped member as well as for an absent one; this check
    // tells them apart and also refuses unknown names.
    if (!members.whole())
        return std::nullopt;
    return routes;
}

// Reads the members that belong to the answer to `op`. Leftover members and mistyped optional ones
// are not noticed here: the caller must ask whole() afterwards.
std::optional<ReplyBody> replyBody(Members &members, Op op)
{
    switch (op) {
    case Op::Hello: {
        const std::optional<int> version = versionOf(members);
        if (!version)
            return std::nullopt;
        return HelloReply{*version};
    }
    case Op::StartCore: {
        StartCoreReply reply;
        reply.failure = members.string(kError);
        const std::optional<qint64> pid = members.integer(kPid);
        if (reply.failure.has_value() == pid.has_value())
            return std::nullopt; // one of the two, always
        // A failed start has no pid and leaves 0 here, so failure is what tells the two outcomes
        // apart.
        reply.pid = pid.value_or(0);
        return reply;
    }
    case Op::StopCore:
        return StopCoreReply{};
    case Op::SetUpRoutes: {
        const std::optional<QJsonObject> added = members.object(kAdded);
        const std::optional<QJsonObject> routes = members.object(kRoutes);
        if (!added || !routes)
            return std::nullopt;
        // Each nested object is counted by Members of its own; the outer count covers only the
        // names "added" and "routes".
        const std::optional<RecordedRoutes> addedRoutes = routesFrom(*added);
        const std::optional<RecordedRoutes> allRoutes = routesFrom(*routes);
        if (!addedRoutes || !allRoutes)
            return std::nullopt;
        return RouteReply{*addedRoutes, *allRoutes, members.string(kError)};
    }
    case Op::CleanUp:
        return CleanUpReply{};
    case Op::SampleCounters: {
        const std::optional<qint64> received = members.integer(kReceived);
        const std::optional<qint64> sent = members.integer(kSent);
        if (received.has_value() != sent.has_value())
            return std::nullopt; // both counters, or none
        // No counters is a valid answer, distinct from counters that are both 0.
        if (!received)
            return CountersReply{};
        return CountersReply{AdapterCounters{*received, *sent}};
    }
    case Op::LeakProtection: {
        LeakProtectionReply reply;
        reply.failure = members.string(kError);
        return reply;
    }
    }
    // Only a value of Op outside the cases above gets here.
    return std::nullopt;
}

std::optional<Reply> replyFrom(const QJsonObject &object, Op op)
{
    // A message that names an event's kind is an event, whatever else it carries: even a
    // greeting of another version, which is otherwise read loosely, is no reply then, so that
    // every reader of a message takes it for the same thing.
    if (object.contains(kEvent))
        return std::nullopt;
    Members members(object);
    const std::optional<qint64> id = idOf(members);
    if (!id)
        return std::nullopt;
    std::optional<ReplyBody> body = replyBody(members, op);
    if (!body)
        return std::nullopt;
    // A service of another version is told apart by its version alone.
    const auto *hello = std::get_if<HelloReply>(&*body);
    // Extra or mistyped members are forgiven only in a greeting whose version differs from
    // kVersion. Its id and version must still be readable, since both were required above.
    if (!members.whole() && !(hello && hello->version != kVersion))
        return std::nullopt;
    return Reply{*id, std::move(*body)};
}

// The kind decides which other members are read. The branches pick names from kEventKinds by
// position, so they depend on its order as encodeEvent() does.
std::optional<Event> eventFrom(const QJsonObject &object)
{
    Members members(object);
    const std::optional<QString> kind = members.string(kEvent);
    if (!kind)
        return std::nullopt;
    std::optional<Event> event;
    if (*kind == QLatin1String(kEventKinds[0])) {
        const std::optional<QString> stream = members.string(kStream);
        // An optional without a value equals neither name, so a missing stream is refused here
        // too, and *stream below is certain to hold one.
        if (stream != kStandardOutput && stream != kStandardError)
            return std::nullopt;
        // A chunk may come without its data; it reads as an empty one.
        event = OutputEvent{*stream == kStandardError, members.string(kData).value_or(QString())};
    } else if (*kind == QLatin1String(kEventKinds[1])) {
        const std::optional<qint64> pid = members.integer(kPid);
        if (!pid)
            return std::nullopt;
        event = ExitEvent{*pid};
    } else if (*kind == QLatin1String(kEventKinds[2])) {
        const std::optional<QString> text = members.string(kText);
        if (!text)
            return std::nullopt;
        event = LogEvent{*text};
    } else if (*kind == QLatin1String(kEventKinds[3])) {
        event = BusyEvent{};
    }
    // An unknown kind has left event empty. whole() refuses mistyped data, which read as an empty
    // chunk above, and stray members such as a pid in a "busy" event.
    if (!event || !members.whole())
        return std::nullopt;
    return event;
}
} // namespace

QString opName(Op op)
{
    for (const auto &[known, name] : kOps) {
        if (known == op)
            return QString::fromLatin1(name);
    }
    // An operation without a row in kOps has an empty name, which decodeRequest() would not
    // recognise.
    return {};
}

// Gives a request only when the id, a known operation and exactly that operation's members are
// there; otherwise nothing, with no reason given to the caller.
std::optional<Request> decodeRequest(const QByteArray &payload)
{
    const std::optional<QJsonObject> object = objectOf(payload);
    if (!object)
        return std::nullopt;
    Members members(*object);
    const std::optional<qint64> id = idOf(members);
    const std::optional<QString> op = members.string(kOp);
    if (!id || !op)
        return std::nullopt;
    Request request;
    request.id = *id;
    bool known = false;
    // request.op alone cannot show whether a row matched, so `known` records it.
    for (const auto &[value, wire] : kOps) {
        if (*op == QLatin1String(wire)) {
            request.op = value;
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    // Only the members of the operation itself: anything else is not a request of this protocol.
    if (request.op == Op::Hello) {
        const std::optional<int> version = versionOf(members);
        if (!version)
            return std::nullopt;
        request.version = *version;
    } else if (request.op == Op::StartCore) {
        const std::optional<QString> clientId = members.string(kClientId);
        // The limit counts QString's UTF-16 units, not the bytes on the wire. An empty id passes
        // this check.
        if (!clientId || clientId->size() > kMaxClientId)
            return std::nullopt;
        request.clientId = *clientId;
    } else if (request.op == Op::LeakProtection) {
        const std::optional<bool> armed = members.boolean(kArmed);
        if (!armed)
            return std::nullopt;
        request.armed = *armed;
    }
    // A "stopCore" that also carries a clientId ends here: two members read out of three.
    if (!members.whole())
        return std::nullopt;
    return request;
}

// Writes just the members that decodeRequest() reads for the operation, since one more would have
// the request refused. The clientId goes out as it stands, so the caller keeps it within
// kMaxClientId.
QByteArray encodeRequest(const Request &request)
{
    QJsonObject object{{kId, request.id}, {kOp, opName(request.op)}};
    if (request.op == Op::Hello)
        object.insert(kVersionMember, request.version);
    if (request.op == Op::StartCore)
        object.insert(kClientId, request.clientId);
    if (request.op == Op::LeakProtection)
        object.insert(kArmed, request.armed);
    return frame(object);
}

// The body's position in the variant is its row in kOps: with RouteReply at index 3, row 3 gives
// SetUpRoutes.
Op answered(const ReplyBody &body)
{
    return kOps[body.index()].first;
}

// `op` must be the operation asked under this reply's id, as the payload cannot correct a wrong
// one: {"id":5} is a whole reply to StopCore, to CleanUp and to SampleCounters alike.
std::optional<Reply> decodeReply(const QByteArray &payload, Op op)
{
    const std::optional<QJsonObject> object = objectOf(payload);
    return object ? replyFrom(*object, op) : std::nullopt;
}

QByteArray encodeReply(const Reply &reply)
{
    QJsonObject object{{kId, reply.id}};
    // StopCoreReply and CleanUpReply match no branch and go out with the id alone, which is all
    // that replyBody() accepts for them.
    std::visit(
        [&object](const auto &body) {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, HelloReply>) {
                object.insert(kVersionMember, body.version);
            } else if constexpr (std::is_same_v<Body, StartCoreReply>) {
                // Either the error or the pid, as replyBody() refuses a reply with both or with
                // neither.
                if (body.failure)
                    object.insert(kError, *body.failure);
                else
                    object.insert(kPid, body.pid);
            } else if constexpr (std::is_same_v<Body, RouteReply>) {
                object.insert(kAdded, routesObject(body.added));
                object.insert(kRoutes, routesObject(body.routes));
                // The failure goes beside the routes, not in their place, so a start that failed
                // midway can still report what it added.
                if (body.failure)
                    object.insert(kError, *body.failure);
            } else if constexpr (std::is_same_v<Body, CountersReply>) {
                if (body.counters) {
                    object.insert(kReceived, body.counters->received);
                    object.insert(kSent, body.counters->sent);
                }
            } else if constexpr (std::is_same_v<Body, LeakProtectionReply>) {
                if (body.failure)
                    object.insert(kError, *body.failure);
            }
        },
        reply.body);
    return frame(object);
}

std::optional<Event> decodeEvent(const QByteArray &payload)
{
    const std::optional<QJsonObject> object = objectOf(payload);
    return object ? eventFrom(*object) : std::nullopt;
}

QByteArray encodeEvent(const Event &event)
{
    // The alternative's index picks the kind, so a new event needs its name at the same position
    // in kEventKinds. BusyEvent has nothing more to add.
    QJsonObject object{{kEvent, QLatin1String(kEventKinds[event.index()])}};
    std::visit(
        [&object](const auto &body) {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, OutputEvent>) {
                object.insert(kStream, body.error ? kStandardError : kStandardOutput);
                // Text beyond kMaxEventText is dropped, not carried over into a further event; the
                // log text below is cut the same way.
                object.insert(kData, body.data.left(kMaxEventText));
            } else if constexpr (std::is_same_v<Body, ExitEvent>) {
                object.insert(kPid, body.pid);
            } else if constexpr (std::is_same_v<Body, LogEvent>) {
                object.insert(kText, body.text.left(kMaxEventText));
            }
        },
        event);
    return frame(object);
}

// Sorts one payload from the service into an event or a reply. The event's member is looked for
// first, and a broken event is not tried as a reply. For a reply, `pending` supplies the operation
// asked under its id; an id it does not know gives nothing.
std::optional<ServiceMessage> decodeServiceMessage(const QByteArray &payload, const PendingOp &pending)
{
    const std::optional<QJsonObject> object = objectOf(payload);
    if (!object)
        return std::nullopt;
    if (object->contains(kEvent)) {
        if (std::optional<Event> event = eventFrom(*object))
            return ServiceMessage(std::move(*event));
        return std::nullopt;
    }
    const QJsonValue id = object->value(kId);
    if (!id.isDouble())
        return std::nullopt;
    // An id that is no whole number, such as 1.5, is looked up as -1. Whatever `pending` answers
    // to that, idOf() reads the member again and refuses it.
    const std::optional<Op> op = pending(id.toInteger(-1));
    if (!op)
        return std::nullopt;
    if (std::optional<Reply> reply = replyFrom(*object, *op))
        return ServiceMessage(std::move(*reply));
    return std::nullopt;
}

// The length counts the payload alone, without its own four bytes, and goes out with the highest
// byte first: a payload of 300 bytes is preceded by 00 00 01 2C.
QByteArray frame(const QJsonObject &message)
{
    const QByteArray payload = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), bytes.data());
    return bytes + payload;
}

// Takes one frame at most, so call it again until it returns NeedMore, as one read may have
// brought several. `payload` is set only together with Frame.
FrameReader::Status FrameReader::next(QByteArray &payload)
{
    if (m_buffer.size() < 4)
        return Status::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    // Checked before waiting for the body, so an oversized frame is reported from its header
    // alone. Nothing is removed, so another call finds the same header and the stream does not
    // move past it.
    if (length > static_cast<quint32>(kMaxFrame))
        return Status::Oversized;
    // A payload of 10 bytes needs 14 in the buffer; with 13 nothing is taken, and the length is
    // read afresh on the next call.
    if (m_buffer.size() < 4 + static_cast<qsizetype>(length))
        return Status::NeedMore;
    payload = m_buffer.mid(4, length);
    m_buffer.remove(0, 4 + length);
    return Status::Frame;
}

} // namespace service_protocol
