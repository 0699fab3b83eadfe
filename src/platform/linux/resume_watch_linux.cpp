#include "platform/resume_watch.h"

namespace platform {
std::unique_ptr<QAbstractNativeEventFilter> watchResume(std::function<void()> onResume)
{
    Q_UNUSED(onResume) // no resume message reaches a Qt application here; reachability still does
    return nullptr;
}
} // namespace platform
