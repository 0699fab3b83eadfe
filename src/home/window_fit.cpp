/*
 * Computes a window's first geometry as a pure function of sizes, then applies it to a real
 * window.
 */
#include "home/window_fit.h"

#include <QScreen>
#include <QWindow>

WindowFit fitToArea(QSize designed, QSize minimum, QMargins frame, QRect available)
{
    // The floor of 1x1 keeps the size valid when the frame alone exceeds the free area.
    const QSize room = available.size().shrunkBy(frame).expandedTo({1, 1});
    WindowFit fit{designed.boundedTo(room), minimum.boundedTo(room), std::nullopt};
    if (fit.size == designed)
        return fit;
    // The system's own placement could leave part of a window this large below the task bar.
    const QSize outer = fit.size.grownBy(frame);
    const QPoint corner(available.left() + (available.width() - outer.width()) / 2,
                        available.top() + (available.height() - outer.height()) / 2);
    // Example: 400x800 with margins 8, 31, 8, 8 on a free area of 1366x728 at 0,0 becomes 400x689;
    // the outer corner is 475,0 and the origin 483,31.
    fit.origin = corner + QPoint(frame.left(), frame.top());
    return fit;
}

void fitToScreen(QWindow &window)
{
    window.create();
    const QScreen *screen = window.screen();
    if (!screen)
        return;
    const WindowFit fit =
        fitToArea(window.size(), window.minimumSize(), window.frameMargins(), screen->availableGeometry());
    window.setMinimumSize(fit.minimum);
    window.resize(fit.size);
    if (fit.origin)
        window.setPosition(*fit.origin);
}
