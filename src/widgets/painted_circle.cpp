/*
 * Sets both pen and brush for each circle, so none inherits the style of the one before.
 */
#include "widgets/painted_circle.h"

void paintCircles(QPainter &painter, const std::vector<PaintedCircle> &circles)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const PaintedCircle &circle : circles) {
        // A stroke straddles the radius: radius 10 with width 2 covers 9 to 11.
        if (circle.strokeWidth > 0.0) {
            painter.setPen(QPen(circle.colour, circle.strokeWidth));
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(circle.colour);
        }
        painter.drawEllipse(circle.centre, circle.radius, circle.radius);
    }
}
