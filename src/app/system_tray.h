#pragma once

#include "app/tray_menu.h"

#include <QIcon>
#include <QObject>

#include <array>
#include <memory>

class QPlatformMenu;
class QPlatformMenuItem;
class QPlatformSystemTrayIcon;

/// The system tray's icon and menu for a TrayMenu, through the platform's own tray (Qt's
/// platform abstraction, so the client needs neither Qt Widgets nor a QApplication): the
/// notification area on Windows, a StatusNotifierItem on Linux desktops. Where the platform
/// has no tray there is no icon, and the TrayMenu and the window work as before.
class SystemTray : public QObject {
    Q_OBJECT
public:
    explicit SystemTray(TrayMenu *menu, QObject *parent = nullptr);
    ~SystemTray() override;

    SystemTray(const SystemTray &) = delete;
    SystemTray &operator=(const SystemTray &) = delete;

    /// Whether an icon is in the tray.
    bool isShown() const { return m_icon != nullptr; }

    /// A balloon or notification from the icon, where the tray can show one.
    void showMessage(const QString &title, const QString &text);

    /// The icon of each look: a rounded badge, grey, amber or green.
    static QIcon iconFor(TrayMenu::Look look);

private:
    enum Item { Open, Connect, LeakProtection, Separator1, LogFolder, StartAtLogon, Separator2, Quit, ItemCount };

    void buildMenu();
    void sync();

    TrayMenu *m_menu;
    // Destroyed in reverse order: the icon lets go of the menu, the menu of its items.
    std::array<std::unique_ptr<QPlatformMenuItem>, ItemCount> m_items;
    std::unique_ptr<QPlatformMenu> m_platformMenu;
    bool m_popupOwnMenu = false; ///< the menu is the theme's, shown on the icon's request
    std::unique_ptr<QPlatformSystemTrayIcon> m_icon;
    TrayMenu::Look m_shownLook = TrayMenu::Look::Disconnected;
    QString m_shownToolTip;
    QString m_shownConnectText;
    bool m_shownStartsAtLogon = false;
    bool m_shownLeakProtection = true;
};
