// The service's channel codec, on whatever arrives: the first byte picks what the payload is read
// as (a request, the reply to one of the seven operations, an event), the rest is the payload.
// Whatever decodes is canonical (its encoding decodes to the same message), answers the
// operation it was read for, carries a client id of the allowed length and only interface
// indices fit for a command, and an event's encoding fits one frame.
#include "channel/service_protocol.h"
#include "fuzz_support.h"

namespace proto = service_protocol;

namespace {
constexpr int kOps = 7;

QByteArray payloadOf(const QByteArray &frame)
{
    fuzz::require(frame.size() >= 4 && frame.size() <= 4 + proto::kMaxFrame, "an encoding does not fit a frame");
    return frame.mid(4);
}

void checkRoutes(const RecordedRoutes &routes)
{
    fuzz::require(!routes.tunIfIndex || isInterfaceIndex(*routes.tunIfIndex), "an index unfit for a command decoded");
    fuzz::require(!routes.bypassRouteHost || !routes.bypassRouteHost->isEmpty(), "an empty host decoded");
}

void checkRequest(const QByteArray &payload)
{
    const std::optional<proto::Request> request = proto::decodeRequest(payload);
    if (!request)
        return;
    fuzz::require(request->id >= 0, "a negative id decoded");
    fuzz::require(request->clientId.size() <= proto::kMaxClientId, "a client id over the limit decoded");
    fuzz::require(proto::decodeRequest(payloadOf(proto::encodeRequest(*request))) == request,
                  "a request does not survive its encoding");
}

void checkReply(const QByteArray &payload, proto::Op op)
{
    const std::optional<proto::Reply> reply = proto::decodeReply(payload, op);
    if (!reply)
        return;
    fuzz::require(proto::answered(reply->body) == op, "a reply decoded as another operation's");
    if (const auto *routes = std::get_if<proto::RouteReply>(&reply->body)) {
        checkRoutes(routes->added);
        checkRoutes(routes->routes);
    }
    fuzz::require(proto::decodeReply(payloadOf(proto::encodeReply(*reply)), op) == reply,
                  "a reply does not survive its encoding");
    const auto pending = [op](qint64) { return std::optional<proto::Op>(op); };
    fuzz::require(proto::decodeServiceMessage(payload, pending) == std::optional<proto::ServiceMessage>(*reply),
                  "the window's end reads a reply otherwise");
}

void checkEvent(const QByteArray &payload)
{
    std::optional<proto::Event> event = proto::decodeEvent(payload);
    if (!event)
        return;
    const auto none = [](qint64) { return std::optional<proto::Op>(); };
    fuzz::require(proto::decodeServiceMessage(payload, none) == std::optional<proto::ServiceMessage>(*event),
                  "the window's end reads an event otherwise");
    // The encoder cuts long texts; the rest survives as it is.
    if (auto *output = std::get_if<proto::OutputEvent>(&*event))
        output->data.truncate(proto::kMaxEventText);
    if (auto *log = std::get_if<proto::LogEvent>(&*event))
        log->text.truncate(proto::kMaxEventText);
    fuzz::require(proto::decodeEvent(payloadOf(proto::encodeEvent(*event))) == event,
                  "an event does not survive its encoding");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int kind = data[0] % (kOps + 2);
    const QByteArray payload = fuzz::bytes(data + 1, size - 1);
    if (kind == 0)
        checkRequest(payload);
    else if (kind <= kOps)
        checkReply(payload, static_cast<proto::Op>(kind - 1));
    else
        checkEvent(payload);
    return 0;
}
