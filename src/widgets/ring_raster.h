#pragma once

#include "widgets/painted_circle.h"

#include <QImage>
#include <QTransform>
#include <vector>

/// Draws stroked circles straight into a premultiplied ARGB32 image, antialiased by the
/// coverage of each pixel across the stroke (a pixel-wide box across the circle's band).
/// It gives the look of QPainter's antialiased stroke within a few alpha levels at a small
/// fraction of its cost: the raster engine flattens, strokes and scan-converts every circle,
/// and on machines with several cores hands the spans to its thread pool, which made the
/// ring animation of the connect button the dearest thing the client draws.
///
/// `scale` maps the circles' coordinates to the image's pixels (the device pixel ratio).
/// Circles are composed source-over in order; filled circles (`strokeWidth` 0) are not
/// handled here and are skipped.
void rasterizeStrokedCircles(QImage &image, const std::vector<PaintedCircle> &circles, double scale);

/// Paints the stroked circles through rasterizeStrokedCircles() when the painter maps item
/// coordinates to its device by a plain scale and shift, the way a painted item's painter
/// does, using `scratch` as the canvas; otherwise it falls back to paintCircles().
void paintStrokedCircles(QPainter &painter, QSizeF size, const std::vector<PaintedCircle> &circles, QImage &scratch);
