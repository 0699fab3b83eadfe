#pragma once

#include <QAbstractNativeEventFilter>
#include <QWindow>

#include <functional>
#include <memory>

namespace platform {
/// Calls `onChange(false)` when nobody can look at the display any more (the session is locked,
/// the display is turned off) and `onChange(true)` when it is back, for as long as the returned
/// filter lives. `window` is a native window of the client's that the system may address.
/// Nothing where the system tells the client no such thing (everywhere but Windows).
std::unique_ptr<QAbstractNativeEventFilter> watchDisplay(WId window, std::function<void(bool)> onChange);
} // namespace platform
