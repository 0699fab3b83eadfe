// The frame: the loading view and each tab with the navigation.
#include "tour.h"

namespace {
const int registered = registerTourScenes([](QList<TourScene> &scenes) {
    // No account is loaded here, so the frame stays on its loading view instead of showing the
    // tabs.
    scenes.append({QStringLiteral("frame-loading"), [](HomeScreenState &) {}});
    scenes.append({QStringLiteral("frame-loading-error"), [](HomeScreenState &s) {
                       s.account()->setStateForTest([](auto &a) {
                           a.statusText = QStringLiteral("Ошибка сети при загрузке аккаунта: Connection refused");
                       });
                   }});
    const char *tabs[] = {"home", "servers", "stats", "account"};
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value since the setup runs after the loop has ended; i = 1
        // gives frame-tab-1-servers.
        scenes.append({QStringLiteral("frame-tab-%1-%2").arg(i).arg(QLatin1String(tabs[i])), [i](HomeScreenState &s) {
                           loadedAccount(s);
                           s.frame()->_tabIndex = i;
                       }});
    }
    // The empty braces mean no step before the shot; 400 repeats the default settle time only to
    // reach the size field.
    scenes.append(
        {QStringLiteral("frame-wide-window"), [](HomeScreenState &s) { loadedAccount(s); }, {}, 400, QSize(900, 700)});
});
} // namespace
