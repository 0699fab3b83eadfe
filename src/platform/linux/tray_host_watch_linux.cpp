/*
 * Watches one well-known name on the session bus and passes each change of its owner to the
 * caller's callback.
 */
#include "platform/tray_host_watch.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace platform {
std::unique_ptr<QObject> watchTrayHost(std::function<void()> onChange)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the caller gets null and `onChange` is never called.
    if (!bus.isConnected())
        return nullptr;
    auto watcher = std::make_unique<QDBusServiceWatcher>(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                                         QDBusServiceWatcher::WatchForOwnerChange);
    // The watcher is also the context object, so deleting it ends the calls.
    QObject::connect(watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, watcher.get(),
                     [onChange = std::move(onChange)] { onChange(); });
    return watcher;
}
} // namespace platform
