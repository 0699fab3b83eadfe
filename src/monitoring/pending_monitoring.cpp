// Placeholders until the monitors land; each is replaced by its real flow.
#include "home_screen_state.h"

void HomeScreenState::_startSpeedMeter() {}
QCoro::Task<> HomeScreenState::_pollSpeed() { co_return; }
void HomeScreenState::_stopSpeedMeter() {}
void HomeScreenState::_startPingTimer() {}
void HomeScreenState::_measurePing() {}
QCoro::Task<> HomeScreenState::_measurePingAsync() { co_return; }
void HomeScreenState::_stopPingTimer() {}
void HomeScreenState::_startSessionTimer() {}
void HomeScreenState::_stopSessionTimer() {}
QString HomeScreenState::_sessionTime() const { return QStringLiteral("00:00:00"); }
