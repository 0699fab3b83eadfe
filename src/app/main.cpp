// The client's entry: one window with one screen, bound to one state record.
#include "home_screen_state.h"
#include "pending_cleanups.h"
#include "single_instance.h"
#include "theme.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(ZavruPlugin)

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

        state->initState();
        exitCode = QGuiApplication::exec();
    }
    // The screen is disposed by now; let its stop sequence finish: an exiting client must not
    // leave a running core or routes into a dead adapter behind it.
    PendingCleanups::instance().waitForAll(Timings{}.quitCleanupLimit);
    return exitCode;
}
