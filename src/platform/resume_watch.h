#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>
#include <memory>

namespace platform {
/// Calls `onResume` each time the system resumes from sleep, for as long as the returned filter
/// lives (it is installed on the application). Nothing where the system tells the client no such
/// thing through its windows' messages (everywhere but Windows).
std::unique_ptr<QAbstractNativeEventFilter> watchResume(std::function<void()> onResume);
} // namespace platform
