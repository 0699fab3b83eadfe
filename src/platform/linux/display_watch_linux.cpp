#include "platform/display_watch.h"

namespace platform {
std::unique_ptr<QAbstractNativeEventFilter> watchDisplay(WId window, std::function<void(bool)> onChange)
{
    // The X server unmaps or stops exposing what cannot be seen: the window's exposure says it.
    Q_UNUSED(window)
    Q_UNUSED(onChange)
    return nullptr;
}
} // namespace platform
