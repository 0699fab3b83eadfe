#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class HomeScreenState;

/// What the tray icon shows and what its menu does, read from the tunnel controller: the icon's
/// look and tooltip, the items' texts, and one method per item. The platform's icon
/// (SystemTray) only mirrors this object, so everything here works, and is tested, without a
/// tray.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    enum class Look { Disconnected, Connecting, Connected };
    Q_ENUM(Look)

    /// `logFolder` is the folder "Открыть папку логов" opens.
    TrayMenu(HomeScreenState *state, QString logFolder, QObject *parent = nullptr);

    /// Amber (Connecting) also while leak protection blocks and the tunnel is not up.
    Look look() const;
    /// "Zavru VPN — Защищено (HH:MM:SS)" while connected, "Zavru VPN — Переподключение, интернет
    /// заблокирован" while blocked and not connected, "Zavru VPN — Не защищено" otherwise.
    QString toolTip() const;
    /// "Отключить" while connected, "Подключить" otherwise: what _toggleConnect will do.
    QString connectText() const;
    QString startAtLogonText() const;
    /// "Блокировать интернет без VPN", a check item.
    static QString leakProtectionText() { return QStringLiteral("Блокировать интернет без VPN"); }
    bool leakProtection() const;
    /// Asks the system once, at the first call, and then remembers.
    bool startsAtLogon() const;

    // The menu's items, in their order.
    /// "Открыть": brings the window to the front.
    void open();
    /// "Подключить"/"Отключить": the connect control's tap. A refusal (the balance text) is
    /// shown in the window, which comes to the front for it.
    void toggleConnect();
    /// "Блокировать интернет без VPN": turns the switch and keeps it in the preference store.
    /// Off while blocked, it lifts the block.
    void setLeakProtection(bool on);
    /// "Открыть папку логов": opens the log folder in the system's file manager.
    void openLogFolder();
    /// "Запускать при входе в ...": creates or removes the start at log-on.
    void setStartAtLogon(bool on);
    /// "Выход": the application's normal quit, with its wait for the clean-up.
    void quit();

signals:
    /// Something that the icon or the menu shows has changed.
    void changed();
    void openRequested();
    void quitRequested();

private:
    QPointer<HomeScreenState> m_state;
    QString m_logFolder;
    mutable std::optional<bool> m_startsAtLogon;
};
