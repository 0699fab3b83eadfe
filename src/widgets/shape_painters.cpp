/*
 * Paints a gradient box and a round-capped open arc, both laid out from the item's size when
 * paint() runs. The setters hand their value to set(), which asks for a new picture only when
 * assign() reports a change. paint() only reads the fields, and returns early where the size or
 * line width leaves nothing to draw.
 */
#include "widgets/shape_painters.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

RepaintedItem::RepaintedItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RepaintedItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A move alone leaves the picture as it was, so only a new size asks for a repaint.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

GradientPainter::GradientPainter(QQuickItem *parent) : DrawnItem(parent) {}

void GradientPainter::setRadius(double radius)
{
    set(m_radius, radius);
}
void GradientPainter::setStartColor(const QColor &colour)
{
    set(m_start, colour);
}
void GradientPainter::setEndColor(const QColor &colour)
{
    set(m_end, colour);
}
void GradientPainter::setHorizontal(bool horizontal)
{
    set(m_horizontal, horizontal);
}

void GradientPainter::paint(QPainter *painter)
{
    const double w = width();
    const double h = height();
    if (w <= 0.0 || h <= 0.0)
        return;
    // Corners may not exceed half of either side: a 100 × 20 box with radius 16 gets 10, and a
    // negative radius gives 0.
    const double r = std::max(0.0, std::min({m_radius, w / 2.0, h / 2.0}));
    QLinearGradient gradient(0.0, 0.0, w, m_horizontal ? 0.0 : h);
    gradient.setColorAt(0.0, m_start);
    gradient.setColorAt(1.0, m_end);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    painter->drawRoundedRect(QRectF(0.0, 0.0, w, h), r, r);
}

ArcPainter::ArcPainter(QQuickItem *parent) : RepaintedItem(parent) {}

void ArcPainter::setLineWidth(double width)
{
    set(m_lineWidth, width);
}
void ArcPainter::setColor(const QColor &colour)
{
    set(m_color, colour);
}
void ArcPainter::setSweep(double degrees)
{
    set(m_sweep, degrees);
}

void ArcPainter::paint(QPainter *painter)
{
    const double side = std::min(width(), height());
    const double inset = m_lineWidth / 2.0;
    if (side <= 2.0 * inset || m_lineWidth <= 0.0)
        return;
    // The pen straddles its path, so the path is inset by half the width. A 40 × 30 item with
    // width 2 gives a 28 × 28 ring at (6, 1).
    const QRectF ring((width() - side) / 2.0 + inset, (height() - side) / 2.0 + inset, side - m_lineWidth,
                      side - m_lineWidth);
    QPen pen(m_color, m_lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // QPainter counts degrees anticlockwise from three o'clock, in sixteenths.
    painter->drawArc(ring, 90 * 16, static_cast<int>(-m_sweep * 16.0));
}
