/*
 * Calls back when Windows resumes from sleep, by filtering the application's native messages.
 * watchResume needs an existing QCoreApplication and returns null without one; the filter works
 * for as long as the caller keeps the returned object.
 */
#include "platform/resume_watch.h"

#include <QByteArray>
#include <QCoreApplication>

#include <windows.h>

namespace platform {
namespace {
/// Sees the power broadcast that every top-level window gets after a resume from sleep.
class ResumeFilter : public QAbstractNativeEventFilter {
public:
    explicit ResumeFilter(std::function<void()> onResume) : m_onResume(std::move(onResume))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~ResumeFilter() override
    {
        // The application may already be gone at shutdown, and the filter list with it.
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }
    ResumeFilter(const ResumeFilter &) = delete;
    ResumeFilter &operator=(const ResumeFilter &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override
    {
        Q_UNUSED(result)
        if (eventType != "windows_generic_MSG" || message == nullptr)
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        // This event comes with every resume, with or without a user present; each matching
        // message calls back, so several windows can mean several calls.
        if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC)
            m_onResume();
        return false; // the window still gets it
    }

private:
    std::function<void()> m_onResume;
};
} // namespace

std::unique_ptr<QAbstractNativeEventFilter> watchResume(std::function<void()> onResume)
{
    if (QCoreApplication::instance() == nullptr)
        return nullptr;
    return std::make_unique<ResumeFilter>(std::move(onResume));
}
} // namespace platform
