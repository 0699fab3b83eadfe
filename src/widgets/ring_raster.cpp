#include "widgets/ring_raster.h"

#include <QPainter>
#include <QPixmap>
#include <qpa/qplatformpixmap.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

/// Each 8-bit channel of `pixel` times `factor` / 255, rounded.
inline QRgb scaleChannels(QRgb pixel, quint32 factor)
{
    quint32 rb = (pixel & 0x00ff00ffu) * factor;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    quint32 ag = ((pixel >> 8) & 0x00ff00ffu) * factor;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return rb | ag;
}

/// Source-over of a premultiplied colour, scaled by `coverage` (0..1), onto one pixel.
inline void blend(QRgb &dst, QRgb premultiplied, float coverage)
{
    const auto share = static_cast<quint32>(coverage * 255.0f + 0.5f);
    if (share == 0)
        return;
    const QRgb src = scaleChannels(premultiplied, share);
    dst = src + scaleChannels(dst, 255u - qAlpha(src));
}

/// The share of a unit pixel that lies on the near side of a straight edge at signed distance
/// `s` from the pixel's centre, the edge running across the direction whose components have
/// the magnitudes `a` ≥ `b` (a² + b² = 1). Locally a circle's edge is such a line: even the
/// smallest ring has a radius of dozens of pixels.
inline double edgeShare(double s, double a, double b)
{
    const double outer = (a + b) / 2.0;
    const double flat = (a - b) / 2.0;
    if (s <= -outer)
        return 0.0;
    if (s >= outer)
        return 1.0;
    if (b < 1e-9)
        return 0.5 + s / a;
    if (s < -flat)
        return (s + outer) * (s + outer) / (2.0 * a * b);
    if (s > flat)
        return 1.0 - (outer - s) * (outer - s) / (2.0 * a * b);
    return 0.5 + s / a;
}

/// The share of the pixel at (dx, dy) from the centre that lies between the radii `inner`
/// and `outer`.
inline float bandCoverage(double dx, double dy, double inner, double outer)
{
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < 1e-9)
        return inner <= 0.0 && outer >= 0.7071 ? 1.0f : 0.0f;
    // Farther than half a pixel's diagonal outside the band, or inside its inner edge: no share,
    // as edgeShare() would find, without its divisions (a row's span reaches past the band).
    if (d >= outer + 0.7072 || (inner > 0.0 && d <= inner - 0.7072))
        return 0.0f;
    const double a = std::max(std::abs(dx), std::abs(dy)) / d;
    const double b = std::min(std::abs(dx), std::abs(dy)) / d;
    const double share = edgeShare(outer - d, a, b) - (inner > 0.0 ? edgeShare(inner - d, a, b) : 0.0);
    return static_cast<float>(std::clamp(share, 0.0, 1.0));
}

/// std::floor() and std::ceil() of a value well within int's range, as an int. Built for the
/// baseline x86-64 (no SSE4.1), the library's are calls, and they run for each span of each row.
inline int floorToInt(double v)
{
    const int i = static_cast<int>(v);
    return v < i ? i - 1 : i;
}
inline int ceilToInt(double v)
{
    const int i = static_cast<int>(v);
    return v > i ? i + 1 : i;
}

/// Draws one circle into the pixels of `image` left of column `xEnd` and above row `yEnd`;
/// with `aboveDiagonal`, only into those whose column is not left of their row.
void rasterizeOne(QImage &image, const PaintedCircle &circle, double scale, int xEnd, int yEnd,
                  bool aboveDiagonal = false)
{
    const QColor colour = circle.colour.toRgb();
    if (colour.alpha() == 0 || circle.strokeWidth <= 0.0 || !(circle.radius >= 0.0))
        return;
    const QRgb src = qPremultiply(colour.rgba());

    const double cx = circle.centre.x() * scale;
    const double cy = circle.centre.y() * scale;
    const double half = circle.strokeWidth * scale / 2.0;
    const double inner = std::max(0.0, circle.radius * scale - half);
    const double outer = circle.radius * scale + half;
    // Pixels whose centre lies within half a pixel diagonal of the band.
    const double reachOut = outer + 0.71;
    const double reachIn = inner - 0.71;

    const int width = std::min(image.width(), xEnd);
    const int height = std::min(image.height(), yEnd);
    // Straight on the bits: a scan line's accessor checks for a shared image on every call.
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int y0 = std::max(0, floorToInt(cy - reachOut));
    const int y1 = std::min(height - 1, ceilToInt(cy + reachOut));
    for (int y = y0; y <= y1; ++y) {
        const double dy = y + 0.5 - cy;
        const double outerSq = reachOut * reachOut - dy * dy;
        if (outerSq < 0.0)
            continue;
        const double xo = std::sqrt(outerSq);
        const double innerSq = reachIn > 0.0 ? reachIn * reachIn - dy * dy : -1.0;
        const double xi = innerSq > 0.0 ? std::sqrt(innerSq) : 0.0;
        auto *row = reinterpret_cast<QRgb *>(bits + y * stride);
        // The row meets the band in [cx − xo, cx − xi] and [cx + xi, cx + xo] (one span when
        // the row passes outside the inner edge).
        const int first = aboveDiagonal ? y : 0;
        const auto span = [&](double from, double to) {
            const int a = std::max(first, floorToInt(from - 0.5));
            const int b = std::min(width - 1, ceilToInt(to - 0.5));
            for (int x = a; x <= b; ++x) {
                const double dx = x + 0.5 - cx;
                const float coverage = bandCoverage(dx, dy, inner, outer);
                if (coverage > 0.0f)
                    blend(row[x], src, coverage);
            }
        };
        if (xi > 0.0) {
            span(cx - xo, cx - xi);
            span(cx + xi, cx + xo);
        } else {
            span(cx - xo, cx + xo);
        }
    }
}

/// Copies the left half of a row of `width` pixels, mirrored, onto its right half.
void mirrorRow(QRgb *row, int width)
{
    const int half = width / 2;
    int x = 0;
#ifdef __SSE2__
    // Four pixels at a time, reversed in the register; the halves never overlap.
    for (; x + 4 <= half; x += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + width - x - 4), _mm_shuffle_epi32(four, _MM_SHUFFLE(0, 1, 2, 3)));
    }
#endif
    for (; x < half; ++x)
        row[width - 1 - x] = row[x];
}

/// Source-over of premultiplied pixels onto one opaque colour, through a table of what shows of
/// the colour under each alpha: the same sums as blend(), one look-up a pixel.
class OverColour {
public:
    explicit OverColour(QRgb colour)
    {
        for (quint32 alpha = 0; alpha < 256; ++alpha)
            m_shows[alpha] = scaleChannels(colour | 0xff000000u, 255u - alpha);
    }
    QRgb apply(QRgb pixel) const { return pixel + m_shows[qAlpha(pixel)]; }
    void apply(QRgb *from, QRgb *to) const
    {
        for (QRgb *pixel = from; pixel < to; ++pixel)
            *pixel = apply(*pixel);
    }

private:
    QRgb m_shows[256];
};

} // namespace

void rasterizeStrokedCircles(QImage &image, const std::vector<PaintedCircle> &circles, double scale)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied || !(scale > 0.0))
        return;
    for (const PaintedCircle &circle : circles)
        rasterizeOne(image, circle, scale, image.width(), image.height());
}

void rasterizeOnClear(QImage &image, const std::vector<PaintedCircle> &circles, double scale, const QImage *backdrop,
                      const OpaqueUnder *under)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied || !(scale > 0.0))
        return;
    const int width = image.width();
    const int height = image.height();
    const auto usable = [&image](const QImage *b) {
        return b != nullptr && b->size() == image.size() && b->format() == image.format() ? b : nullptr;
    };
    backdrop = usable(backdrop);
    const int opaqueFrom = under != nullptr ? std::clamp(under->fromRow, 0, height) : height;
    std::optional<OverColour> over;
    const QImage *opaqueBackdrop = nullptr;
    if (opaqueFrom < height) {
        over.emplace(under->colour);
        opaqueBackdrop = usable(under->backdrop);
    }
    // The opaque rows start opaque where they can: from the backdrop composed over the colour,
    // or from the colour itself without a backdrop. The rings are then composed as they are
    // drawn, and only pixels copied from a clear row are composed afterwards.
    const bool startOpaque = opaqueBackdrop != nullptr || backdrop == nullptr;
    const QRgb solid = under != nullptr ? under->colour | 0xff000000u : 0u;
    // The copies run on every frame: straight on the bits, with no per-pixel accessor.
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto line = [bits, stride](int y) { return reinterpret_cast<QRgb *>(bits + y * stride); };
    const auto start = [&](int y, int from, int to) {
        QRgb *row = line(y);
        const bool opaque = y >= opaqueFrom && startOpaque;
        const QImage *source = opaque ? opaqueBackdrop : backdrop;
        if (source != nullptr)
            std::copy(reinterpret_cast<const QRgb *>(source->constScanLine(y)) + from,
                      reinterpret_cast<const QRgb *>(source->constScanLine(y)) + to, row + from);
        else
            std::fill(row + from, row + to, opaque ? solid : QRgb(0));
    };
    // Circles around the image's own centre, on a clear image, give a picture symmetric about
    // both middle lines, to the bit: every pixel's coverage is computed from |dx| and |dy|,
    // and the offsets of mirrored pixels from a centre at a whole or half pixel are exact
    // negatives of each other. So one quadrant is computed and the others are its mirrors.
    const bool mirrored = std::all_of(circles.begin(), circles.end(), [&](const PaintedCircle &c) {
        return c.centre.x() * scale * 2.0 == width && c.centre.y() * scale * 2.0 == height;
    });
    if (!mirrored || width < 2 || height < 2) {
        for (int y = 0; y < height; ++y)
            start(y, 0, width);
        rasterizeStrokedCircles(image, circles, scale);
        if (!startOpaque)
            for (int y = opaqueFrom; y < height; ++y)
                over->apply(line(y), line(y) + width);
        return;
    }
    const int xEnd = (width + 1) / 2; // an odd width's middle column is its own mirror
    const int yEnd = (height + 1) / 2;
    // On a square image the quadrant is symmetric about its diagonal as well: swapping dx and
    // dy changes no coverage (the sum of their squares is the same to the bit). Then only the
    // pixels on and above the diagonal are computed, and the rest are their transposes.
    const bool square = width == height;
    // Only what is computed is cleared (or given the backdrop's pixels): the copies below
    // overwrite every other pixel.
    for (int y = 0; y < yEnd; ++y)
        start(y, square ? y : 0, xEnd);
    for (const PaintedCircle &circle : circles)
        rasterizeOne(image, circle, scale, xEnd, yEnd, square);
    if (square) {
        for (int y = 1; y < yEnd; ++y) {
            QRgb *row = line(y);
            int x = 0;
            // An opaque row's pixels that come from a clear one are composed on the way.
            if (startOpaque && y >= opaqueFrom)
                for (; x < std::min(y, opaqueFrom); ++x)
                    row[x] = over->apply(line(x)[y]);
            for (; x < y; ++x)
                row[x] = line(x)[y];
        }
    }
    if (!startOpaque)
        for (int y = opaqueFrom; y < yEnd; ++y)
            over->apply(line(y), line(y) + xEnd);
    for (int y = 0; y < yEnd; ++y)
        mirrorRow(line(y), width);
    // The lower half is the upper one upside down. A row that is opaque below and clear above
    // is composed after its copy, its left half and then its mirror.
    const auto bytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height / 2; ++y) {
        QRgb *row = line(height - 1 - y);
        memcpy(row, line(y), bytes);
        if (y < opaqueFrom && height - 1 - y >= opaqueFrom) {
            over->apply(row, row + xEnd);
            mirrorRow(row, width);
        }
    }
}

QImage composedOver(const QImage &image, QRgb colour)
{
    QImage composed = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const OverColour over(colour);
    for (int y = 0; y < composed.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(composed.scanLine(y));
        over.apply(row, row + composed.width());
    }
    return composed;
}

QImage *rasterTarget(QPainter &painter)
{
    QPaintDevice *device = painter.device();
    if (device == nullptr)
        return nullptr;
    QImage *image = nullptr;
    if (device->devType() == QInternal::Image) {
        image = static_cast<QImage *>(device);
    } else if (device->devType() == QInternal::Pixmap) {
        QPlatformPixmap *data = static_cast<QPixmap *>(device)->handle();
        if (data != nullptr && data->classId() == QPlatformPixmap::RasterClass)
            image = data->buffer();
    }
    if (image == nullptr || image->format() != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    return image;
}

void paintStrokedCircles(QPainter &painter, QSizeF size, const std::vector<PaintedCircle> &circles, QImage &scratch)
{
    const QTransform transform = painter.deviceTransform();
    const bool plain = transform.type() <= QTransform::TxScale && transform.m11() > 0.0 &&
                       qFuzzyCompare(transform.m11(), transform.m22()) &&
                       transform.dx() == std::round(transform.dx()) && transform.dy() == std::round(transform.dy());
    const bool strokedOnly =
        std::all_of(circles.begin(), circles.end(), [](const PaintedCircle &c) { return c.strokeWidth > 0.0; });
    if (!plain || !strokedOnly || painter.paintEngine() == nullptr ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        paintCircles(painter, circles);
        return;
    }
    const double scale = transform.m11();
    const QSize pixels(static_cast<int>(std::ceil(size.width() * scale)),
                       static_cast<int>(std::ceil(size.height() * scale)));
    if (pixels.isEmpty())
        return;
    // The painter draws into an image or raster pixmap of exactly the item's pixels, as a
    // painted item's node hands it over (its own pixmap in the software renderer, its image
    // elsewhere): the rings go straight into it, with no canvas in between.
    if (QImage *target = rasterTarget(painter);
        target != nullptr && target->size() == pixels && transform.dx() == 0.0 && transform.dy() == 0.0 &&
        painter.opacity() == 1.0 && !painter.hasClipping()) {
        rasterizeOnClear(*target, circles, scale);
        return;
    }
    if (scratch.size() != pixels || scratch.format() != QImage::Format_ARGB32_Premultiplied)
        scratch = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    rasterizeOnClear(scratch, circles, scale);
    // The canvas is in device pixels already: put it down without the item's scale, in bands
    // of fewer than 96 rows. The raster engine hands a blend of more rows to its thread pool,
    // and on every frame that hand-off would cost more than the copy itself.
    constexpr int kBand = 64;
    painter.save();
    painter.resetTransform();
    for (int y = 0; y < scratch.height(); y += kBand) {
        const int rows = std::min(kBand, scratch.height() - y);
        painter.drawImage(QPointF(transform.dx(), transform.dy() + y), scratch, QRectF(0, y, scratch.width(), rows));
    }
    painter.restore();
}
