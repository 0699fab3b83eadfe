// The privileged service: the tunnel's core, its document, the routes and the counter samples,
// for one window at a time over the local channel.
#include "core/deployment.h"
#include "core/pending_cleanups.h"
#include "platform/instance_place.h"
#include "platform/process_platform.h"
#include "service/service_host.h"
#include "service/service_server.h"
#include "service/tunnel_service.h"
#include "service/run_ps.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace {
/// How long a stand-in waits for the window that started it.
constexpr std::chrono::seconds kNoWindowLimit{30};
/// How long a stand-in whose connections all ended without a window waits for another one.
constexpr std::chrono::seconds kNoConnectionGrace{2};

QtMessageHandler g_previousHandler = nullptr;
QPointer<ServiceServer> g_server;

/// The tunnel's log lines ("[route] ...") also go to the window, whose log file keeps them.
void forwardTunnelLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_server && context.category != nullptr && qstrcmp(context.category, "zavru.tunnel") == 0)
        g_server->forwardLog(message);
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, message);
}
} // namespace

int main(int argc, char *argv[])
{
    platform::restrictLibrarySearch(); // before anything loads a library
    QCoreApplication app(argc, argv);
    // Qt's plugins only from the service's own folder, never from QT_PLUGIN_PATH or a folder
    // of the environment's.
    QCoreApplication::setLibraryPaths({QCoreApplication::applicationDirPath() + QStringLiteral("/plugins")});
    QCoreApplication::setApplicationName(QStringLiteral("Zavru VPN"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zavru"));

    const service_host::Settings settings = service_host::settings(QCoreApplication::arguments());
    if (!settings.valid) {
        // To standard error itself: on Windows Qt's messages go to the debugger's output unless
        // a console is attached, and this line is for whoever started the program by hand.
        std::fprintf(stderr, "zavru-vpn-service: %s\n",
                     settings.problem.isEmpty() ? "unknown arguments" : qPrintable(settings.problem));
        return 2;
    }
    TunnelService tunnel(settings.deployment, Timings{});
    ServiceServer server(tunnel);
    g_server = &server;
    g_previousHandler = qInstallMessageHandler(forwardTunnelLog);
    int exitCode = 0;
    // A service that cannot serve says so with its exit code, at once: before the event loop
    // runs (the repair had nothing to do) an exit() would be lost.
    bool cannotServe = false;
    bool looping = false;
    const auto serve = [&] {
        const QString name = settings.socketName.isEmpty() ? platform::serviceSocketName() : settings.socketName;
        std::optional<QString> problem;
        if (name.isEmpty())
            problem = QStringLiteral("no private place for the channel");
        else if (std::optional<QString> listening = server.listen(name))
            problem = QStringLiteral("cannot listen: ") + *listening;
        if (!problem)
            return;
        qCritical("zavru-vpn-service: %s", qPrintable(*problem));
        cannotServe = true;
        if (looping)
            QCoreApplication::exit(1);
    };
    // A window's session ended: the development stand-in goes with its window, and one whose
    // window never came (it died before it connected) does not stay behind either.
    QObject::connect(&server, &ServiceServer::sessionEnded, &app, [&settings, &server](bool window) {
        if (!window || !settings.endWithWindow)
            return;
        // Unless the same user's new connection replaced the window's and owns the service now.
        QTimer::singleShot(0, &server, [&server] {
            if (!server.hasOwner())
                server.quitServing();
        });
    });
    QTimer noConnection;
    noConnection.setSingleShot(true);
    noConnection.setInterval(kNoConnectionGrace);
    QObject::connect(&noConnection, &QTimer::timeout, &app, [&server] {
        if (!server.hasOwner() && !server.hasConnections())
            server.quitServing();
    });
    if (settings.endWithWindow) {
        QTimer::singleShot(kNoWindowLimit, &app, [&server] {
            if (!server.hadOwner() && !server.hasConnections())
                server.quitServing();
        });
        // Connections that all ended without a window (silent ones, refused ones) keep no
        // stand-in up.
        QObject::connect(&server, &ServiceServer::allConnectionsEnded, &noConnection,
                         qOverload<>(&QTimer::start));
    }
    // Routes that a killed service left recorded go before anyone is served.
    tunnel.readyThen(serve);
    if (cannotServe) {
        endAllPsRuns();
        return 1;
    }
    looping = true;
    exitCode = service_host::run(app, tunnel);
    PendingCleanups::instance().waitForAll(Timings{}.quitCleanupLimit);
    endAllPsRuns();
    return exitCode;
}
