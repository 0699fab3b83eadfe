// Renders every registered scene to <folder>/<name>.png and prints the list.
#include "tour.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

namespace {
// The list is a local static, built on the first call. Scene files register from their own static
// initializers, whose order across files is not fixed, so a plain global could be used before it
// was constructed.
QList<std::function<void(QList<TourScene> &)>> &registry()
{
    static QList<std::function<void(QList<TourScene> &)>> adders;
    return adders;
}
} // namespace

int registerTourScenes(std::function<void(QList<TourScene> &)> add)
{
    registry().append(std::move(add));
    return static_cast<int>(registry().size());
}

// Scenes call this first and then change single fields, since it overwrites all those listed here.
void loadedAccount(HomeScreenState &state)
{
    state.account()->setStateForTest([](auto &a) {
        a.userId = QStringLiteral("zavru_win_3f9a0c2d71be");
        a.accountLoaded = true;
        a.statusText = QStringLiteral("Готово");
        a.balance = 125.5;
        a.daysLeft = 25;
        a.tariff = QStringLiteral("lite");
        a.tariffPrice = 5;
        a.shortId = 100002;
        a.isActive = true;
    });
}

int main(int argc, char **argv)
{
    prepareUiEnvironment();
    QGuiApplication app(argc, argv);
    prepareUiProcess();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("tour");
    QDir().mkpath(folder);

    QList<TourScene> scenes;
    for (const auto &add : registry())
        add(scenes);

    QTextStream out(stdout);
    int failed = 0;
    for (const TourScene &scene : scenes) {
        // Each scene gets a fresh state, so nothing carries over from the one before. It is
        // declared ahead of the harness, which holds a pointer to it, and is therefore destroyed
        // after it.
        HomeScreenState state;
        if (scene.setup)
            scene.setup(state);
        UiHarness ui(&state, scene.size);
        if (scene.then)
            scene.then(ui, state);
        UiHarness::settle(scene.settleMs);
        const QString path = ui.screenshot(folder, scene.name);
        if (ui.grab().isNull()) {
            ++failed;
            out << "FAILED " << scene.name << Qt::endl;
        } else {
            out << path << Qt::endl;
        }
    }
    out << scenes.size() << " scenes rendered to " << QDir(folder).absolutePath() << Qt::endl;
    // An empty list also exits with 1, so a build in which no scene was registered does not pass
    // as a success.
    return failed == 0 && !scenes.isEmpty() ? 0 : 1;
}
