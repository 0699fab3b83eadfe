// The client's entry: one window with one screen, bound to one state record.
#include "account/account_session.h"
#include "app/client_log.h"
#include "app/graphics_choice.h"
#include "app/single_instance.h"
#include "app/system_tray.h"
#include "app/tray_menu.h"
#include "app/tray_window.h"
#include "core/pending_cleanups.h"
#include "home/home_screen_state.h"
#include "home/theme.h"
#include "home/main_view.h"
#include "home/window_fit.h"
#include "monitoring/system_network_changes.h"
#include "platform/instance_place.h"
#include "platform/autostart.h"
#include "platform/platform.h"
#include "platform/process_platform.h"
#include "tunnel/tunnel_recovery.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <chrono>
#include <memory>

Q_IMPORT_QML_PLUGIN(ZavruPlugin)

// Milestones for the benchmarks, off unless enabled with QT_LOGGING_RULES="zavru.bench.debug=true".
Q_LOGGING_CATEGORY(lcBench, "zavru.bench", QtWarningMsg)

namespace {
/// How long the account flow waits for the first frame before it starts anyway.
constexpr std::chrono::milliseconds kStartWithoutFrame{500};
/// How long the tray's icon waits for the frame that shows the loaded account.
constexpr std::chrono::milliseconds kTrayWithoutLoad{2000};

/// Fills the font database on a worker thread from construction; waits for it on destruction.
class FontListWarmup {
public:
    FontListWarmup() : m_thread(QThread::create([] { QFontDatabase::families(); })) { m_thread->start(); }
    ~FontListWarmup() { m_thread->wait(); }
    FontListWarmup(const FontListWarmup &) = delete;
    FontListWarmup &operator=(const FontListWarmup &) = delete;

private:
    std::unique_ptr<QThread> m_thread;
};

/// Compiles the views that the frame showing the loaded account makes, on the engine's loader
/// thread, without waiting: the route repair and the account's requests are in flight meanwhile,
/// and the views then cost that frame only their creation. The components go with the engine.
void compileAhead(QQmlEngine &engine)
{
    for (const char *const view : kLoadedFrameViews)
        new QQmlComponent(&engine, QUrl(QString::fromLatin1(view)), QQmlComponent::Asynchronous, &engine);
}

/// Logs "first-frame" after the window's first frame and "loaded-frame" after the first frame
/// that shows the loaded account, and "frames N" (the frames so far) at most once a second,
/// only while frames come.
void traceMilestones(QQuickWindow *window, HomeScreenState *state)
{
    if (!lcBench().isDebugEnabled())
        return;
    auto frames = std::make_shared<std::pair<qint64, QElapsedTimer>>();
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [frames] {
        ++frames->first;
        if (!frames->second.isValid() || frames->second.elapsed() >= 1000) {
            frames->second.start();
            qCDebug(lcBench) << "frames" << frames->first;
        }
    });
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = QObject::connect(window, &QQuickWindow::frameSwapped, window, [firstFrame] {
        qCDebug(lcBench) << "first-frame";
        QObject::disconnect(*firstFrame);
    });
    QObject::connect(state->account(), &AccountSession::_accountLoadedChanged, window, [window] {
        auto loadedFrame = std::make_shared<QMetaObject::Connection>();
        *loadedFrame = QObject::connect(window, &QQuickWindow::frameSwapped, window, [loadedFrame] {
            qCDebug(lcBench) << "loaded-frame";
            QObject::disconnect(*loadedFrame);
        });
    });
}
} // namespace

int main(int argc, char *argv[])
{
    // Before anything loads a library: no DLL from the current folder or along PATH.
    platform::restrictLibrarySearch();
    // Before any thread starts: the threads share two heaps (see platform.h).
    platform::limitHeapArenas();
    // The installer's elevated request before it replaces the files (Windows: before any Qt
    // object, so that no QT_* variable of the user's can make it load a plugin).
    if (const std::optional<int> code = platform::quitBeforeQt(argc, argv))
        return *code;

    // The accessibility bridge asks the session's bus while the views load: one missing must not
    // be launched on the way.
    platform::findSessionBusWithoutLaunching();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Zavru VPN"));
    QGuiApplication::setOrganizationName(QStringLiteral("Zavru"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zavru VPN"));
    clientlog::install(clientlog::defaultFolder());

    SingleInstance instance;
    // The installer's request before it replaces the files: the running client quits.
    if (QCoreApplication::arguments().contains(QLatin1String("--quit")))
        return instance.askToQuit() ? 0 : 1;
    if (!instance.claim())
        return 0; // the running client comes to the front instead

    // The font database is filled on a worker thread while this one loads the views: the
    // first text of the first frame would otherwise wait for the system's font list.
    const FontListWarmup fontList;

    // The controls' style is named by the resources' qtquickcontrols2.conf.
    platform::quitOnTerminationRequests();
    graphics::avoidSoftwareRasterizer();

    int exitCode = 0;
    {
        // Declared before the engine, so the views go first and the record is disposed after.
        auto state = std::make_unique<HomeScreenState>();
        state->recovery()->setChangeSource(new SystemNetworkChanges); // network changes, resume from sleep
        // The service's stand-in, where the window starts one, loads while the views do: the
        // route repair after the first frame then finds it listening.
        state->prepare();
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.setInitialProperties({{QStringLiteral("client"), QVariant::fromValue(state.get())}});
        // The symbol fonts before the first text: added later, they would have every text laid out again.
        Theme::loadFonts();
        engine.loadData(kMainViewDocument);
        if (engine.rootObjects().isEmpty())
            return 1;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        fitToScreen(*window);
        const auto bringToFront = [window] {
            window->showNormal();
            window->raise();
            window->requestActivate();
        };
        QObject::connect(&instance, &SingleInstance::activationRequested, window, bringToFront);
        QObject::connect(&instance, &SingleInstance::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);

        traceMilestones(window, state.get());
        TrayMenu trayMenu(state.get(), clientlog::defaultFolder());
        QObject::connect(&trayMenu, &TrayMenu::openRequested, window, bringToFront);
        QObject::connect(&trayMenu, &TrayMenu::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        TrayWindow trayWindow(window, &trayMenu, bringToFront);
        // Started at log-on: the window waits in the tray, where there is one.
        const bool startHidden = QCoreApplication::arguments().contains(QLatin1String(platform::kStartedAtLogon));

        // The account flow starts once the first frame is up: its first steps (the preference
        // store, the network stack's first request) would otherwise hold that frame back; the
        // views that show the loaded account are compiled meanwhile. The tray's icon comes after
        // the frame that shows the loaded account, or kTrayWithoutLoad after the start, for the
        // same reason: finding the system's tray means a round trip to the desktop's session bus
        // (without one, an attempt to launch a bus), which would otherwise hold back the
        // service's start and the account request. The start timer covers a window that is never
        // exposed.
        bool started = false;
        QTimer startTimer;
        startTimer.setSingleShot(true);
        QTimer trayTimer;
        trayTimer.setSingleShot(true);
        QObject::connect(&trayTimer, &QTimer::timeout, &trayWindow, &TrayWindow::showIcon);
        QObject::connect(state->account(), &AccountSession::_accountLoadedChanged, window, [window, &trayWindow] {
            QObject::connect(window, &QQuickWindow::frameSwapped, &trayWindow, &TrayWindow::showIcon,
                             Qt::SingleShotConnection);
            // The start is over once that frame is up: what it needed only for a while is freed.
            QObject::connect(window, &QQuickWindow::frameSwapped, window, &platform::releaseFreeHeapPages,
                             Qt::SingleShotConnection);
        });
        const auto start = [&started, &startTimer, &trayTimer, raw = state.get(), engine = &engine] {
            if (started)
                return;
            started = true;
            startTimer.stop();
            raw->initState();
            compileAhead(*engine);
            trayTimer.start(kTrayWithoutLoad);
        };
        QObject::connect(&startTimer, &QTimer::timeout, window, start);
        // Queued to this thread when a render thread swaps the frame.
        QObject::connect(window, &QQuickWindow::frameSwapped, window, start, Qt::SingleShotConnection);
        if (startHidden) {
            // No frame to wait for: the icon first, and the window only where it cannot wait there.
            trayWindow.showIcon();
            start();
            if (!trayWindow.hasTray())
                window->show();
        } else {
            window->show(); // at the size that fits the screen
            startTimer.start(kStartWithoutFrame);
        }
        exitCode = QGuiApplication::exec();
    }
    // The screen is disposed by now, and with it the service's channel: the service deletes the
    // routes and ends the core by itself. What else still ends gets its time.
    PendingCleanups::instance().waitForAll(Timings{}.quitCleanupLimit);
    return exitCode;
}
