#pragma once

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <vector>

/// One circle of a painter's picture: filled, or stroked with `strokeWidth` when it is above 0.
struct PaintedCircle {
    QPointF centre;
    double radius = 0.0;
    QColor colour;
    double strokeWidth = 0.0;
};

/// Draws the circles in order, antialiased.
void paintCircles(QPainter &painter, const std::vector<PaintedCircle> &circles);

/// The repaint test of both painters: true when the input changed (NaN on either side counts as a change).
inline bool inputChanged(double previous, double next)
{
    return !(previous == next);
}
