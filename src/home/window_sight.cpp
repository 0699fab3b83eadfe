#include "home/window_sight.h"

#include "platform/display_watch.h"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QQuickWindow>

#include <vector>

namespace {
bool g_displayInUse = true;

std::vector<QPointer<WindowSight>> &allSights()
{
    static std::vector<QPointer<WindowSight>> sights;
    return sights;
}
} // namespace

WindowSight *WindowSight::of(QWindow *window)
{
    if (window == nullptr)
        return nullptr;
    if (auto *sight = window->findChild<WindowSight *>(QString(), Qt::FindDirectChildrenOnly))
        return sight;
    return new WindowSight(window);
}

WindowSight::WindowSight(QWindow *window) : QObject(window), m_window(window)
{
    auto &sights = allSights();
    std::erase_if(sights, [](const QPointer<WindowSight> &s) { return s.isNull(); });
    sights.emplace_back(this);
    window->installEventFilter(this);
    connect(window, &QWindow::visibilityChanged, this, &WindowSight::update);
    watchDisplay();
    m_seen = window->isExposed() && window->visibility() != QWindow::Minimized &&
             window->visibility() != QWindow::Hidden && g_displayInUse;
}

WindowSight::~WindowSight() = default;

bool WindowSight::displayInUse()
{
    return g_displayInUse;
}

void WindowSight::setDisplayInUse(bool inUse)
{
    if (g_displayInUse == inUse)
        return;
    g_displayInUse = inUse;
    for (const QPointer<WindowSight> &sight : allSights()) {
        if (WindowSight *live = sight.data())
            live->update();
    }
}

bool WindowSight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Expose:
            update(); // the window's exposure is set before the event is sent
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            // Read after the window has taken the event in: its visibility is set by then.
            QMetaObject::invokeMethod(this, &WindowSight::update, Qt::QueuedConnection);
            break;
        case QEvent::PlatformSurface:
            watchDisplay();
            QMetaObject::invokeMethod(this, &WindowSight::update, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowSight::watchDisplay()
{
    if (m_displayWatch || m_window->handle() == nullptr)
        return;
    m_displayWatch = platform::watchDisplay(m_window->winId(), [](bool inUse) { WindowSight::setDisplayInUse(inUse); });
}

void WindowSight::update()
{
    const QWindow::Visibility visibility = m_window->visibility();
    const bool seen = m_window->isExposed() && visibility != QWindow::Minimized && visibility != QWindow::Hidden &&
                      g_displayInUse;
    if (seen == m_seen)
        return;
    m_seen = seen;
    emit seenChanged();
}

SeenAttached::SeenAttached(QObject *owner) : QObject(owner)
{
    if (auto *window = qobject_cast<QWindow *>(owner)) {
        attach(window);
    } else if (auto *item = qobject_cast<QQuickItem *>(owner)) {
        connect(item, &QQuickItem::windowChanged, this, [this](QQuickWindow *itemWindow) { attach(itemWindow); });
        attach(item->window());
    }
}

bool SeenAttached::isSeen() const
{
    const WindowSight *sight = m_sight.data();
    return sight != nullptr && sight->isSeen();
}

void SeenAttached::attach(QWindow *window)
{
    const bool before = isSeen();
    disconnect(m_connection);
    m_sight = WindowSight::of(window);
    if (m_sight)
        m_connection = connect(m_sight, &WindowSight::seenChanged, this, &SeenAttached::seenChanged);
    if (isSeen() != before)
        emit seenChanged();
}
