// Who may drive the service, with injected identities: the rule itself over every state, and the
// server carrying it out on connections that stand in for the system's. The same connections are
// the seam where the bytes queued for a client that does not read are seen.
#include "channel/service_protocol.h"
#include "service/ownership.h"
#include "service/service_server.h"
#include "service/tunnel_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
namespace proto = service_protocol;
using ownership::Verdict;

platform::ClientIdentity user(const char *sid, bool administrator = false)
{
    platform::ClientIdentity identity;
    identity.user = QString::fromLatin1(sid);
    identity.administrator = administrator;
    return identity;
}

/// A connection as the listener hands it over, whose client never takes what it is sent.
class FakeConnection final : public platform::ServiceConnection {
public:
    explicit FakeConnection(platform::ClientIdentity identity) : m_identity(std::move(identity)) {}
    platform::ClientIdentity identity() const override { return m_identity; }
    qint64 bytesToWrite() const override { return m_queued.size(); }
    void setReadingPaused(bool paused) override
    {
        m_paused = paused;
        m_everPaused = m_everPaused || paused;
    }
    QByteArray readAll() override { return std::exchange(m_incoming, {}); }
    void write(const QByteArray &bytes) override
    {
        if (m_ended)
            return;
        m_queued += bytes;
        m_sent += bytes;
        m_mostQueued = std::max(m_mostQueued, m_queued.size());
    }
    void abort() override { end(); }
    void closeAfterWrites() override { end(); }
    bool isConnected() const override { return !m_ended; }

    void send(const QByteArray &bytes)
    {
        m_incoming += bytes;
        emit readyRead();
    }
    /// The client took everything.
    void drain()
    {
        m_queued.clear();
        emit bytesWritten();
    }
    /// The messages sent to the client, in order.
    QList<QJsonObject> messages() const
    {
        proto::FrameReader reader;
        reader.append(m_sent);
        QList<QJsonObject> result;
        QByteArray payload;
        while (reader.next(payload) == proto::FrameReader::Status::Frame)
            result << QJsonDocument::fromJson(payload).object();
        return result;
    }
    bool ended() const { return m_ended; }
    bool everPaused() const { return m_everPaused; }
    qsizetype mostQueued() const { return m_mostQueued; }

private:
    void end()
    {
        if (std::exchange(m_ended, true))
            return;
        emit disconnected();
    }

    const platform::ClientIdentity m_identity;
    QByteArray m_incoming;
    QByteArray m_queued;
    QByteArray m_sent;
    qsizetype m_mostQueued = 0;
    bool m_paused = false;
    bool m_everPaused = false;
    bool m_ended = false;
};

QByteArray hello(qint64 id)
{
    return proto::frame(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("op"), QStringLiteral("hello")},
                                    {QStringLiteral("version"), proto::kVersion}});
}

bool greetedBack(const FakeConnection &connection)
{
    const QList<QJsonObject> messages = connection.messages();
    return !messages.isEmpty() && messages.first().value(QLatin1String("version")).toInt() == proto::kVersion;
}

bool toldBusy(const FakeConnection &connection)
{
    const QList<QJsonObject> messages = connection.messages();
    return messages.size() == 1 && messages.first().value(QLatin1String("ev")) == QLatin1String("busy");
}
} // namespace

Q_DECLARE_METATYPE(platform::ClientIdentity)
Q_DECLARE_METATYPE(ownership::Verdict)

class TestServiceOwners : public QObject {
    Q_OBJECT
private slots:
    void rule_data();
    void rule();
    void server_data();
    void server();
    void unreadReplies_stayBounded();
};

void TestServiceOwners::rule_data()
{
    QTest::addColumn<QString>("owner");  // the connected owner's user; empty: none
    QTest::addColumn<QString>("ending"); // the last owner's, while its session runs; empty: none
    QTest::addColumn<platform::ClientIdentity>("newcomer");
    QTest::addColumn<Verdict>("verdict");
    const auto a = user("S-1-5-21-1-1001");
    const auto b = user("S-1-5-21-1-1002");
    const auto admin = user("S-1-5-21-1-500", true);
    const QString A = a.user;
    QTest::newRow("nobody, anybody") << QString() << QString() << b << Verdict::Serve;
    QTest::newRow("owner connected, the same user again") << A << QString() << a << Verdict::Replace;
    QTest::newRow("owner connected, another user") << A << QString() << b << Verdict::Busy;
    QTest::newRow("owner connected, an elevated administrator") << A << QString() << admin << Verdict::Replace;
    QTest::newRow("a core or routes left, another user") << QString() << A << b << Verdict::Busy;
    QTest::newRow("a core or routes left, the same user") << QString() << A << a << Verdict::Serve;
    QTest::newRow("a core or routes left, an elevated administrator") << QString() << A << admin << Verdict::Serve;
    QTest::newRow("session over and cleaned up, another user") << QString() << QString() << b << Verdict::Serve;
    QTest::newRow("a client the system could not name") << QString() << QString() << user("") << Verdict::Busy;
}

void TestServiceOwners::rule()
{
    QFETCH(QString, owner);
    QFETCH(QString, ending);
    QFETCH(platform::ClientIdentity, newcomer);
    QFETCH(Verdict, verdict);
    ownership::State state;
    if (!owner.isEmpty())
        state.ownerUser = owner;
    if (!ending.isEmpty())
        state.endingUser = ending;
    QCOMPARE(ownership::decide(state, newcomer), verdict);
}

void TestServiceOwners::server_data()
{
    QTest::addColumn<platform::ClientIdentity>("newcomer");
    QTest::addColumn<bool>("ownerLeftFirst");
    QTest::addColumn<bool>("served");
    QTest::newRow("the same user replaces their connection") << user("S-1-5-21-1-1001") << false << true;
    QTest::newRow("another user is busy") << user("S-1-5-21-1-1002") << false << false;
    QTest::newRow("an elevated administrator ends the session") << user("S-1-5-21-1-500", true) << false << true;
    QTest::newRow("another user, once the owner left") << user("S-1-5-21-1-1002") << true << true;
}

void TestServiceOwners::server()
{
    QFETCH(platform::ClientIdentity, newcomer);
    QFETCH(bool, ownerLeftFirst);
    QFETCH(bool, served);
    TunnelService tunnel(Deployment::fromBuild(), Timings{});
    ServiceServer server(tunnel);
    auto *owner = new FakeConnection(user("S-1-5-21-1-1001"));
    server.accept(owner);
    // Connected, not greeted: it owns nothing, and another's greeting would be served.
    QVERIFY(!server.hasOwner());
    owner->send(hello(1));
    QVERIFY(greetedBack(*owner));
    QVERIFY(server.hasOwner());
    if (ownerLeftFirst)
        owner->abort();

    auto *other = new FakeConnection(newcomer);
    server.accept(other);
    other->send(hello(1));
    QCOMPARE(greetedBack(*other), served);
    QCOMPARE(toldBusy(*other), !served);
    QCOMPARE(other->ended(), !served);
    if (!ownerLeftFirst)
        QCOMPARE(owner->ended(), served); // replaced, or kept
}

void TestServiceOwners::unreadReplies_stayBounded()
{
    TunnelService tunnel(Deployment::fromBuild(), Timings{});
    ServiceServer server(tunnel);
    auto *client = new FakeConnection(user("S-1-5-21-1-1001"));
    server.accept(client);
    // Greetings by the thousand, whose replies are never read: the service stops reading.
    QByteArray many;
    for (int i = 0; i < 40000; ++i)
        many += hello(i + 1);
    client->send(many);
    QVERIFY(client->everPaused());
    QVERIFY(!client->ended());
    QVERIFY(client->mostQueued() <= ServiceServer::kMaxQueuedBytes);
    client->send(many); // not even looked at while paused
    QVERIFY(client->mostQueued() <= ServiceServer::kPauseReadingAt + 1024);
    // Once the client caught up, the service reads on.
    const qsizetype before = client->messages().size();
    client->drain();
    QVERIFY(client->messages().size() > before);
    // What is not a reply (the service's own lines) fills its bound too: then the client goes.
    for (int i = 0; i < 100000 && !client->ended(); ++i)
        server.forwardLog(QString(200, u'x'));
    QVERIFY(client->ended());
    QVERIFY(client->mostQueued() <= ServiceServer::kMaxQueuedBytes);
}

QTEST_GUILESS_MAIN(TestServiceOwners)
#include "tst_service_owners.moc"
