#include "platform/platform.h"

namespace platform {
// A Windows GUI program is asked to end through its window (WM_CLOSE, session end), which the
// toolkit already turns into a quit of the event loop.
void quitOnTerminationRequests() {}
} // namespace platform
