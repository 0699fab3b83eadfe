#include "platform/tray_host_watch.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>

#include <windows.h>

namespace platform {
namespace {
/// Sees the message that the shell broadcasts to every top-level window when it has made its
/// task bar anew (Explorer restarted): the notification area has forgotten every icon.
class TaskbarFilter : public QObject, public QAbstractNativeEventFilter {
public:
    explicit TaskbarFilter(std::function<void()> onChange)
        : m_message(RegisterWindowMessageW(L"TaskbarCreated")), m_onChange(std::move(onChange))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TaskbarFilter() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }
    TaskbarFilter(const TaskbarFilter &) = delete;
    TaskbarFilter &operator=(const TaskbarFilter &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override
    {
        Q_UNUSED(result)
        if (m_message == 0 || eventType != "windows_generic_MSG" || message == nullptr)
            return false;
        if (static_cast<const MSG *>(message)->message == m_message) {
            // Every top-level window of the process gets the broadcast: answer it once, after
            // the message has been handled.
            if (!m_pending) {
                m_pending = true;
                QTimer::singleShot(0, this, [this] {
                    m_pending = false;
                    m_onChange();
                });
            }
        }
        return false;
    }

private:
    UINT m_message;
    std::function<void()> m_onChange;
    bool m_pending = false;
};
} // namespace

std::unique_ptr<QObject> watchTrayHost(std::function<void()> onChange)
{
    if (QCoreApplication::instance() == nullptr)
        return nullptr;
    return std::make_unique<TaskbarFilter>(std::move(onChange));
}
} // namespace platform
