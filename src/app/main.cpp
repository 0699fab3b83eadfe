// The client's entry: one window with one screen, bound to one state record.
#include "home_screen_state.h"
#include "platform/platform.h"
#include "pending_cleanups.h"
#include "single_instance.h"
#include "theme.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(ZavruPlugin)

// Milestones for the benchmarks, off unless enabled with QT_LOGGING_RULES="zavru.bench.debug=true".
Q_LOGGING_CATEGORY(lcBench, "zavru.bench", QtWarningMsg)

namespace {
/// Logs "first-frame" after the window's first frame and "loaded-frame" after the first frame
/// that shows the loaded account.
void traceMilestones(QQuickWindow *window, HomeScreenState *state)
{
    if (!lcBench().isDebugEnabled())
        return;
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = QObject::connect(window, &QQuickWindow::frameSwapped, window, [firstFrame] {
        qCDebug(lcBench) << "first-frame";
        QObject::disconnect(*firstFrame);
    });
    QObject::connect(state, &HomeScreenState::_accountLoadedChanged, window, [window] {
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
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Zavru VPN"));
    QGuiApplication::setOrganizationName(QStringLiteral("Zavru"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zavru VPN"));

    SingleInstance instance;
    if (!instance.claim())
        return 0; // the running client comes to the front instead

    QQuickStyle::setStyle(QStringLiteral("Material"));
    Theme::loadFonts();
    platform::quitOnTerminationRequests();

    int exitCode = 0;
    {
        // Declared before the engine, so the views go first and the record is disposed after.
        auto state = std::make_unique<HomeScreenState>();
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.setInitialProperties({{QStringLiteral("state"), QVariant::fromValue(state.get())}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Zavru/src/home/Main.qml")));
        if (engine.rootObjects().isEmpty())
            return 1;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QObject::connect(&instance, &SingleInstance::activationRequested, window, [window] {
            window->showNormal();
            window->raise();
            window->requestActivate();
        });

        traceMilestones(window, state.get());
        state->initState();
        exitCode = QGuiApplication::exec();
    }
    // The screen is disposed by now; let its stop sequence finish: an exiting client must not
    // leave a running core or routes into a dead adapter behind it.
    PendingCleanups::instance().waitForAll(Timings{}.quitCleanupLimit);
    return exitCode;
}
