// The connect button: its two controllers across the transitions (created while connected,
// fading in and out, the drop during fade-in, unchanged redraws), that nothing ticks while
// nothing changes, that nothing turns while nobody can see the window (minimized, hidden, the
// display out of use), and that a fade nobody would see jumps to its end.
#include "home/animation_controller.h"
#include "home/theme.h"
#include "home/window_sight.h"
#include "ui_harness.h"
#include "widgets/radar_painter.h"
#include "widgets/world_map_painter.h"

#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {
using Direction = AnimationController::Direction;

/// A record that is connected before the home tab is first shown.
void loadedConnected(HomeScreenState &state)
{
    showLoadedAccount(state, Tab::Home);
    state.tunnel()->setPhaseForTest(TunnelController::Phase::Connected);
    state._connectCtrl->setValue(1.0);
}

void setConnected(HomeScreenState &state, bool connected)
{
    state.tunnel()->setPhaseForTest(connected ? TunnelController::Phase::Connected
                                              : TunnelController::Phase::Disconnected);
}

AnimationController *controller(const UiHarness &ui, const char *name)
{
    return ui.get(QStringLiteral("connectButton"))->property(name).value<AnimationController *>();
}

/// How the window goes out of sight.
enum class Unseen { Minimized, Hidden, DisplayOff };
} // namespace
Q_DECLARE_METATYPE(Unseen)

class TestConnectButton : public QObject {
    Q_OBJECT
private slots:
    void createdWhileConnectedShowsTheConnectedLookAtOnce();
    void fadesInAndOutWithTheRingsFrozenOnTheWayOut();
    void dropDuringFadeInTurnsBackFromWhereItWas();
    void unchangedRedrawLeavesTheControllersAlone();
    void nothingTicksWhileDisconnectedAndIdle();
    void onlyTheRingsTickWhileConnected();
    void stillWhileTheWindowIsNotShown_data();
    void stillWhileTheWindowIsNotShown();
    void fadeNobodySeesJumpsToItsEnd();
    void layersInOrderAndTheirOpacities();
    void ringsReachBeyondTheCanvasUncut();
    void ringsLeaveNothingBehindAsTheirLayerShrinks();
    void atFullStrengthTheLayersAreDrawnTogether_data();
    void atFullStrengthTheLayersAreDrawnTogether();
};

void TestConnectButton::createdWhileConnectedShowsTheConnectedLookAtOnce()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    state.frame()->_tabIndex = 1; // the home tab is re-created when shown again
    state.tunnel()->setPhaseForTest(TunnelController::Phase::Connected);
    state._connectCtrl->setValue(1.0);
    UiHarness ui(&state);
    state.frame()->_selectTab(0);
    QCoreApplication::processEvents();

    AnimationController *fade = controller(ui, "fadeController");
    AnimationController *radar = controller(ui, "radarController");
    QCOMPARE(fade->value(), 1.0);
    QCOMPARE(fade->direction(), Direction::Idle);
    QCOMPARE(radar->direction(), Direction::Repeat);
    QVERIFY2(radar->value() < 0.2, qPrintable(QString::number(radar->value()))); // from phase 0
    QCOMPARE(ui.get(QStringLiteral("vizConnectedPicture"))->opacity(), 1.0);
    QCOMPARE(fade->duration(), std::chrono::milliseconds(700));
    QCOMPARE(radar->duration(), std::chrono::milliseconds(3000));
}

void TestConnectButton::fadesInAndOutWithTheRingsFrozenOnTheWayOut()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    AnimationController *fade = controller(ui, "fadeController");
    AnimationController *radar = controller(ui, "radarController");
    QCOMPARE(fade->value(), 0.0);
    QVERIFY(!fade->isRunning());
    QVERIFY(!radar->isRunning());

    setConnected(state, true);
    QCOMPARE(fade->direction(), Direction::Forward);
    QCOMPARE(radar->direction(), Direction::Repeat);
    QTRY_COMPARE(fade->value(), 1.0);
    QVERIFY(!fade->isRunning());
    QTRY_VERIFY(radar->value() > 0.05);

    setConnected(state, false);
    QCOMPARE(fade->direction(), Direction::Reverse);
    QVERIFY(!radar->isRunning());
    const double frozen = radar->value();
    QTRY_COMPARE(fade->value(), 0.0);
    QCOMPARE(radar->value(), frozen);
    QVERIFY(!ui.find(QStringLiteral("vizRings"))); // gone with the fade
}

void TestConnectButton::dropDuringFadeInTurnsBackFromWhereItWas()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    AnimationController *fade = controller(ui, "fadeController");
    AnimationController *radar = controller(ui, "radarController");
    setConnected(state, true);
    QTRY_VERIFY(fade->value() > 0.3);

    const double turnedAt = fade->value();
    QList<double> seen;
    QObject::connect(fade, &AnimationController::valueChanged, fade, [&] { seen << fade->value(); });
    setConnected(state, false);
    QVERIFY(fade->value() < 1.0);
    QCOMPARE(fade->value(), turnedAt); // no jump: it turns back from where it was
    QCOMPARE(fade->direction(), Direction::Reverse);
    const double frozen = radar->value();
    QTRY_COMPARE(fade->value(), 0.0);
    QCOMPARE(radar->value(), frozen);
    // On the way back it only fell.
    double previous = turnedAt;
    for (const double v : std::as_const(seen)) {
        QVERIFY(v <= previous);
        previous = v;
    }
}

void TestConnectButton::unchangedRedrawLeavesTheControllersAlone()
{
    HomeScreenState state;
    loadedConnected(state);
    UiHarness ui(&state);
    AnimationController *fade = controller(ui, "fadeController");
    AnimationController *radar = controller(ui, "radarController");
    QTRY_VERIFY(radar->value() > 0.05);
    QSignalSpy fadeRuns(fade, &AnimationController::runningChanged);
    QSignalSpy radarRuns(radar, &AnimationController::runningChanged);
    const double before = radar->value();

    // The once-a-second redraw of the session clock, and a redraw that re-states the flag.
    for (int i = 0; i < 3; ++i) {
        emit state.clock()->_sessionSecondsChanged();
        emit state.tunnel()->_connectedChanged();
        UiHarness::settle(20);
    }
    QCOMPARE(fadeRuns.size(), 0);
    QCOMPARE(radarRuns.size(), 0);
    QCOMPARE(fade->value(), 1.0);
    QCOMPARE(radar->direction(), Direction::Repeat);
    QVERIFY(radar->value() > before || radar->value() < 0.1); // still cycling on, not restarted
}

void TestConnectButton::nothingTicksWhileDisconnectedAndIdle()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    auto *map = qobject_cast<WorldMapPainter *>(ui.get(QStringLiteral("mapStrip")));
    QVERIFY(map);
    QVERIFY(!ui.find(QStringLiteral("vizRings"), false)); // no ring painter while its layer is faded out
    QVERIFY(!controller(ui, "fadeController")->isRunning());
    QVERIFY(!controller(ui, "radarController")->isRunning());
    QVERIFY(!state._connectCtrl->isRunning());
    QSignalSpy mapPaints(map, &WorldMapPainter::progressChanged); // each progress change repaints the map
    QSignalSpy frames(ui.window(), &QQuickWindow::frameSwapped);
    UiHarness::settle(300);
    QVERIFY(!ui.find(QStringLiteral("vizRings"), false));
    QCOMPARE(mapPaints.size(), 0);
    QCOMPARE(frames.size(), 0); // no animation asks for frames
}

void TestConnectButton::onlyTheRingsTickWhileConnected()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    state.tunnel()->setPhaseForTest(TunnelController::Phase::Connected);
    state._connectCtrl->setValue(1.0);
    UiHarness ui(&state);
    auto *rings = qobject_cast<RadarPainter *>(ui.get(QStringLiteral("vizRings")));
    auto *map = qobject_cast<WorldMapPainter *>(ui.get(QStringLiteral("mapStrip")));
    QQuickItem *connectedPicture = ui.get(QStringLiteral("vizConnectedPicture"));
    QSignalSpy ringPaints(rings, &RadarPainter::phaseChanged);    // each phase change repaints the rings
    QSignalSpy mapPaints(map, &WorldMapPainter::progressChanged); // each progress change repaints the map
    QSignalSpy pictureOpacity(connectedPicture, SIGNAL(opacityChanged()));
    UiHarness::settle(300);
    QVERIFY(ringPaints.size() > 3);
    QCOMPARE(mapPaints.size(), 0);
    QCOMPARE(pictureOpacity.size(), 0);
}

void TestConnectButton::stillWhileTheWindowIsNotShown_data()
{
    QTest::addColumn<TunnelController::Phase>("phase");
    QTest::addColumn<Unseen>("how");
    QTest::newRow("connected, minimized") << TunnelController::Phase::Connected << Unseen::Minimized;
    QTest::newRow("connected, hidden") << TunnelController::Phase::Connected << Unseen::Hidden;
    QTest::newRow("connected, display out of use") << TunnelController::Phase::Connected << Unseen::DisplayOff;
    QTest::newRow("connecting, minimized") << TunnelController::Phase::Connecting << Unseen::Minimized;
    QTest::newRow("connecting, hidden") << TunnelController::Phase::Connecting << Unseen::Hidden;
    QTest::newRow("connecting, display out of use") << TunnelController::Phase::Connecting << Unseen::DisplayOff;
}

void TestConnectButton::stillWhileTheWindowIsNotShown()
{
    QFETCH(TunnelController::Phase, phase);
    QFETCH(Unseen, how);
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    state.tunnel()->setPhaseForTest(phase);
    state._connectCtrl->setValue(phase == TunnelController::Phase::Connected ? 1.0 : 0.0);
    state.clock()->start(); // the tray's tooltip reads it whether the window shows or not
    UiHarness ui(&state);
    // Connected, the rings turn; connecting, the status pill's spinner.
    AnimationController *radar = controller(ui, "radarController");
    QObject *spinner = ui.get(QStringLiteral("statusPill"))->findChild<QObject *>(QStringLiteral("spinnerTurn"));
    QVERIFY(spinner);
    const auto turning = [&] {
        return phase == TunnelController::Phase::Connected ? radar->isRunning() : spinner->property("running").toBool();
    };
    QVERIFY(turning());

    // A locked session or a display turned off leaves the window shown and exposed; the
    // platform layer reports it (on Windows), and it counts as unseen all the same.
    if (how == Unseen::Minimized)
        ui.window()->showMinimized();
    else if (how == Unseen::Hidden)
        ui.window()->hide();
    else
        WindowSight::setDisplayInUse(false);
    QTRY_VERIFY(!turning());
    QVERIFY(!radar->isRunning());
    QVERIFY(!spinner->property("running").toBool());
    const double frozen = radar->value();
    const bool connected = phase == TunnelController::Phase::Connected; // the session time shows
    const QString shownTime = connected ? UiHarness::text(ui.get(QStringLiteral("sessionTimeText"))) : QString();
    QSignalSpy frames(ui.window(), &QQuickWindow::frameSwapped);
    QSignalSpy radarTicks(radar, &AnimationController::valueChanged);
    QSignalSpy ticks(state.clock(), &SessionClock::_sessionSecondsChanged);
    UiHarness::settle(1100);
    QTRY_VERIFY(ticks.size() >= 1); // the clock goes on
    QCOMPARE(radarTicks.size(), 0);
    QCOMPARE(radar->value(), frozen);
    // The session time on the tab stands still, and is the clock's again once it is seen.
    if (connected) {
        QCOMPARE(UiHarness::text(ui.get(QStringLiteral("sessionTimeText"))), shownTime);
        QVERIFY(state.clock()->_sessionTime() != shownTime);
    }
    // A hidden window draws nothing. A minimized one is not drawn on Windows or X11 either (it
    // is not exposed), but the offscreen platform keeps it exposed, and there the clock's text
    // still makes a frame a second: only the hidden window is counted here.
    if (how == Unseen::Hidden)
        QCOMPARE(frames.size(), 0);

    if (how == Unseen::DisplayOff)
        WindowSight::setDisplayInUse(true);
    else
        ui.window()->showNormal();
    QTRY_VERIFY(turning()); // as soon as it is exposed again, from where it stood
    if (connected)
        QCOMPARE(UiHarness::text(ui.get(QStringLiteral("sessionTimeText"))), state.clock()->_sessionTime());
    QVERIFY(frames.wait());
    if (phase == TunnelController::Phase::Connected)
        QTRY_VERIFY(radar->value() != frozen);
}

// The tunnel comes up or goes down while the window is hidden (to the tray): the connected look
// is there at once, with no frame of a fade for nobody; a fade under way when the window goes
// out of sight ends there and then.
void TestConnectButton::fadeNobodySeesJumpsToItsEnd()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    AnimationController *fade = controller(ui, "fadeController");
    ui.window()->hide();
    QTRY_VERIFY(!ui.window()->isExposed());
    QSignalSpy fadeTicks(fade, &AnimationController::valueChanged);
    setConnected(state, true);
    QCOMPARE(fade->value(), 1.0);
    QVERIFY(!fade->isRunning());
    QCOMPARE(fadeTicks.size(), 1);
    setConnected(state, false);
    QCOMPARE(fade->value(), 0.0);
    QVERIFY(!fade->isRunning());

    ui.window()->show();
    QTRY_VERIFY(ui.window()->isExposed());
    setConnected(state, true);
    QTRY_VERIFY(fade->value() > 0.1);
    QVERIFY(fade->isRunning());
    ui.window()->hide();
    QTRY_COMPARE(fade->value(), 1.0);
    QVERIFY(!fade->isRunning());
}

void TestConnectButton::layersInOrderAndTheirOpacities()
{
    HomeScreenState state;
    showLoadedAccount(state, Tab::Home);
    UiHarness ui(&state);
    QQuickItem *glow = ui.find(QStringLiteral("vizGlow"), false);
    QQuickItem *ringsLayer = ui.find(QStringLiteral("vizRingsLayer"), false);
    QQuickItem *pictures = ui.get(QStringLiteral("vizPictures"));
    QQuickItem *off = ui.get(QStringLiteral("vizDisconnectedPicture"));
    QQuickItem *on = ui.find(QStringLiteral("vizConnectedPicture"), false);
    QVERIFY(glow && ringsLayer && on);
    QVERIFY(!ui.find(QStringLiteral("vizRings"), false)); // made when the layer fades in
    // Bottom to top: glow, rings, disconnected picture, connected picture.
    const auto siblings = glow->parentItem()->childItems();
    QVERIFY(siblings.indexOf(glow) < siblings.indexOf(ringsLayer));
    QVERIFY(siblings.indexOf(ringsLayer) < siblings.indexOf(pictures));
    QVERIFY(pictures->childItems().indexOf(off) < pictures->childItems().indexOf(on));
    QCOMPARE(glow->width(), 136.0);
    QCOMPARE(pictures->height(), 170.0);
    QCOMPARE(pictures->width(), 170.0); // the emblems are square
    // The disconnected emblem is painted: its disc stands out from the screen's background.
    const QPointF centre = pictures->mapToScene({85, 40});
    QVERIFY(ui.grab().pixelColor(centre.toPoint()) != Theme::screenBackground());
    QCOMPARE(off->opacity(), 1.0);
    QCOMPARE(on->opacity(), 0.0);
    QVERIFY(!glow->acceptedMouseButtons());

    controller(ui, "fadeController")->setValue(0.4);
    QQuickItem *rings = ui.find(QStringLiteral("vizRings"), false);
    QVERIFY(rings);
    QCOMPARE(rings->parentItem(), ringsLayer);
    QVERIFY(!rings->acceptedMouseButtons());
    // The rings are measured on a 170 canvas; their layer is centred on the emblem.
    QCOMPARE(rings->property("canvasSize").toSizeF(), QSizeF(170, 170));
    QCOMPARE(UiHarness::sceneRect(rings).center(), UiHarness::sceneRect(pictures).center());
    QCOMPARE(on->opacity(), 0.4);
    QCOMPARE(glow->opacity(), 0.4);
    QCOMPARE(ringsLayer->opacity(), 0.4);
    QCOMPARE(off->opacity(), 1.0);
}

// Late in the cycle the outer ring has grown to about 107 units from the centre, beyond the
// 170 × 170 canvas the rings are measured on: it shows on the screen, whole, beside the emblem
// and above and below it, and the button keeps its height of 170.
void TestConnectButton::ringsReachBeyondTheCanvasUncut()
{
    HomeScreenState state;
    loadedConnected(state);
    UiHarness ui(&state);
    AnimationController *radar = controller(ui, "radarController");
    radar->stop();
    radar->setValue(0.9); // ring 0: t 0.9, radius 0.2·170 + 0.48·170·0.9 = 107.44
    UiHarness::settle(100);
    QCOMPARE(ui.get(QStringLiteral("connectButton"))->height(), 170.0);

    const QImage shot = ui.grab();
    const QPointF centre = UiHarness::sceneRect(ui.get(QStringLiteral("vizPictures"))).center();
    const int background = Theme::screenBackground().green();
    // The brightest green along each direction, between 86 and 118 units from the centre.
    const auto inkBeyondTheCanvas = [&](QPointF direction) {
        int best = 0;
        for (int d = 86; d <= 118; ++d) {
            const QPoint p = (centre + direction * d).toPoint();
            if (shot.rect().contains(p))
                best = std::max(best, shot.pixelColor(p).green() - background);
        }
        return best;
    };
    for (const QPointF direction : {QPointF(1, 0), QPointF(-1, 0), QPointF(0.6, 0.8), QPointF(-0.6, -0.8)})
        QVERIFY2(
            inkBeyondTheCanvas(direction) >= 5,
            qPrintable(
                QStringLiteral("no ring beyond the canvas towards (%1, %2)").arg(direction.x()).arg(direction.y())));
}

// The rings' layer grows with the outer ring and shrinks when that ring is gone. Each frame is
// drawn only where something changed, over the one before: what the window shows must be what
// a frame drawn whole shows, with nothing of a ring left beside the smaller layer.
void TestConnectButton::ringsLeaveNothingBehindAsTheirLayerShrinks()
{
    HomeScreenState state;
    loadedConnected(state);
    UiHarness ui(&state);
    AnimationController *radar = controller(ui, "radarController");
    radar->stop();
    QQuickItem *rings = ui.get(QStringLiteral("vizRings"));
    QSignalSpy frames(ui.window(), &QQuickWindow::frameSwapped);
    QSignalSpy resized(rings, &QQuickItem::widthChanged);
    // Across a third of a cycle: the outer ring grows and goes at 1/3, the next one takes over.
    for (int step = 0; step <= 24; ++step) {
        const double phase = 0.2 + step * 0.01;
        radar->setValue(phase);
        QVERIFY(frames.wait());
        // The offscreen platform grabs a window from its backing store: the frames as drawn.
        const QImage shown =
            ui.window()->screen()->grabWindow(ui.window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY2(shown == ui.grab().convertToFormat(QImage::Format_RGB32),
                 qPrintable(QStringLiteral("phase %1").arg(phase)));
    }
    QVERIFY2(resized.size() >= 3, qPrintable(QString::number(resized.size()))); // it grew and shrank
}

namespace {
/// The largest difference of any channel between two images of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            for (const int shift : {24, 16, 8, 0})
                worst = std::max(worst, std::abs(int((p[col] >> shift) & 0xff) - int((q[col] >> shift) & 0xff)));
    }
    return worst;
}
} // namespace

void TestConnectButton::atFullStrengthTheLayersAreDrawnTogether_data()
{
    QTest::addColumn<bool>("banner");
    QTest::newRow("under the status pill") << false;
    QTest::newRow("under an error banner") << true;
}

// Connected, with everything at full strength, the rings draw the glow and, from the button's
// top edge down, the screen's background under themselves (there they are opaque), and the
// connected picture holds the disconnected one under it: two layers where there were five, for
// the frames of the turning rings. Across the sizes the layer takes in a cycle, the window looks
// as the separate layers look, to the rounding of one blend, whatever lies above the button;
// while the layers fade, each shows on its own with its own opacity.
void TestConnectButton::atFullStrengthTheLayersAreDrawnTogether()
{
    QFETCH(bool, banner);
    HomeScreenState state;
    loadedConnected(state);
    if (banner)
        state.tunnel()->setErrorTextForTest(QStringLiteral("Соединение прервано. Переподключение..."));
    UiHarness ui(&state);
    AnimationController *fade = controller(ui, "fadeController");
    AnimationController *radar = controller(ui, "radarController");
    radar->stop();
    QQuickItem *glow = ui.find(QStringLiteral("vizGlow"), false);
    QQuickItem *rings = ui.get(QStringLiteral("vizRings"));
    QQuickItem *off = ui.find(QStringLiteral("vizDisconnectedPicture"), false);
    QQuickItem *on = ui.get(QStringLiteral("vizConnectedPicture"));
    QVERIFY(glow && off);
    QCOMPARE(ui.find(QStringLiteral("errorBanner"), false) != nullptr, banner);
    const QString offSource = off->property("source").toString();
    const QColor background = Theme::screenBackground();

    const auto together = [&] {
        return !glow->isVisible() && !off->isVisible() && rings->property("glowDiameter").toDouble() == 136.0
               && rings->property("backdrop").value<QColor>() == background
               && on->property("underlay").toString() == offSource;
    };
    QVERIFY(together());
    fade->setValue(0.5);
    QVERIFY(glow->isVisible() && off->isVisible());
    QCOMPARE(rings->property("glowDiameter").toDouble(), 0.0);
    QVERIFY(!rings->property("backdrop").value<QColor>().isValid());
    QCOMPARE(on->property("underlay").toString(), QString());
    QCOMPARE(glow->opacity(), 0.5);
    fade->setValue(1.0);
    QVERIFY(together());
    // The button's top edge, in the rings' layer.
    QCOMPARE(rings->property("backdropTop").toDouble(), (rings->height() - 170) / 2);

    QSet<int> sides;
    for (const double phase : {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3}) {
        radar->setValue(phase);
        sides.insert(qRound(rings->width()));
        const QImage drawnTogether = ui.grab();

        // The same look from the layers on their own.
        rings->setProperty("glowDiameter", 0.0);
        rings->setProperty("backdrop", QColor());
        on->setProperty("underlay", QString());
        glow->setVisible(true);
        off->setVisible(true);
        const QImage layered = ui.grab();
        const int worst = largestDifference(drawnTogether, layered);
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("phase %1: a channel differs by %2").arg(phase).arg(worst)));
        // Each of them is there: without the glow and the picture under, the window looks otherwise.
        glow->setVisible(false);
        off->setVisible(false);
        QVERIFY(largestDifference(ui.grab(), drawnTogether) > 8);

        rings->setProperty("glowDiameter", 136.0);
        rings->setProperty("backdrop", background);
        on->setProperty("underlay", offSource);
        // With a backdrop of another colour, the opaque part shows it, and the clear part does not.
        rings->setProperty("backdrop", QColor(Qt::red));
        const QImage red = ui.grab();
        rings->setProperty("backdrop", background);
        const QPoint top = rings->mapToScene(QPointF(rings->width() / 2, 1)).toPoint();
        const QPoint side = rings->mapToScene(QPointF(1, rings->height() / 2)).toPoint();
        QCOMPARE(red.pixelColor(top), drawnTogether.pixelColor(top));
        QCOMPARE(red.pixelColor(side), QColor(Qt::red));
    }
    QVERIFY2(sides.size() >= 4, qPrintable(QString::number(sides.size()))); // across the layer's sizes
}

ZAVRU_UI_TEST_MAIN(TestConnectButton)
#include "tst_connect_button.moc"
