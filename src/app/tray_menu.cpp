/*
 * Turns the tunnel controller's state into what the tray displays, and the menu's choices into
 * controller calls, preference writes, system calls or signals. Looks and texts are worked out
 * anew on each call; only the log folder and the start at log-on are remembered here. Signals of
 * the controller and the session clock are passed on as changed(), which tells a listener to read
 * the getters again. The home screen state is held weakly: it must exist at construction, and
 * later calls that need it allow for its end.
 */
#include "app/tray_menu.h"

#include "account/preferences.h"
#include "home/home_screen_state.h"
#include "monitoring/session_clock.h"
#include "platform/autostart.h"
#include "tunnel/tunnel_controller.h"

#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcTray, "zavru.tray")

TrayMenu::TrayMenu(HomeScreenState *state, QString logFolder, QObject *parent)
    : QObject(parent), m_state(state), m_logFolder(std::move(logFolder))
{
    // The switch as the user left it; on when never set.
    state->tunnel()->setLeakProtectionSwitch(preferences::readBlockWithoutVpn());
    // Connected after the switch is restored, so restoring it emits no changed().
    for (auto signal : {&TunnelController::_connectedChanged, &TunnelController::_connectingChanged,
                        &TunnelController::blockedChanged, &TunnelController::leakProtectionSwitchChanged})
        connect(state->tunnel(), signal, this, &TrayMenu::changed);
    // The connected tooltip carries the session time, so each change of the seconds makes it
    // stale.
    connect(state->clock(), &SessionClock::_sessionSecondsChanged, this, &TrayMenu::changed);
}

TrayMenu::Look TrayMenu::look() const
{
    const HomeScreenState *state = m_state.data();
    if (state == nullptr)
        return Look::Disconnected;
    if (state->tunnel()->_connected())
        return Look::Connected;
    return state->tunnel()->_connecting() || state->tunnel()->blocked() ? Look::Connecting : Look::Disconnected;
}

QString TrayMenu::toolTip() const
{
    // Connected means that look() found the state alive, so m_state is used here without a second
    // check.
    if (look() == Look::Connected)
        return QStringLiteral("Zavru VPN — Защищено (%1)").arg(m_state.data()->clock()->_sessionTime());
    if (const HomeScreenState *state = m_state.data(); state != nullptr && state->tunnel()->blocked())
        return QStringLiteral("Zavru VPN — Переподключение, интернет заблокирован");
    return QStringLiteral("Zavru VPN — Не защищено");
}

bool TrayMenu::leakProtection() const
{
    const HomeScreenState *state = m_state.data();
    return state == nullptr || state->tunnel()->leakProtectionSwitch();
}

void TrayMenu::setLeakProtection(bool on)
{
    HomeScreenState *state = m_state.data();
    if (state == nullptr)
        return;
    // A failed store is only logged; the switch still takes effect now.
    if (!preferences::storeBlockWithoutVpn(on))
        qCDebug(lcTray).noquote() << QStringLiteral("[tray] the switch cannot be kept in the preference store");
    state->tunnel()->setLeakProtectionSwitch(on);
}

QString TrayMenu::connectText() const
{
    return look() == Look::Connected ? QStringLiteral("Отключить") : QStringLiteral("Подключить");
}

bool TrayMenu::startsAtLogon() const
{
    if (!m_startsAtLogon)
        m_startsAtLogon = platform::startsAtLogon();
    return *m_startsAtLogon;
}

QString TrayMenu::startAtLogonText() const
{
    return platform::startAtLogonText();
}

void TrayMenu::open()
{
    emit openRequested();
}

void TrayMenu::toggleConnect()
{
    HomeScreenState *state = m_state.data();
    if (state == nullptr)
        return;
    // A tap that the controller refuses (the account is not active) brings the window up, where
    // the banner says why. The refusal comes before the tap's first wait.
    bool refused = false;
    // The slot writes to a local variable by reference, so this connection must end before the
    // method returns.
    const QMetaObject::Connection watch =
        connect(state->tunnel(), &TunnelController::startRefused, this, [&refused] { refused = true; });
    state->tunnel()->_toggleConnect();
    disconnect(watch);
    if (refused)
        emit openRequested();
}

void TrayMenu::openLogFolder()
{
    // The folder may not exist yet, and a file manager cannot open a missing one.
    QDir().mkpath(m_logFolder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_logFolder));
}

void TrayMenu::setStartAtLogon(bool on)
{
    if (QString error; !platform::setStartAtLogon(on, &error))
        qCDebug(lcTray).noquote() << QStringLiteral("[tray] start at log-on cannot be changed: ") + error;
    // The item shows what the system now holds, also when the change failed.
    m_startsAtLogon = platform::startsAtLogon();
    emit changed();
}

void TrayMenu::quit()
{
    emit quitRequested();
}
