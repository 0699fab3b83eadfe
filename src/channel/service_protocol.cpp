#include "channel/service_protocol.h"

#include <QJsonDocument>
#include <QtEndian>

#include <array>
#include <utility>

namespace service_protocol {
namespace {
constexpr std::array<std::pair<Op, const char *>, 6> kOps{{
    {Op::Hello, "hello"},
    {Op::StartCore, "startCore"},
    {Op::StopCore, "stopCore"},
    {Op::SetUpRoutes, "setUpRoutes"},
    {Op::CleanUp, "cleanUp"},
    {Op::SampleCounters, "sampleCounters"},
}};
} // namespace

QString opName(Op op)
{
    for (const auto &[known, name] : kOps) {
        if (known == op)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<Request> parseRequest(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue op = object.value(QLatin1String("op"));
    if (!id.isDouble() || !op.isString())
        return std::nullopt;
    Request request;
    request.id = id.toInteger(-1);
    if (request.id < 0)
        return std::nullopt;
    const QString name = op.toString();
    bool known = false;
    for (const auto &[value, wire] : kOps) {
        if (name == QLatin1String(wire)) {
            request.op = value;
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    // Only the members of the operation itself: anything else is not a request of this protocol.
    qsizetype expected = 2;
    if (request.op == Op::Hello) {
        const QJsonValue version = object.value(QLatin1String("version"));
        if (!version.isDouble())
            return std::nullopt;
        request.version = version.toInt(-1);
        ++expected;
    } else if (request.op == Op::StartCore) {
        const QJsonValue clientId = object.value(QLatin1String("clientId"));
        if (!clientId.isString() || clientId.toString().size() > kMaxClientId)
            return std::nullopt;
        request.clientId = clientId.toString();
        ++expected;
    }
    if (object.size() != expected)
        return std::nullopt;
    return request;
}

QByteArray encodeRequest(const Request &request)
{
    QJsonObject object{{QStringLiteral("id"), request.id}, {QStringLiteral("op"), opName(request.op)}};
    if (request.op == Op::Hello)
        object.insert(QStringLiteral("version"), request.version);
    if (request.op == Op::StartCore)
        object.insert(QStringLiteral("clientId"), request.clientId);
    return frame(object);
}

QByteArray frame(const QJsonObject &message)
{
    const QByteArray payload = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), bytes.data());
    return bytes + payload;
}

FrameReader::Status FrameReader::next(QByteArray &payload)
{
    if (m_buffer.size() < 4)
        return Status::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length > static_cast<quint32>(kMaxFrame))
        return Status::Oversized;
    if (m_buffer.size() < 4 + static_cast<qsizetype>(length))
        return Status::NeedMore;
    payload = m_buffer.mid(4, length);
    m_buffer.remove(0, 4 + length);
    return Status::Frame;
}

} // namespace service_protocol
