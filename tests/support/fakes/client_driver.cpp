// The client's state record in a process of its own, without a window, for tests that must end
// a real client abruptly. "connect" connects and prints "connected" once the tunnel is up;
// "start" runs the record's start as main() does after the first frame. Either then runs until
// it is killed. The preference store follows $XDG_CONFIG_HOME. The service's steps run in this
// process, so that killing it is killing the service that held the routes.
// Usage: client_driver connect|start API_PORT PING_PORT
#include "account/account_session.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "tunnel/tunnel_controller.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZavruTests"));
    QCoreApplication::setApplicationName(QStringLiteral("client_driver"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4)
        return 2;

    Timings timings;
    timings.startCheckDelay = std::chrono::milliseconds(100);
    HomeScreenState state(loopbackDeployment(args[3].toInt(), args[2].toInt()), timings);
    state.account()->setFingerprintSourceForTest([] { return platform::Fingerprint{QStringLiteral("fp-driver"), {}}; });

    if (args[1] == QLatin1String("connect")) {
        state.account()->setStateForTest([](auto &a) { a.isActive = true; });
        QObject::connect(state.tunnel(), &TunnelController::_connectedChanged, &state, [&state] {
            if (state.tunnel()->_connected()) {
                std::puts("connected");
                std::fflush(stdout);
            }
        });
        state.tunnel()->_toggleConnect();
    } else if (args[1] == QLatin1String("start")) {
        state.initState();
    } else {
        return 2;
    }
    return QCoreApplication::exec();
}
