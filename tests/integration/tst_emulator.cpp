// End to end: the state record against the real zavru-emulator program on loopback.
#include "account/account_session.h"
#include "account/link_device_model.h"
#include "home/frame_services.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

/// The emulator as a child process on a free port.
class Emulator {
public:
    // Starts the child and blocks until it has printed both of its addresses. If it never does,
    // both ports stay 0, which is why tests check for a port above 0 before they use one.
    explicit Emulator(const QStringList &arguments)
    {
        m_process.setProgram(QStringLiteral(ZAVRU_EMULATOR_PATH));
        // Port 0 leaves the choice of a free port to the other side, so the real numbers are known
        // only from the printed lines matched below.
        m_process.setArguments(QStringList{"--port", "0", "--latency-port", "0"} + arguments);
        m_process.start();
        static const QRegularExpression api(QStringLiteral("service API on http://127\\.0\\.0\\.1:(\\d+)"));
        static const QRegularExpression latency(QStringLiteral("latency listener on 127\\.0\\.0\\.1:(\\d+)"));
        // Output is gathered across reads because the two lines may arrive separately: a first
        // read with only the API line matches one pattern, and the loop goes on until the joined
        // text matches both.
        QByteArray out;
        // The five seconds apply to each wait, not to the whole start. A timeout or the child's
        // exit returns false and ends the loop.
        while (m_process.waitForReadyRead(5000)) {
            out += m_process.readAllStandardOutput();
            const auto a = api.match(QString::fromUtf8(out));
            const auto l = latency.match(QString::fromUtf8(out));
            if (a.hasMatch() && l.hasMatch()) {
                apiPort = a.captured(1).toInt();
                latencyPort = l.captured(1).toInt();
                break;
            }
        }
    }
    ~Emulator()
    {
        m_process.terminate();
        // Gives the child up to five seconds to obey the request to end; a QProcess destroyed
        // while its program still runs kills it.
        m_process.waitForFinished(5000);
    }
    int apiPort = 0;
    int latencyPort = 0;

private:
    QProcess m_process;
};

class TestEmulator : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void startUpLoadsTheAccountAndATariffChangeSticks();
    void knownComputerRecoversItsAccount();
    void linkingEndsInEachOutcome_data();
    void linkingEndsInEachOutcome();
    void latencyListenerAcceptsConnections();

private:
    static std::unique_ptr<HomeScreenState> makeState(int port, const QString &fingerprint = QStringLiteral("fp-e2e"))
    {
        Timings t;
        t.linkPollDelay = 20ms;
        auto state = std::make_unique<HomeScreenState>(loopbackServiceDeployment(port), t);
        state->account()->setFingerprintSourceForTest([fingerprint] { return platform::Fingerprint{fingerprint, {}}; });
        return state;
    }
    QTemporaryDir m_settings;
};

void TestEmulator::initTestCase()
{
    // These static settings must come before the first default-constructed QSettings, which takes
    // its file from them. They lead it into the temporary folder, away from the user's real
    // settings.
    QCoreApplication::setOrganizationName(QStringLiteral("ZavruTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_emulator"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
}

// Qt Test calls this before each test function and each data row, so an account id stored by one
// never reaches the next.
void TestEmulator::init()
{
    QSettings settings;
    settings.clear();
    settings.sync();
}

void TestEmulator::startUpLoadsTheAccountAndATariffChangeSticks()
{
    Emulator emulator({});
    QVERIFY(emulator.apiPort > 0);
    auto state = makeState(emulator.apiPort);
    state->initState();
    QTRY_VERIFY(state->account()->accountLoaded());
    QCOMPARE(state->account()->statusText(), QStringLiteral("Готово"));
    QCOMPARE(state->account()->shortId(), std::optional<qint64>(100002)); // the first account after the owner's
    QCOMPARE(state->account()->tariff(), QStringLiteral("lite"));
    QCOMPARE(state->account()->tariffPrice(), qint64(5));
    QVERIFY(state->account()->isActive());
    QCOMPARE(state->account()->uuid3xui().value_or(QString()).size(), 36);

    state->account()->_changeTariff(QStringLiteral("premium"));
    QTRY_COMPARE(state->frame()->noticeText(), QStringLiteral("Тариф изменён"));
    QCOMPARE(state->account()->tariff(), QStringLiteral("premium"));
    QCOMPARE(state->account()->tariffPrice(), qint64(10));
}

void TestEmulator::knownComputerRecoversItsAccount()
{
    Emulator emulator({});
    auto first = makeState(emulator.apiPort);
    first->initState();
    QTRY_VERIFY(first->account()->accountLoaded());
    const QString firstId = first->account()->userId().value();

    init(); // the store is lost; the same computer starts again
    auto second = makeState(emulator.apiPort);
    second->initState();
    QTRY_VERIFY(second->account()->accountLoaded());
    QCOMPARE(second->account()->userId(), std::optional<QString>(firstId));
    QCOMPARE(QSettings().value(QStringLiteral("userId")).toString(), firstId);
    QCOMPARE(second->account()->shortId(), first->account()->shortId());
}

// Each row fills either the notice or the error, never both, and the test picks its branch by
// that. The first row also covers an id typed with a leading #.
void TestEmulator::linkingEndsInEachOutcome_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("notice"); // after the wait, or empty
    QTest::addColumn<QString>("error");  // on the link sheet, or empty
    QTest::addColumn<bool>("linked");
    const QString linked = QStringLiteral("Устройство привязано к аккаунту");
    QTest::newRow("ok") << QStringList{"--link-outcome", "ok"} << "#100001" << linked << "" << true;
    QTest::newRow("approved") << QStringList{"--decision", "approve", "--decide-after-polls", "2"} << "100001" << linked
                              << "" << true;
    QTest::newRow("rejected") << QStringList{"--decision", "reject"} << "100001"
                              << "Владелец отклонил запрос"
                              << "" << false;
    QTest::newRow("no telegram")
        << QStringList{"--link-outcome", "no_telegram"} << "100001"
        << ""
        << "У владельца не привязан Telegram — попросите его сначала привязать Telegram в приложении" << false;
    QTest::newRow("limit") << QStringList{"--link-outcome", "limit_reached"} << "100001"
                           << ""
                           << "Достигнут лимит устройств для этого тарифа" << false;
    QTest::newRow("not found") << QStringList{} << "999999"
                               << ""
                               << "Аккаунт с таким ID не найден" << false;
}

void TestEmulator::linkingEndsInEachOutcome()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, input);
    QFETCH(QString, notice);
    QFETCH(QString, error);
    QFETCH(bool, linked);
    Emulator emulator(arguments);
    auto state = makeState(emulator.apiPort, QStringLiteral("fp-linking"));
    state->initState();
    QTRY_VERIFY(state->account()->accountLoaded());
    const QString ownId = state->account()->userId().value();

    state->account()->_showLinkDeviceDialog();
    auto *model = qobject_cast<LinkDeviceModel *>(state->frame()->sheetModel());
    QVERIFY(model);
    model->setText(input);
    model->submit();
    if (!error.isEmpty()) {
        QTRY_COMPARE(model->errorTextOrEmpty(), error);
        return;
    }
    QTRY_COMPARE(state->frame()->noticeText(), notice);
    QCOMPARE(state->account()->userId().value(), linked ? QStringLiteral("owner_100001") : ownId);
    QCOMPARE(QSettings().value(QStringLiteral("userId")).toString(), state->account()->userId().value());
    if (linked)
        QCOMPARE(state->account()->shortId(), std::optional<qint64>(100001));
    QVERIFY(!state->frame()->isSheetOpen(Frame::Sheet::LinkWaiting));
}

void TestEmulator::latencyListenerAcceptsConnections()
{
    Emulator emulator({});
    QVERIFY(emulator.latencyPort > 0);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(emulator.latencyPort));
    // Blocks without an event loop, which works because the listener runs in another process.
    QVERIFY(socket.waitForConnected(3000));
}

QTEST_GUILESS_MAIN(TestEmulator)
#include "tst_emulator.moc"
