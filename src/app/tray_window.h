#pragma once

#include "app/system_tray.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>

class TrayMenu;

/// The window and its tray icon together. Where a tray exists, the window closes to it: a close
/// that the user or the window manager asks for hides the window, every time, and the icon
/// (or "Открыть") brings it back; the first time in a run the tray says so once. Where there
/// is none, a close quits. The application's own quit (the menu's "Выход", the end of the
/// user's session, a termination request) closes the window for good. The icon is made again
/// when the system's tray comes back or is replaced; when it is gone, a hidden window shows
/// itself, since nothing else could reach it.
class TrayWindow : public QObject {
    Q_OBJECT
public:
    /// `bringToFront` shows the window and raises it.
    TrayWindow(QWindow *window, TrayMenu *menu, std::function<void()> bringToFront, QObject *parent = nullptr);
    ~TrayWindow() override;

    /// Makes the icon and starts watching the system's tray. Until then a close quits.
    void showIcon();
    /// Whether an icon is in the tray.
    bool hasTray() const { return m_tray && m_tray->isShown(); }
    /// Whether the window is hidden in the tray.
    bool isHiddenToTray() const { return m_hidden; }
    /// Hides the window to the tray (the first time in a run, with the tray's message); false,
    /// and nothing done, where there is no tray.
    bool hideToTray();

    static QString hiddenMessage();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void remakeIcon();

    QPointer<QWindow> m_window;
    TrayMenu *m_menu;
    std::function<void()> m_bringToFront;
    std::unique_ptr<SystemTray> m_tray;
    std::unique_ptr<QObject> m_hostWatch;
    bool m_hidden = false;
    bool m_told = false;
    bool m_ending = false; ///< the application quits or the user's session ends
};
