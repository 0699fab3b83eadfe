#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

/// The channel between the window and the privileged service: frames of a 4-byte big-endian
/// length and one compact JSON object. The window sends requests, each with its own id; the
/// service answers each with a reply of the same id and sends the core's output and exit as
/// events. The requests form a closed set and carry no text that the service pastes into a
/// command: the only outside value is the client id, which goes into the core's document
/// through the JSON writer.
namespace service_protocol {

inline constexpr int kVersion = 2;
/// The largest frame either side accepts; a longer one ends the connection.
inline constexpr qint32 kMaxFrame = 64 * 1024;
/// The longest client id a start accepts (a UUID has 36 characters).
inline constexpr qsizetype kMaxClientId = 256;

/// What the window may ask.
enum class Op {
    Hello,          ///< the version check; the first request of a connection
    StartCore,      ///< writes the document with the client id and starts the core
    StopCore,       ///< ends the core and waits for its exit
    SetUpRoutes,    ///< runs the route script and records its routes
    CleanUp,        ///< deletes the recorded routes
    SampleCounters, ///< one sample of the adapter's byte counters
};

struct Request {
    qint64 id = 0;
    Op op = Op::Hello;
    int version = 0;  ///< Hello only
    QString clientId; ///< StartCore only
};

/// The request a frame's payload holds; nothing for anything else (not JSON, an unknown
/// operation, a missing or mistyped member, a client id that is too long).
std::optional<Request> parseRequest(const QByteArray &payload);
QByteArray encodeRequest(const Request &request);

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
