// The session benchmark: the real frame in a real window (offscreen, software renderer) bound
// to a record whose account is loaded, with the product's timings, connected and disconnected
// through the fake core and the fake powershell.exe of the tests. It prints one JSON line:
//
//   idle_cpu_percent, idle_fps        disconnected on the home tab, 10 s
//   connected_cpu_percent, connected_fps
//                                     connected with the rings running, 10 s
//   minimized_cpu_percent, minimized_fps
//                                     connected with the window minimized, 10 s (the session
//                                     clock and the counters go on); the offscreen platform
//                                     keeps a minimized window exposed, so the texts that change
//                                     still make frames
//   hidden_cpu_percent, hidden_fps    the same with the window hidden: not exposed, as Windows
//                                     and X11 leave a minimized window
//   connect_overhead_ms               tap to connected, minus the start check and minus the
//                                     route script's own run (median of the cycles)
//   disconnect_overhead_ms            tap to disconnected, minus the route clean-up's own run
//   connect_overhead_actual_wait_ms   the same, minus the start check as it actually ran (from
//                                     the core's start to the route script's start, as the
//                                     fakes recorded them) instead of the nominal 800 ms
//   loaded_rss_mb                     resident memory with the home tab shown
//   and the raw parts of the two overheads.
//
// The route script's and the clean-up's own runs are timed through the client's own _runPs,
// right before each tap, so they carry the same process start and output reading.
//
// Environment: ZAVRU_BENCH_CYCLES (connect cycles, default 7), ZAVRU_BENCH_SECONDS (length of
// each CPU window, default 10), ZAVRU_BENCH_SCREENSHOT (a PNG path: the connected frame is
// saved there, to see what was measured).
#include "account/account_session.h"
#include "core/pending_cleanups.h"
#include "home/home_screen_state.h"
#include "home/main_view.h"
#include "process_meter.h"
#include "service/route_cleanup.h"
#include "service/route_script.h"
#include "service/run_ps.h"
#include "tunnel/tunnel_controller.h"
#include "service/core_paths.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(ZavruPlugin)

namespace {
using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

constexpr Ms kSettle = 3s;       ///< after the first frame: fonts, images, first layout
constexpr Ms kAfterConnect = 2s; ///< the 700 ms fade and the monitors' first runs are over
constexpr Ms kAfterDisconnect = 1500ms;
constexpr Ms kAfterMinimize = 1s;
constexpr Ms kStepLimit = 15s; ///< a step that takes longer than this has failed
constexpr int kDefaultCycles = 7;
constexpr int kDefaultSeconds = 10;
const QString kServer = QStringLiteral("127.0.0.1");
const QByteArray kRouteOutput = " 192.168.1.1 \r\n 17 \r\n";

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

double millis(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

/// Runs the event loop for `duration`.
void pause(Ms duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Runs the event loop until `done` holds, re-checked whenever `signal` of `sender` fires.
template <typename Sender, typename Signal>
bool waitUntil(const Sender *sender, Signal signal, const std::function<bool()> &done, Ms limit = kStepLimit)
{
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

/// Wall time of one _runPs of `script`, in milliseconds.
double timeRunPs(const QString &script)
{
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> output =
        QCoro::waitFor(tunnel::_runPs(script, PsKind::Cleanup, std::chrono::minutes(1)));
    Q_UNUSED(output)
    return millis(clock);
}

/// Wall-clock time of the file's last change, in milliseconds; 0 when it is missing.
double modifiedMs(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0.0;
    return static_cast<double>(info.st_mtim.tv_sec) * 1e3 + static_cast<double>(info.st_mtim.tv_nsec) / 1e6;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

/// CPU share of one core and frame rate over `window` of running the event loop.
struct Load {
    double cpuPercent = 0.0;
    double fps = 0.0;
};

Load measureLoad(const int &frames, Ms window)
{
    const double cpu0 = bench::cpuSeconds();
    const int frames0 = frames;
    QElapsedTimer clock;
    clock.start();
    pause(window);
    const double seconds = millis(clock) / 1000.0;
    return {(bench::cpuSeconds() - cpu0) / seconds * 100.0, (frames - frames0) / seconds};
}

void setDefaultEnv(const char *name, const QByteArray &value)
{
    if (qEnvironmentVariableIsEmpty(name))
        qputenv(name, value);
}
} // namespace

int main(int argc, char *argv[])
{
    setDefaultEnv("QT_QPA_PLATFORM", "offscreen");
    setDefaultEnv("QT_QUICK_BACKEND", "software");
    setDefaultEnv("FONTCONFIG_FILE", ZAVRU_BENCH_FONTS_CONF);
    QGuiApplication app(argc, argv);
    const int cycles = envInt("ZAVRU_BENCH_CYCLES", kDefaultCycles);
    const Ms window{envInt("ZAVRU_BENCH_SECONDS", kDefaultSeconds) * 1000};

    // The fakes: the core beside this program, powershell.exe first on PATH, their records in
    // folders of their own.
    QTemporaryDir psDir;
    QTemporaryDir coreDir;
    if (!psDir.isValid() || !coreDir.isValid() || !QFile::exists(kXrayExePath())) {
        std::fprintf(stderr, "zavru-bench-session: no fake core at %s\n", qPrintable(kXrayExePath()));
        return 1;
    }
    qputenv("ZAVRU_FAKE_PS_DIR", QFile::encodeName(psDir.path()));
    qputenv("ZAVRU_FAKE_XRAY_DIR", QFile::encodeName(coreDir.path()));
    qputenv("PATH", QByteArray(ZAVRU_BENCH_FAKEBIN) + ':' + qgetenv("PATH"));
    const QString countersPath = psDir.filePath(QStringLiteral("counters.out"));
    if (!writeFile(psDir.filePath(QStringLiteral("route.out")), kRouteOutput) || !writeFile(countersPath, "0\r\n0\r\n"))
        return 1;

    // The latency target: a loopback listener that takes every connection.
    QTcpServer pingTarget;
    if (!pingTarget.listen(QHostAddress::LocalHost))
        return 1;
    QObject::connect(&pingTarget, &QTcpServer::newConnection, &pingTarget, [&pingTarget] {
        while (QTcpSocket *socket = pingTarget.nextPendingConnection()) {
            socket->close();
            socket->deleteLater();
        }
    });
    // The adapter's counters grow, so the rates and totals change as they would in use.
    qint64 traffic = 0;
    QTimer trafficSource;
    QObject::connect(&trafficSource, &QTimer::timeout, &trafficSource, [&] {
        traffic += 250'000;
        writeFile(countersPath, QByteArray::number(traffic * 4) + "\r\n" + QByteArray::number(traffic) + "\r\n");
    });
    trafficSource.start(1s);

    Deployment deployment = Deployment::fromBuild();
    deployment.serverAddress = kServer;
    deployment.serverPort = pingTarget.serverPort();
    HomeScreenState state(deployment, Timings{});
    // The account as a successful load leaves it; no service is asked.
    state.account()->setStateForTest([](auto &a) {
        a.userId = QStringLiteral("bench-account");
        a.shortId = 1042;
        a.balance = 350.0;
        a.daysLeft = 70;
        a.tariff = QStringLiteral("lite");
        a.tariffPrice = 5;
        a.isActive = true;
        a.uuid3xui = QStringLiteral("00000000-0000-4000-8000-000000000001");
        a.statusText = QStringLiteral("Готово");
        a.accountLoaded = true;
    });

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({{QStringLiteral("client"), QVariant::fromValue(&state)}});
    engine.loadData(kMainViewDocument);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *frameWindow = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    int frames = 0;
    QObject::connect(frameWindow, &QQuickWindow::frameSwapped, frameWindow, [&frames] { ++frames; });
    frameWindow->show(); // at the designed size: the window is made hidden
    if (!waitUntil(frameWindow, &QQuickWindow::frameSwapped, [&] { return frames > 0; })) {
        std::fprintf(stderr, "zavru-bench-session: no frame\n");
        return 1;
    }
    pause(kSettle);
    const double loadedRss = bench::residentMb();
    const Load idle = measureLoad(frames, window);

    // Tap times, taken in the change handler itself.
    QElapsedTimer tap;
    double changedAt = 0.0;
    QObject::connect(state.tunnel(), &TunnelController::_connectedChanged, &state, [&] { changedAt = millis(tap); });

    const QString routeScriptText = routeScript(kServer);
    const QString cleanupScriptText = routeCleanupScript({QStringLiteral("17"), kServer});
    const double startCheck = static_cast<double>(state.timings.startCheckDelay.count());
    std::vector<double> connectRaw, routeRuns, connectOverhead, disconnectRaw, cleanupRuns, disconnectOverhead;
    // The start check is a coarse timer: it may end up to 5 % (40 ms) early or late. Its actual
    // length is read from the fakes' records: the core logs its start, powershell its call.
    std::vector<double> waits, connectOverheadActualWait;
    const QString coreLog = coreDir.filePath(QStringLiteral("starts.log"));
    const QString psLog = psDir.filePath(QStringLiteral("calls.log"));
    Load connected;
    Load minimized;
    Load hidden;
    for (int i = 0; i < cycles; ++i) {
        const double routeRun = timeRunPs(routeScriptText);
        tap.start();
        state.tunnel()->_toggleConnect();
        if (!waitUntil(state.tunnel(), &TunnelController::_connectedChanged,
                       [&] { return state.tunnel()->_connected(); })) {
            std::fprintf(stderr, "zavru-bench-session: no connection (%s)\n",
                         qPrintable(state.tunnel()->errorText().value_or(QString())));
            return 1;
        }
        connectRaw.push_back(changedAt);
        routeRuns.push_back(routeRun);
        connectOverhead.push_back(changedAt - startCheck - routeRun);
        const double wait = modifiedMs(psLog) - modifiedMs(coreLog);
        waits.push_back(wait);
        connectOverheadActualWait.push_back(changedAt - wait - routeRun);
        pause(kAfterConnect);
        if (i == 0) {
            connected = measureLoad(frames, window);
            if (const QString shot = qEnvironmentVariable("ZAVRU_BENCH_SCREENSHOT"); !shot.isEmpty())
                frameWindow->grabWindow().save(shot);
            frameWindow->showMinimized();
            pause(kAfterMinimize);
            minimized = measureLoad(frames, window);
            frameWindow->showNormal();
            pause(kAfterConnect);
            frameWindow->hide();
            pause(kAfterMinimize);
            hidden = measureLoad(frames, window);
            frameWindow->show();
            pause(kAfterConnect);
        }

        const double cleanupRun = timeRunPs(cleanupScriptText);
        tap.start();
        state.tunnel()->_toggleConnect();
        if (!waitUntil(state.tunnel(), &TunnelController::_connectedChanged,
                       [&] { return !state.tunnel()->_connected(); })) {
            std::fprintf(stderr, "zavru-bench-session: no disconnection\n");
            return 1;
        }
        disconnectRaw.push_back(changedAt);
        cleanupRuns.push_back(cleanupRun);
        disconnectOverhead.push_back(changedAt - cleanupRun);
        pause(kAfterDisconnect);
    }
    PendingCleanups::instance().waitForAll(state.timings.quitCleanupLimit);

    const QJsonObject figures{
        {QStringLiteral("idle_cpu_percent"), idle.cpuPercent},
        {QStringLiteral("idle_fps"), idle.fps},
        {QStringLiteral("connected_cpu_percent"), connected.cpuPercent},
        {QStringLiteral("connected_fps"), connected.fps},
        {QStringLiteral("minimized_cpu_percent"), minimized.cpuPercent},
        {QStringLiteral("minimized_fps"), minimized.fps},
        {QStringLiteral("hidden_cpu_percent"), hidden.cpuPercent},
        {QStringLiteral("hidden_fps"), hidden.fps},
        {QStringLiteral("connect_overhead_ms"), median(connectOverhead)},
        {QStringLiteral("disconnect_overhead_ms"), median(disconnectOverhead)},
        {QStringLiteral("connect_tap_to_connected_ms"), median(connectRaw)},
        {QStringLiteral("route_script_ms"), median(routeRuns)},
        {QStringLiteral("start_check_actual_ms"), median(waits)},
        {QStringLiteral("connect_overhead_actual_wait_ms"), median(connectOverheadActualWait)},
        {QStringLiteral("disconnect_tap_to_disconnected_ms"), median(disconnectRaw)},
        {QStringLiteral("route_cleanup_ms"), median(cleanupRuns)},
        {QStringLiteral("cycles"), cycles},
        {QStringLiteral("loaded_rss_mb"), loadedRss},
    };
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}
