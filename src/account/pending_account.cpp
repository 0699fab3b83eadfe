// Placeholders until the account service client lands; each is replaced by its real flow.
#include "home_screen_state.h"

QCoro::Task<> HomeScreenState::_initUser() { co_return; }
QCoro::Task<> HomeScreenState::_registerDevice(QString) { co_return; }
QCoro::Task<> HomeScreenState::_loadAccount() { co_return; }
void HomeScreenState::_showLinkDeviceDialog() {}
QCoro::Task<> HomeScreenState::_pollDeviceLinkStatus(qint64) { co_return; }
void HomeScreenState::_showTariffDialog() {}
void HomeScreenState::_changeTariff(const QString &) {}
QCoro::Task<> HomeScreenState::_changeTariffAsync(QString) { co_return; }
void HomeScreenState::_openUrl() {}
