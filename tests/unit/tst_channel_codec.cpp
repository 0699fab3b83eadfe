// The service's channel codec: every request, reply and event goes to its exact bytes on the wire
// and back, and anything that is not a message of the protocol (an unknown kind, a missing, extra
// or mistyped member) is rejected in every direction.
#include "channel/service_protocol.h"

#include <QTest>

#include <variant>
#include <vector>

namespace proto = service_protocol;
using proto::Op;

namespace {
using Message = std::variant<proto::Request, proto::Reply, proto::Event>;

// One message in both of its forms. The wire text has no length prefix and is compared byte for
// byte, so its members stand in alphabetical order and without spaces, as the encoder writes them.
struct Case {
    const char *name;
    Message message;
    QByteArray wire; ///< the payload, as it goes between the two programs
};

// Shortens the tables below. Either part may be absent, and an absent part is left out of the wire
// text altogether.
RecordedRoutes routes(std::optional<QString> index, std::optional<QString> host)
{
    return RecordedRoutes{std::move(index), std::move(host)};
}

// Built once and returned by reference, so an index into it means the same case in
// roundTrip_data() and in roundTrip().
const std::vector<Case> &roundTrips()
{
    // Members that an operation does not use keep their defaults here, because the decoded message
    // must equal the whole struct. Reply ids stay within 1 to 7, the ones fromService() treats as
    // waiting. The received counter of 123456789012 does not fit into 32 bits, and armed is
    // written out even when it is false.
    static const std::vector<Case> cases{
        {"hello", proto::Request{1, Op::Hello, 2, {}}, R"({"id":1,"op":"hello","version":2})"},
        {"startCore", proto::Request{2, Op::StartCore, 0, QStringLiteral("client\"id")},
         R"({"clientId":"client\"id","id":2,"op":"startCore"})"},
        {"stopCore", proto::Request{3, Op::StopCore, 0, {}}, R"({"id":3,"op":"stopCore"})"},
        {"setUpRoutes", proto::Request{4, Op::SetUpRoutes, 0, {}}, R"({"id":4,"op":"setUpRoutes"})"},
        {"cleanUp", proto::Request{5, Op::CleanUp, 0, {}}, R"({"id":5,"op":"cleanUp"})"},
        {"sampleCounters", proto::Request{6, Op::SampleCounters, 0, {}}, R"({"id":6,"op":"sampleCounters"})"},
        {"arm", proto::Request{7, Op::LeakProtection, 0, {}, true}, R"({"armed":true,"id":7,"op":"leakProtection"})"},
        {"disarm", proto::Request{7, Op::LeakProtection, 0, {}, false},
         R"({"armed":false,"id":7,"op":"leakProtection"})"},

        {"hello's reply", proto::Reply{1, proto::HelloReply{2}}, R"({"id":1,"version":2})"},
        {"a started core", proto::Reply{2, proto::StartCoreReply{std::nullopt, 4242}}, R"({"id":2,"pid":4242})"},
        {"a core that did not start", proto::Reply{2, proto::StartCoreReply{QStringLiteral("нет файла"), 0}},
         R"({"error":"нет файла","id":2})"},
        {"stopCore's reply", proto::Reply{3, proto::StopCoreReply{}}, R"({"id":3})"},
        {"routes",
         proto::Reply{4, proto::RouteReply{routes(QStringLiteral("17"), QStringLiteral("203.0.113.5")),
                                           routes(QStringLiteral("17"), QStringLiteral("203.0.113.5")), std::nullopt}},
         R"({"added":{"bypassRouteHost":"203.0.113.5","tunIfIndex":"17"},)"
         R"("id":4,"routes":{"bypassRouteHost":"203.0.113.5","tunIfIndex":"17"}})"},
        {"routes without an index",
         proto::Reply{4, proto::RouteReply{routes(std::nullopt, std::nullopt),
                                           routes(std::nullopt, QStringLiteral("203.0.113.5")), std::nullopt}},
         R"({"added":{},"id":4,"routes":{"bypassRouteHost":"203.0.113.5"}})"},
        {"routes into an adapter that was not found",
         proto::Reply{4, proto::RouteReply{routes(QStringLiteral("17"), std::nullopt),
                                           routes(QStringLiteral("17"), std::nullopt),
                                           QStringLiteral("the tunnel's adapter ZavruTun was not found")}},
         R"({"added":{"tunIfIndex":"17"},"error":"the tunnel's adapter ZavruTun was not found","id":4,)"
         R"("routes":{"tunIfIndex":"17"}})"},
        {"cleanUp's reply", proto::Reply{5, proto::CleanUpReply{}}, R"({"id":5})"},
        {"counters", proto::Reply{6, proto::CountersReply{AdapterCounters{123456789012, 42}}},
         R"({"id":6,"received":123456789012,"sent":42})"},
        {"no counters", proto::Reply{6, proto::CountersReply{}}, R"({"id":6})"},
        {"filters held", proto::Reply{7, proto::LeakProtectionReply{}}, R"({"id":7})"},
        {"filters refused", proto::Reply{7, proto::LeakProtectionReply{QStringLiteral("Access is denied.")}},
         R"({"error":"Access is denied.","id":7})"},

        {"output", proto::Event{proto::OutputEvent{false, QStringLiteral("started\n")}},
         R"({"data":"started\n","ev":"output","stream":"out"})"},
        {"error output", proto::Event{proto::OutputEvent{true, QStringLiteral("ошибка")}},
         R"({"data":"ошибка","ev":"output","stream":"err"})"},
        {"exit", proto::Event{proto::ExitEvent{4242}}, R"({"ev":"exit","pid":4242})"},
        {"log", proto::Event{proto::LogEvent{QStringLiteral("[route] deleted")}},
         R"({"ev":"log","text":"[route] deleted"})"},
        {"busy", proto::Event{proto::BusyEvent{}}, R"({"ev":"busy"})"},
    };
    return cases;
}

// Drops the four bytes of length that stand before each payload.
QByteArray payloadOf(const QByteArray &frame)
{
    return frame.mid(4);
}

/// What the window's end makes of `payload` while a request of `op` waits under id 1..7.
std::optional<proto::ServiceMessage> fromService(const QByteArray &payload, Op op)
{
    // A reply on the wire does not say which operation it answers, so the decoder asks this lookup
    // by id. An id outside 1 to 7 gets no operation, which is how a reply nobody waits for is
    // played.
    return proto::decodeServiceMessage(payload, [op](qint64 id) -> std::optional<Op> {
        return id >= 1 && id <= 7 ? std::optional<Op>(op) : std::nullopt;
    });
}
} // namespace

// The tables carry payloads and plain numbers; operations and expected messages travel as int, so
// none of the protocol's types has to be a Qt metatype.
class TestChannelCodec : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void framesCarryTheirLength();
    void rejected_data();
    void rejected();
    void optionalMembers_data();
    void optionalMembers();
    void longTextIsCut();
    void namingAnEventIsNoReply_data();
    void namingAnEventIsNoReply();
};

void TestChannelCodec::roundTrip_data()
{
    QTest::addColumn<int>("index");
    // The row holds the index of the case, not the case itself, and takes its name from the case.
    for (size_t i = 0; i < roundTrips().size(); ++i)
        QTest::newRow(roundTrips()[i].name) << static_cast<int>(i);
}

void TestChannelCodec::roundTrip()
{
    QFETCH(int, index);
    const Case &c = roundTrips()[static_cast<size_t>(index)];
    // Each kind is checked both ways: encoding must give exactly the expected bytes, and decoding
    // those bytes must give back an equal message.
    if (const auto *request = std::get_if<proto::Request>(&c.message)) {
        QCOMPARE(payloadOf(proto::encodeRequest(*request)), c.wire);
        QVERIFY(proto::decodeRequest(c.wire) == *request);
    } else if (const auto *reply = std::get_if<proto::Reply>(&c.message)) {
        QCOMPARE(payloadOf(proto::encodeReply(*reply)), c.wire);
        // The operation is derived from the type of the body. It cannot come from the wire:
        // {"id":3} and {"id":5} differ in nothing but the id, yet one answers stopCore and the
        // other cleanUp.
        const Op op = proto::answered(reply->body);
        QVERIFY(proto::decodeReply(c.wire, op) == *reply);
        // The window reads replies and events through one entry, so the same payload must come out
        // of it as a reply and not as an event.
        QVERIFY(fromService(c.wire, op) == proto::ServiceMessage(*reply));
    } else {
        const auto &event = std::get<proto::Event>(c.message);
        QCOMPARE(payloadOf(proto::encodeEvent(event)), c.wire);
        QVERIFY(proto::decodeEvent(c.wire) == event);
        // An event has no id, so the operation passed here plays no part in the result.
        QVERIFY(fromService(c.wire, Op::Hello) == proto::ServiceMessage(event));
    }
}

void TestChannelCodec::framesCarryTheirLength()
{
    // Two frames back to back, as a stream may deliver them: 4 + 13 bytes for the event and 4 + 8
    // for the reply, 29 in all.
    const QByteArray bytes = proto::encodeEvent(proto::BusyEvent{}) + proto::encodeReply({7, proto::StopCoreReply{}});
    // The length counts the payload alone, most significant byte first: {"ev":"busy"} has 13
    // bytes, 0x0d. The explicit size of 4 is needed because the zero bytes would otherwise end the
    // string.
    QCOMPARE(bytes.left(4), QByteArray("\0\0\0\x0d", 4));
    proto::FrameReader reader;
    // Holds back the last byte, so the reader gets one whole frame and a second that is one byte
    // short.
    reader.append(bytes.left(bytes.size() - 1));
    QByteArray payload;
    QCOMPARE(reader.next(payload), proto::FrameReader::Status::Frame);
    QCOMPARE(payload, QByteArray(R"({"ev":"busy"})"));
    // The incomplete frame must neither be handed out nor dropped: the one byte appended next has
    // to be enough to finish it.
    QCOMPARE(reader.next(payload), proto::FrameReader::Status::NeedMore);
    reader.append(bytes.right(1));
    QCOMPARE(reader.next(payload), proto::FrameReader::Status::Frame);
    QCOMPARE(payload, QByteArray(R"({"id":7})"));
}

void TestChannelCodec::rejected_data()
{
    // "request", "event", or a reply to a request of `op` (which a waiting request names by its id).
    QTest::addColumn<QString>("direction");
    // Only replies use the operation. Requests and events put 0 here, and rejected() does not read
    // it for them.
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("payload");
    // The three helpers fill the same columns and differ in the direction and in whether an
    // operation is named.
    const auto request = [](const char *name, const char *payload) {
        QTest::newRow(name) << QStringLiteral("request") << 0 << QByteArray(payload);
    };
    const auto reply = [](const char *name, Op op, const char *payload) {
        QTest::newRow(name) << QStringLiteral("reply") << static_cast<int>(op) << QByteArray(payload);
    };
    const auto event = [](const char *name, const char *payload) {
        QTest::newRow(name) << QStringLiteral("event") << 0 << QByteArray(payload);
    };
    request("request: not JSON", "{{");
    request("request: not an object", R"([1,"hello"])");
    // From here on most payloads are valid JSON with a single thing wrong, so a row fails for the
    // reason in its name. Keep that when adding rows, or a second mistake may hide that the first
    // is no longer noticed.
    request("request: unknown op", R"({"id":1,"op":"runScript"})");
    request("request: missing id", R"({"op":"stopCore"})");
    request("request: negative id", R"({"id":-1,"op":"stopCore"})");
    request("request: id of the wrong type", R"({"id":"1","op":"stopCore"})");
    request("request: missing version", R"({"id":1,"op":"hello"})");
    request("request: version of the wrong type", R"({"id":1,"op":"hello","version":"2"})");
    request("request: missing client id", R"({"id":1,"op":"startCore"})");
    request("request: client id of the wrong type", R"({"clientId":7,"id":1,"op":"startCore"})");
    request("request: extra member", R"({"id":1,"op":"stopCore","script":"route delete"})");
    // clientId is a known member, but not one of cleanUp: members are checked against the
    // operation and not against the protocol as a whole.
    request("request: member of another op", R"({"clientId":"x","id":1,"op":"cleanUp"})");
    request("request: leak protection without armed", R"({"id":1,"op":"leakProtection"})");
    request("request: armed of the wrong type", R"({"armed":1,"id":1,"op":"leakProtection"})");
    // The client id is present and well formed, so the stray armed is the one reason left to
    // refuse this.
    request("request: armed on another op", R"({"armed":true,"id":1,"op":"startCore","clientId":"x"})");
    // One character over the limit. The payload is put together at run time because the limit is a
    // constant of the protocol; the temporary lives until the call ends, and the helper makes its
    // own copy.
    request("request: client id too long",
            QByteArray(R"({"id":1,"op":"startCore","clientId":")" + QByteArray(proto::kMaxClientId + 1, 'a') + "\"}")
                .constData());

    reply("reply: not JSON", Op::StopCore, "{\"id\":1");
    // 99 is outside the ids that fromService() knows as waiting, so the reply is refused although
    // {"id":99} has the right form for stopCore.
    reply("reply: to no waiting request", Op::StopCore, R"({"id":99})");
    reply("reply: id of the wrong type", Op::StopCore, R"({"id":"1"})");
    reply("reply: neither event nor id", Op::StopCore, R"({"pid":1})");
    reply("hello: missing version", Op::Hello, R"({"id":1})");
    reply("hello: version of the wrong type", Op::Hello, R"({"id":1,"version":"2"})");
    // An extra member is refused here at version 3, while optionalMembers() expects one to pass in
    // a greeting that names version 4.
    reply("hello: extra member", Op::Hello, R"({"id":1,"version":3,"pid":3})");
    // A start is answered by either a pid or an error. This row has neither and the next has both;
    // each of the two alone is accepted in roundTrips().
    reply("start: neither pid nor error", Op::StartCore, R"({"id":1})");
    reply("start: both pid and error", Op::StartCore, R"({"error":"x","id":1,"pid":3})");
    reply("start: pid of the wrong type", Op::StartCore, R"({"id":1,"pid":"3"})");
    reply("start: pid not a whole number", Op::StartCore, R"({"id":1,"pid":3.5})");
    reply("start: error of the wrong type", Op::StartCore, R"({"error":false,"id":1})");
    reply("stop: extra member", Op::StopCore, R"({"id":1,"version":2})");
    reply("routes: missing routes", Op::SetUpRoutes, R"({"added":{},"id":1})");
    reply("routes: added of the wrong type", Op::SetUpRoutes, R"({"added":"17","id":1,"routes":{}})");
    reply("routes: index of the wrong type", Op::SetUpRoutes, R"({"added":{},"id":1,"routes":{"tunIfIndex":17}})");
    // The text begins with a valid index, so the whole of it has to be checked and not just its
    // leading digits.
    reply("routes: index that is not one", Op::SetUpRoutes,
          R"({"added":{"tunIfIndex":"17; route delete"},"id":1,"routes":{}})");
    reply("routes: extra member of the routes", Op::SetUpRoutes,
          R"({"added":{},"id":1,"routes":{"gateway":"10.0.0.1"}})");
    reply("routes: extra member", Op::SetUpRoutes, R"({"added":{},"id":1,"output":"","routes":{}})");
    reply("cleanUp: extra member", Op::CleanUp, R"({"added":{},"id":1})");
    // The counters come as a pair or not at all: {"id":6} with neither is a valid reply in
    // roundTrips(), but one without the other is not.
    reply("counters: one counter only", Op::SampleCounters, R"({"id":1,"received":5})");
    reply("counters: counter of the wrong type", Op::SampleCounters, R"({"id":1,"received":"5","sent":6})");
    reply("counters: the raw output", Op::SampleCounters, R"({"id":1,"output":"5\r\n6"})");
    reply("leak protection: error of the wrong type", Op::LeakProtection, R"({"error":5,"id":1})");
    reply("leak protection: extra member", Op::LeakProtection, R"({"id":1,"plan":[]})");

    event("event: not JSON", "{\"ev\":");
    event("event: unknown kind", R"({"ev":"restart"})");
    event("event: kind of the wrong type", R"({"ev":1})");
    event("output: missing stream", R"({"data":"x","ev":"output"})");
    event("output: unknown stream", R"({"data":"x","ev":"output","stream":"both"})");
    event("output: data of the wrong type", R"({"data":1,"ev":"output","stream":"out"})");
    event("output: extra member", R"({"data":"x","ev":"output","pid":1,"stream":"out"})");
    event("exit: missing pid", R"({"ev":"exit"})");
    event("exit: pid of the wrong type", R"({"ev":"exit","pid":"1"})");
    event("log: missing text", R"({"ev":"log"})");
    event("log: text of the wrong type", R"({"ev":"log","text":["a"]})");
    // Here the id is the extra member. A payload that names an event may not carry one, which
    // namingAnEventIsNoReply() checks from the side of the replies.
    event("busy: extra member", R"({"ev":"busy","id":1})");
}

void TestChannelCodec::rejected()
{
    QFETCH(QString, direction);
    QFETCH(int, op);
    QFETCH(QByteArray, payload);
    if (direction == QLatin1String("request")) {
        QVERIFY(!proto::decodeRequest(payload));
    } else if (direction == QLatin1String("reply")) {
        // Goes through the window's entry and not through decodeReply(), since only there is the
        // id looked up among the waiting requests.
        QVERIFY(!fromService(payload, static_cast<Op>(op)));
    } else {
        QVERIFY(!proto::decodeEvent(payload));
        // A broken event must be refused by the window's entry as well; it must not be passed over
        // by one decoder and taken by the other.
        QVERIFY(!fromService(payload, Op::Hello));
    }
}

void TestChannelCodec::optionalMembers_data()
{
    // What the window takes although the service writes it otherwise, as it always did.
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("expected"); // into the list below
    // The payload has no id, so the 0 for the operation is not used. The missing data is expected
    // to read as an empty text.
    QTest::newRow("output without its data") << 0 << QByteArray(R"({"ev":"output","stream":"err"})") << 0;
    // An empty host in added must come out as no host at all, equal to a default RecordedRoutes,
    // while the index 9 in routes is kept.
    QTest::newRow("an empty host is none")
        << static_cast<int>(Op::SetUpRoutes)
        << QByteArray(R"({"added":{"bypassRouteHost":""},"id":1,"routes":{"tunIfIndex":"9"}})") << 1;
    // The unknown member features is passed over and the version 4 is kept, so the window can
    // still learn which version it is talking to.
    QTest::newRow("a service of another version")
        << static_cast<int>(Op::Hello) << QByteArray(R"({"features":["x"],"id":1,"version":4})") << 2;
}

void TestChannelCodec::optionalMembers()
{
    QFETCH(int, op);
    QFETCH(QByteArray, payload);
    QFETCH(int, expected);
    // The order must match the numbers in the expected column: 0 is the output, 1 the routes, 2
    // the greeting.
    const std::vector<proto::ServiceMessage> messages{
        proto::Event{proto::OutputEvent{true, QString()}},
        proto::Reply{1, proto::RouteReply{RecordedRoutes{}, routes(QStringLiteral("9"), std::nullopt), std::nullopt}},
        proto::Reply{1, proto::HelloReply{4}},
    };
    QVERIFY(fromService(payload, static_cast<Op>(op)) == messages[static_cast<size_t>(expected)]);
}

void TestChannelCodec::longTextIsCut()
{
    // An event fits one frame whatever the core writes: its text is cut, and every character of
    // it escaped still stays within the frame's limit.
    const QString text(proto::kMaxEventText * 2, QChar(0x01));
    // Both kinds of event that carry free text are tried, with twice the permitted length.
    for (const proto::Event &event :
         {proto::Event{proto::OutputEvent{false, text}}, proto::Event{proto::LogEvent{text}}}) {
        const QByteArray frame = proto::encodeEvent(event);
        QVERIFY(frame.size() <= proto::kMaxFrame);
        // The cut must happen before the text is encoded: cutting the finished JSON would break
        // it, and it would no longer decode.
        const std::optional<proto::Event> decoded = proto::decodeEvent(payloadOf(frame));
        QVERIFY(decoded);
        const QString got = std::holds_alternative<proto::OutputEvent>(*decoded)
                                ? std::get<proto::OutputEvent>(*decoded).data
                                : std::get<proto::LogEvent>(*decoded).text;
        // The beginning of the text is kept, exactly up to the limit, and the rest is dropped.
        QCOMPARE(got, text.left(proto::kMaxEventText));
    }
}

void TestChannelCodec::namingAnEventIsNoReply_data()
{
    // Read as a reply by one reader and as a broken event by the other, these once meant
    // different things at the two ends.
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("payload");
    // Without ev this would be a valid reply to hello, and as a log event it lacks its text.
    // Naming an event decides the matter: it is a broken event and not a reply.
    QTest::newRow("a greeting of another version") << static_cast<int>(Op::Hello)
                                                   << QByteArray(R"({"ev":"log","id":1,"version":2})");
    // The same with an event kind that does not exist: {"id":1} alone would answer stopCore, but
    // an unknown ev must not be passed over as an extra.
    QTest::newRow("a stop's reply") << static_cast<int>(Op::StopCore) << QByteArray(R"({"ev":"restart","id":1})");
}

void TestChannelCodec::namingAnEventIsNoReply()
{
    QFETCH(int, op);
    QFETCH(QByteArray, payload);
    // Both readers of a reply must refuse it: the decoder that is told the operation and the
    // window's entry that looks it up by the id, which is 1 in both rows and therefore waiting.
    QVERIFY(!proto::decodeReply(payload, static_cast<Op>(op)));
    QVERIFY(!fromService(payload, static_cast<Op>(op)));
}

// The codec needs no window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestChannelCodec)
#include "tst_channel_codec.moc"
