/*
 * Builds a dot field and a three-circle marker as a list, then paints that list, clipped when a
 * corner radius is set. worldMapCircles() keeps no state between calls, so at one size the dots
 * stay in place while progress changes only alphas. The setters store a value, ask for a redraw,
 * then signal.
 */
#include "widgets/world_map_painter.h"

#include "core/palette.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kRows = 20;
constexpr int kColumns = 60;
constexpr double kDotThreshold = 0.55;
constexpr double kDotRadius = 1.2;
constexpr double kMarkerX = 0.52;
constexpr double kMarkerY = 0.35;

QColor accentAt(int alpha)
{
    return QColor::fromRgba(palette::withAlpha(palette::accentGreen, alpha));
}
} // namespace

std::vector<PaintedCircle> worldMapCircles(QSizeF size, double progress)
{
    // NaN would otherwise reach the casts to int below, which are undefined for it.
    if (std::isnan(progress))
        progress = 0.0;
    const double w = size.width();
    const double h = size.height();
    std::vector<PaintedCircle> circles;
    circles.reserve(kRows * kColumns / 2 + 3);

    const QColor dot = accentAt(static_cast<int>(25.0 * progress + 25.0));
    // A fresh generator per call restarts the sequence, and each cell takes one draw, so the loop
    // order decides which cells get a dot.
    MapRandom random;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            if (random.next() > kDotThreshold)
                circles.push_back({QPointF((c + 0.5) * w / kColumns, (r + 0.5) * h / kRows), kDotRadius, dot, 0.0});
        }
    }

    const QPointF marker(kMarkerX * w, kMarkerY * h);
    const int b = static_cast<int>(120.0 * progress);
    // Progress 0 gives 80 and progress 1 gives 200; the wider circle then takes a quarter, 20 or
    // 50.
    const int m = std::clamp(b + 80, 0, 255);
    circles.push_back({marker, 6.0, accentAt(m), 0.0});
    circles.push_back({marker, 10.0, accentAt(static_cast<int>(m * 0.25)), 0.0});
    circles.push_back(
        {marker, 3.0, QColor::fromRgba(palette::withAlpha(palette::white, std::clamp(b + 100, 0, 255))), 0.0});
    return circles;
}

WorldMapPainter::WorldMapPainter(QQuickItem *parent) : DrawnItem(parent) {}

void WorldMapPainter::setProgress(double progress)
{
    if (!inputChanged(m_progress, progress))
        return;
    m_progress = progress;
    redraw();
    emit progressChanged();
}

void WorldMapPainter::setCornerRadius(double radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    redraw();
    emit cornerRadiusChanged();
}

void WorldMapPainter::paint(QPainter *painter)
{
    if (m_cornerRadius > 0.0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), size()), m_cornerRadius, m_cornerRadius);
        painter->setClipPath(clip);
    }
    paintCircles(*painter, worldMapCircles(size(), m_progress));
}
