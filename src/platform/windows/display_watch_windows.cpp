/*
 * Tells a callback whether the user can see the screen: true while the session is unlocked and the
 * display is not off. A native event filter has Windows send session and power notices to one
 * window and picks them out of the application's messages. Each notice updates one of two flags
 * and reports both combined, so the same value may be reported twice in a row. Destroying the
 * filter ends the notices.
 */
#include "platform/display_watch.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstring>

#include <windows.h>
#include <wtsapi32.h>

namespace platform {
namespace {
// GUID_CONSOLE_DISPLAY_STATE {6FE69556-704A-47A0-8F24-C28D936FDA47}: 0 off, 1 on, 2 dimmed.
constexpr GUID kConsoleDisplayState = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};

/// Sees the session's lock and unlock and the display's power changes, both addressed to the
/// client's window once it has asked for them.
class DisplayFilter : public QAbstractNativeEventFilter {
public:
    DisplayFilter(HWND window, std::function<void(bool)> onChange) : m_window(window), m_onChange(std::move(onChange))
    {
        // The result is kept so that the destructor undoes only a registration that was made. If
        // this one fails, `m_locked` stays false and the display alone decides.
        m_sessionWatched = WTSRegisterSessionNotification(m_window, NOTIFY_FOR_THIS_SESSION) != FALSE;
        m_power = RegisterPowerSettingNotification(m_window, &kConsoleDisplayState, DEVICE_NOTIFY_WINDOW_HANDLE);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~DisplayFilter() override
    {
        // The filter may outlive the application object, and then there is nothing to remove it
        // from.
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        if (m_power != nullptr)
            UnregisterPowerSettingNotification(m_power);
        if (m_sessionWatched)
            WTSUnRegisterSessionNotification(m_window);
    }
    DisplayFilter(const DisplayFilter &) = delete;
    DisplayFilter &operator=(const DisplayFilter &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override
    {
        Q_UNUSED(result)
        if (eventType != "windows_generic_MSG" || message == nullptr)
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->hwnd != m_window)
            return false;
        if (msg->message == WM_WTSSESSION_CHANGE) {
            if (msg->wParam == WTS_SESSION_LOCK)
                setLocked(true);
            else if (msg->wParam == WTS_SESSION_UNLOCK)
                setLocked(false);
        } else if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_POWERSETTINGCHANGE && msg->lParam != 0) {
            const auto *setting = reinterpret_cast<const POWERBROADCAST_SETTING *>(msg->lParam);
            // The length is checked before a DWORD is copied out of the variable-length data.
            if (IsEqualGUID(setting->PowerSetting, kConsoleDisplayState) && setting->DataLength >= sizeof(DWORD)) {
                DWORD state = 0;
                memcpy(&state, setting->Data, sizeof(state));
                // Dimmed (2) counts as visible, like on (1).
                setDisplayOff(state == 0);
            }
        }
        return false; // the window still gets it
    }

private:
    void setLocked(bool locked)
    {
        m_locked = locked;
        report();
    }
    void setDisplayOff(bool off)
    {
        m_displayOff = off;
        report();
    }
    // Both flags must be clear: unlocking while the display is off still reports false, and true
    // follows only when the display comes on.
    void report() { m_onChange(!m_locked && !m_displayOff); }

    HWND m_window;
    std::function<void(bool)> m_onChange;
    bool m_sessionWatched = false;
    HPOWERNOTIFY m_power = nullptr;
    bool m_locked = false;
    bool m_displayOff = false;
};
} // namespace

std::unique_ptr<QAbstractNativeEventFilter> watchDisplay(WId window, std::function<void(bool)> onChange)
{
    if (QCoreApplication::instance() == nullptr || window == 0)
        return nullptr;
    return std::make_unique<DisplayFilter>(reinterpret_cast<HWND>(window), std::move(onChange));
}
} // namespace platform
