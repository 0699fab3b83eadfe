// Placeholders until the tunnel engine lands; each is replaced by its real flow.
#include "home_screen_state.h"

// The braces give a null QString, for which isEmpty() holds too.
QString HomeScreenState::_buildConfig() const { return {}; }
void HomeScreenState::_toggleConnect() {}
// The co_return is what makes this a coroutine: it completes within the call, so a caller that
// awaits the task goes on without suspending.
QCoro::Task<> HomeScreenState::_toggleConnectAsync() { co_return; }
QCoro::Task<> HomeScreenState::_startVpn() { co_return; }
QCoro::Task<> HomeScreenState::_stopVpn() { co_return; }
QCoro::Task<> HomeScreenState::_onXrayExited(QProcess *) { co_return; }
void HomeScreenState::_startReconnectTimer() {}
void HomeScreenState::_stopReconnectTimer() {}
QCoro::Task<> HomeScreenState::_setupWindowsRouting() { co_return; }
QCoro::Task<> HomeScreenState::_cleanupWindowsRouting() { co_return; }
void HomeScreenState::_stopVpnDetached() {}
