#include "app/tray_window.h"

#include "app/tray_menu.h"
#include "platform/tray_host_watch.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>

TrayWindow::TrayWindow(QWindow *window, TrayMenu *menu, std::function<void()> bringToFront, QObject *parent)
    : QObject(parent), m_window(window), m_menu(menu), m_bringToFront(std::move(bringToFront))
{
    // The window decides itself when a close ends the application.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    window->installEventFilter(this);
    // The application's quit closes its windows through the windowing system, as the user's
    // close does: the quit request itself, seen first, tells them apart.
    qApp->installEventFilter(this);
    // The session's end is no close to the tray: it quits, with the clean-up.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { m_ending = true; });
    connect(window, &QWindow::visibleChanged, this, [this] {
        if (m_window && m_window->isVisible())
            m_hidden = false;
    });
}

TrayWindow::~TrayWindow() = default;

QString TrayWindow::hiddenMessage()
{
    return QStringLiteral("Zavru VPN продолжает работать в области уведомлений");
}

void TrayWindow::showIcon()
{
    if (m_tray)
        return;
    m_tray = std::make_unique<SystemTray>(m_menu);
    // Where the platform has no tray for this run there is nothing to make again.
    if (m_tray->isShown())
        m_hostWatch = platform::watchTrayHost([this] { remakeIcon(); });
}

void TrayWindow::remakeIcon()
{
    m_tray.reset();
    m_tray = std::make_unique<SystemTray>(m_menu);
    if (!m_tray->isShown() && m_hidden && m_bringToFront)
        m_bringToFront(); // no icon would bring it back
}

bool TrayWindow::hideToTray()
{
    if (!hasTray() || !m_window)
        return false;
    m_hidden = true;
    m_window->hide();
    if (!m_told) {
        m_told = true;
        m_tray->showMessage(QStringLiteral("Zavru VPN"), hiddenMessage());
    }
    return true;
}

bool TrayWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit)
        m_ending = true;
    if (watched != m_window || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    // A close that the windowing system delivers (the title bar's button, Alt+F4, the window
    // manager's request) is the user's; the application's quit closes its windows for good.
    if (!event->spontaneous() || m_ending)
        return false;
    if (hideToTray()) {
        event->ignore();
        return true;
    }
    // No tray: the close quits, after the clean-up as ever.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return false;
}
