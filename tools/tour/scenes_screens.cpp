// The screens: every tab disconnected and connected, connecting, the error banner, the
// servers tab measuring and at each grade, and the two information sheets.
#include "tour.h"

namespace {
// Builds on loadedAccount, then sets the phase, timer, ping and traffic by hand, so the picture
// needs no running tunnel. The fixed session length of 3723 seconds is 1 h 2 min 3 s, which gives
// hours, minutes and seconds different values.
void connectedSession(HomeScreenState &s)
{
    loadedAccount(s);
    s.tunnel()->setPhaseForTest(TunnelController::Phase::Connected);
    s._connectCtrl->setValue(1.0);
    s.clock()->setSessionSecondsForTest(3723);
    s.latency()->setPingForTest(42);
    s.traffic()->setFiguresForTest(1536000.0, 84200.0, 734003200, 52428800);
}

const int registered = registerTourScenes([](QList<TourScene> &scenes) {
    const char *tabs[] = {"home", "servers", "stats", "account"};
    for (int i = 0; i < 4; ++i) {
        // Each pass adds a pair for the same tab, so the two pictures differ only by what
        // connectedSession adds: i = 2 gives screens-stats-disconnected and
        // screens-stats-connected.
        scenes.append({QStringLiteral("screens-%1-disconnected").arg(QLatin1String(tabs[i])), [i](HomeScreenState &s) {
                           loadedAccount(s);
                           s.frame()->_tabIndex = i;
                       }});
        scenes.append({QStringLiteral("screens-%1-connected").arg(QLatin1String(tabs[i])), [i](HomeScreenState &s) {
                           connectedSession(s);
                           s.frame()->_tabIndex = i;
                       }});
    }
    scenes.append({QStringLiteral("screens-home-connecting"), [](HomeScreenState &s) {
                       loadedAccount(s);
                       // Only the phase is set on top of the loaded account; unlike
                       // connectedSession, this scene sets no _connectCtrl value, timer or traffic
                       // figures.
                       s.tunnel()->setPhaseForTest(TunnelController::Phase::Connecting);
                   }});
    scenes.append({QStringLiteral("screens-home-error-banner"), [](HomeScreenState &s) {
                       loadedAccount(s);
                       s.tunnel()->setErrorTextForTest(QStringLiteral("Соединение прервано. Переподключение..."));
                   }});
    scenes.append({QStringLiteral("screens-home-error-long"), [](HomeScreenState &s) {
                       loadedAccount(s);
                       s.tunnel()->setErrorTextForTest(QStringLiteral(
                           "Ошибка запуска VPN: не удалось запустить ядро xray: процесс завершился с кодом 23 "
                           "до настройки маршрутов"));
                   }});
    scenes.append({QStringLiteral("screens-home-connected-no-reply"), [](HomeScreenState &s) {
                       connectedSession(s);
                       s.tunnel()->setErrorTextForTest(
                           QStringLiteral("Нет ответа от сервера. Проверьте подключение к интернету."));
                   }});
    scenes.append({QStringLiteral("screens-home-connected-scrolled"), [](HomeScreenState &s) { connectedSession(s); },
                   [](UiHarness &ui, HomeScreenState &) {
                       // Scrolling has to wait for this step because the item exists only once the
                       // harness has loaded the frame. If no item has this name, the shot is still
                       // taken, just unscrolled.
                       if (QQuickItem *flick = ui.find(QStringLiteral("homeScroll")))
                           flick->setProperty("contentY", 400);
                   }});
    scenes.append({QStringLiteral("screens-servers-measuring"), [](HomeScreenState &s) {
                       loadedAccount(s);
                       s.frame()->_tabIndex = 1;
                       // There is no ping value yet, and the second argument, which the other
                       // scenes leave at its default, marks a measurement in progress.
                       s.latency()->setPingForTest(std::nullopt, true);
                   }});
    // The values sit on both sides of each grade's edge: 79 against 80, and 149 against 150. The
    // names only go into the file names; the state receives just the number, so a shifted
    // threshold shows up as a picture that doesn't match its name.
    const std::pair<const char *, qint64> grades[] = {
        {"excellent", 79}, {"good", 80}, {"good-upper", 149}, {"high", 150}};
    for (const auto &[name, ms] : grades) {
        // The init-capture copies the value out of the structured binding, which cannot be
        // captured by its plain name before C++20; the copy also outlives the loop.
        scenes.append(
            {QStringLiteral("screens-servers-grade-%1").arg(QLatin1String(name)), [ms = ms](HomeScreenState &s) {
                 loadedAccount(s);
                 s.frame()->_tabIndex = 1;
                 s.latency()->setPingForTest(ms);
             }});
    }
    scenes.append({QStringLiteral("screens-account-premium-no-id"), [](HomeScreenState &s) {
                       loadedAccount(s);
                       s.frame()->_tabIndex = 3;
                       // Overrides what loadedAccount has just set, so it has to come after it:
                       // the id 100002 is cleared and the lite tariff replaced. The balance tests
                       // rounding, as 99.999 becomes 100.00 at two decimals.
                       s.account()->setStateForTest([](auto &a) {
                           a.shortId.reset();
                           a.tariff = QStringLiteral("premium");
                           a.tariffPrice = 12;
                           a.balance = 99.999;
                       });
                   }});
    // The sheet opens in the second step, over a frame that is already loaded on the account tab.
    scenes.append({QStringLiteral("screens-sheet-about"),
                   [](HomeScreenState &s) {
                       loadedAccount(s);
                       s.frame()->_tabIndex = 3;
                   },
                   [](UiHarness &, HomeScreenState &s) { s.frame()->_showAboutDialog(); }});
    scenes.append({QStringLiteral("screens-sheet-help"),
                   [](HomeScreenState &s) {
                       loadedAccount(s);
                       s.frame()->_tabIndex = 3;
                   },
                   [](UiHarness &, HomeScreenState &s) { s.frame()->_showHelpDialog(); }});
});
} // namespace
