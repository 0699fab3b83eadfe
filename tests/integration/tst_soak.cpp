// Soak: many connect and disconnect cycles and many core crashes with automatic reconnects,
// through the real flows with the fake core and powershell.exe and shrunk timings. Afterwards
// no core is left running, no file descriptors have leaked, no timer runs twice, and resident
// memory has stayed flat.
//
// The short version runs in ./test; a longer one runs on demand and reports its figures:
//   ZAVRU_SOAK_CYCLES=300 ZAVRU_SOAK_CRASHES=100 build-asan/tests/bin/integration_tst_soak
#include "account/account_session.h"
#include "child_processes.h"
#include "core/pending_cleanups.h"
#include "fake_tool_logs.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "tunnel/tunnel_controller.h"
#include "service/core_paths.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace {
constexpr int kWaitMs = 10000;

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

int openDescriptors()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// Running processes whose parent is this test and whose program is the core.
QList<qint64> runningCores()
{
    return runningChildren(kXrayExePath());
}
} // namespace

class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void connectDisconnectAndCrashCycles();

private:
    QTemporaryDir m_psDir;
    QTemporaryDir m_coreDir;
    QTcpServer m_pingTarget;
};

void TestSoak::initTestCase()
{
    QVERIFY(m_psDir.isValid() && m_coreDir.isValid());
    QVERIFY2(QFile::exists(kXrayExePath()), qPrintable(kXrayExePath()));
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(m_psDir.path()));
    qputenv("ZAVRU_FAKE_XRAY_DIR", QFile::encodeName(m_coreDir.path()));
    qputenv("PATH", fake_logs::pathWithFakes());
    QFile route(m_psDir.filePath(QStringLiteral("route.out")));
    QVERIFY(route.open(QIODevice::WriteOnly));
    route.write("192.168.1.1\r\n17\r\n");
    route.close();
    QVERIFY(m_pingTarget.listen(QHostAddress::LocalHost));
    // Accept and drop the probe's connections so that its queue never fills.
    connect(&m_pingTarget, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_pingTarget.nextPendingConnection())
            socket->deleteLater();
    });
}

void TestSoak::connectDisconnectAndCrashCycles()
{
    const int cycles = envInt("ZAVRU_SOAK_CYCLES", 40);
    const int crashes = envInt("ZAVRU_SOAK_CRASHES", 15);

    const Deployment deployment = loopbackDeployment(m_pingTarget.serverPort());
    Timings timings;
    timings.startCheckDelay = std::chrono::milliseconds(15);
    timings.reconnectPeriod = std::chrono::milliseconds(20);
    timings.sessionTick = std::chrono::milliseconds(5);
    timings.speedPeriod = std::chrono::milliseconds(5);
    timings.pingPeriod = std::chrono::milliseconds(10);
    timings.pingAttemptTimeout = std::chrono::milliseconds(200);
    timings.pingPause = std::chrono::milliseconds(1);
    timings.connectAnimation = std::chrono::milliseconds(5);

    auto state = std::make_unique<HomeScreenState>(deployment, timings);
    state->account()->setStateForTest([](auto &a) { a.isActive = true; });

    auto connectOnce = [&] {
        state->tunnel()->_toggleConnect();
        return QTest::qWaitFor([&] { return state->tunnel()->_connected(); }, kWaitMs);
    };
    auto disconnectOnce = [&] {
        state->tunnel()->_toggleConnect();
        return QTest::qWaitFor([&] { return !state->tunnel()->_connected() && !state->tunnel()->core(); }, kWaitMs);
    };

    // Warm up, then take the baseline.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(connectOnce());
        QVERIFY(disconnectOnce());
    }
    QTRY_VERIFY_WITH_TIMEOUT(runningCores().isEmpty(), kWaitMs);
    // A counter sample starts every few milliseconds here, and each is a process with its pipes:
    // on a busy machine dozens may still be under way after a disconnect. Descriptors are
    // counted once every run has been reaped, so that only what stays open is counted.
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
    QTest::qWait(50);
    const int fdBefore = openDescriptors();
    const double rssBefore = residentMb();

    for (int i = 0; i < cycles; ++i) {
        QVERIFY2(connectOnce(), qPrintable(QStringLiteral("connect %1").arg(i)));
        QVERIFY2(disconnectOnce(), qPrintable(QStringLiteral("disconnect %1").arg(i)));
        QVERIFY(!state->tunnel()->reconnectPending());
    }

    QVERIFY(connectOnce());
    for (int i = 0; i < crashes; ++i) {
        const qint64 pid = state->tunnel()->core()->processId();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QVERIFY2(QTest::qWaitFor([&] { return !state->tunnel()->_connected(); }, kWaitMs), "exit not seen");
        // Exactly one reconnect timer waits; then the automatic start connects again.
        QVERIFY(state->tunnel()->reconnectPending());
        QVERIFY2(QTest::qWaitFor([&] { return state->tunnel()->_connected(); }, kWaitMs),
                 qPrintable(QStringLiteral("reconnect %1").arg(i)));
        QVERIFY(!state->tunnel()->reconnectPending());
        QVERIFY(state->tunnel()->core() && state->tunnel()->core()->processId() != pid);
    }
    QVERIFY(disconnectOnce());

    // Every monitor stopped; nothing pending; no core left behind.
    QVERIFY(!state->clock()->isRunning() && !state->latency()->isRunning() && !state->traffic()->isRunning());
    QVERIFY(!state->tunnel()->reconnectPending());
    QTRY_VERIFY_WITH_TIMEOUT(!state->latency()->pingMeasuring(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(runningCores().isEmpty(), kWaitMs);
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
    QTest::qWait(100); // let deferred deletions run
    const int fdAfter = openDescriptors();
    const double rssAfter = residentMb();

    qInfo("soak: %d connect/disconnect cycles, %d crashes with reconnects; fds %d -> %d; resident %.1f -> %.1f MB",
          cycles, crashes, fdBefore, fdAfter, rssBefore, rssAfter);
    QVERIFY2(fdAfter <= fdBefore + 2,
             qPrintable(QStringLiteral("descriptors grew: %1 -> %2").arg(fdBefore).arg(fdAfter)));
    QVERIFY2(rssAfter - rssBefore < 24.0,
             qPrintable(QStringLiteral("resident memory grew by %1 MB").arg(rssAfter - rssBefore)));

    state.reset(); // disposal with nothing running
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::milliseconds(kWaitMs)));
    QVERIFY(runningCores().isEmpty());
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
