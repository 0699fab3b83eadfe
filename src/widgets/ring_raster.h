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

/// Clears `image` and draws the circles as rasterizeStrokedCircles() does, to the same bits;
/// circles around the image's centre are computed for one quadrant (on a square image, for the
/// half of it above the diagonal) and mirrored.
///
/// With a `backdrop` of the image's size and format, the image starts as a copy of it instead
/// of clear. The mirrored copies then take for granted that the backdrop is symmetric as the
/// circles are (about both middle lines, and on a square about the diagonal), as a picture
/// computed from each pixel's distance to the centre is.
///
/// With an `under` colour, the rows from `under->fromRow` down are composed over that opaque
/// colour (source-over, as one more blend would), and are opaque: for the part of a layer that
/// lies over a plain background alone, which the renderer then need not draw under it. With a
/// `backdrop`, give its composedOver() the colour as `under->backdrop`: those rows then start
/// from it, and only the few pixels that are copied from rows above `fromRow` are composed
/// afterwards (without it, all of them are). Where a pixel is computed and where it is copied
/// differ by the rounding of one blend (within a level of a channel), so that the opaque rows
/// need not be symmetric to the bit.
struct OpaqueUnder {
    QRgb colour; ///< opaque
    int fromRow;
    const QImage *backdrop = nullptr; ///< composedOver(backdrop, colour)
};
void rasterizeOnClear(QImage &image, const std::vector<PaintedCircle> &circles, double scale,
                      const QImage *backdrop = nullptr, const OpaqueUnder *under = nullptr);

/// The premultiplied `image` composed over the opaque `colour`, to the bits that
/// rasterizeOnClear() composes the rows over an OpaqueUnder to: opaque, and premultiplied.
QImage composedOver(const QImage &image, QRgb colour);

/// The premultiplied image that `painter` draws into (the image itself, or a raster pixmap's
/// own buffer); null for any other device or format.
QImage *rasterTarget(QPainter &painter);

/// Paints the stroked circles, which fill the painter's whole device, through
/// rasterizeOnClear() when the painter maps item coordinates to its device by a plain scale
/// and shift, the way a painted item's painter does: straight into the device when it is an
/// image or raster pixmap of exactly the item's pixels, else through `scratch`. Otherwise it
/// falls back to paintCircles().
void paintStrokedCircles(QPainter &painter, QSizeF size, const std::vector<PaintedCircle> &circles, QImage &scratch);
