#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QWindow;

/// The first geometry of a window on its screen.
struct WindowFit {
    QSize size;                   ///< of the client area
    QSize minimum;                ///< of the client area
    std::optional<QPoint> origin; ///< of the client area; none: the system places the window
};

/// The first geometry of a window whose client area is designed at `designed`, no smaller than
/// `minimum`, with the system's `frame` around it, on a screen whose free area (the screen
/// less the task bar and docks) is `available`. A window that fits keeps its designed size and
/// the system's placement. One that does not is cut to the free area, frame included, and
/// centred in it; its minimum never asks for more than the free area either.
WindowFit fitToArea(QSize designed, QSize minimum, QMargins frame, QRect available);

/// Applies fitToArea() to `window` (not yet shown), at its current size and minimum, on the
/// free area of its screen. The window is created first, so that the frame the system puts
/// around it is known where the system tells it before the window is shown.
void fitToScreen(QWindow &window);
