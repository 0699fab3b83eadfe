// The radar and map painters: their geometry against the reference tables, the repaint test,
// and one pixel of each painter's rendered picture.
#include "core/palette.h"
#include "home/animation_controller.h"
#include "widgets/asset_picture.h"
#include "widgets/radar_painter.h"
#include "widgets/ring_raster.h"
#include "widgets/shape_painters.h"
#include "widgets/world_map_painter.h"

#include <QImage>
#include <QPixmap>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

// The rings' raster as it was before it computed one quadrant and mirrored it, kept word for
// word as the reference that every later raster must match to the bit.
namespace before {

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
    const double a = std::max(std::abs(dx), std::abs(dy)) / d;
    const double b = std::min(std::abs(dx), std::abs(dy)) / d;
    const double share = edgeShare(outer - d, a, b) - (inner > 0.0 ? edgeShare(inner - d, a, b) : 0.0);
    return static_cast<float>(std::clamp(share, 0.0, 1.0));
}

void rasterizeOne(QImage &image, const PaintedCircle &circle, double scale)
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

    const int width = image.width();
    const int height = image.height();
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - reachOut)));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(cy + reachOut)));
    for (int y = y0; y <= y1; ++y) {
        const double dy = y + 0.5 - cy;
        const double outerSq = reachOut * reachOut - dy * dy;
        if (outerSq < 0.0)
            continue;
        const double xo = std::sqrt(outerSq);
        const double innerSq = reachIn > 0.0 ? reachIn * reachIn - dy * dy : -1.0;
        const double xi = innerSq > 0.0 ? std::sqrt(innerSq) : 0.0;
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The row meets the band in [cx − xo, cx − xi] and [cx + xi, cx + xo] (one span when
        // the row passes outside the inner edge).
        const auto span = [&](double from, double to) {
            const int a = std::max(0, static_cast<int>(std::floor(from - 0.5)));
            const int b = std::min(width - 1, static_cast<int>(std::ceil(to - 0.5)));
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

void rasterize(QImage &image, const std::vector<PaintedCircle> &circles, double scale)
{
    for (const PaintedCircle &circle : circles)
        rasterizeOne(image, circle, scale);
}
} // namespace before

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool fuzzy(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

/// The sized item painted through a painter that scales by `scale` (a screen's pixel ratio),
/// onto a transparent premultiplied image of the pixels it covers.
template <typename Item> QImage paintScaled(Item &item, double scale)
{
    QImage image(qCeil(item.width() * scale), qCeil(item.height() * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    item.paint(&painter);
    return image;
}

template <typename Item> QImage render(Item &item, QSize size)
{
    item.setSize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}
} // namespace

class TestPainters : public QObject {
    Q_OBJECT
private slots:
    void radarRings_data();
    void radarRings();
    void radarWrapsWithoutAJump();
    void radarUsesTheShorterSideAndTheCentre();
    void mapAlphas_data();
    void mapAlphas();
    void mapMarkerAndGrid();
    void mapPatternIsFixed();
    void repaintOnlyWhenTheInputChanges();
    void radarPhaseFollowsItsSource();
    void radarPixels();
    void radarRasterMatchesThePainter_data();
    void radarRasterMatchesThePainter();
    void radarPaintsItsRasterAtTheDeviceScale();
    void radarMirroredRasterIsTheSameToTheBit_data();
    void radarMirroredRasterIsTheSameToTheBit();
    void radarRowsOverAnOpaqueColour_data();
    void radarRowsOverAnOpaqueColour();
    void radarGlowIsTheGlowsGradient_data();
    void radarGlowIsTheGlowsGradient();
    void radarFittedGlowIsTheMiddleOfTheLargest_data();
    void radarFittedGlowIsTheMiddleOfTheLargest();
    void radarLayerHoldsTheLargestRingWhole();
    void radarFittedLayerHoldsEveryRingWhole();
    void mapPixels();
    void assetPicturePaintsAtTheDeviceScale();
    void assetPictureWithAnUnderlayShowsBoth();
    void spinnerArcRunsClockwiseFromTwelve();
};

void TestPainters::radarRings_data()
{
    QTest::addColumn<double>("phase");
    QTest::addColumn<QList<double>>("radii");
    QTest::addColumn<QList<double>>("opacities");
    QTest::newRow("0.0") << 0.0 << QList<double>{34, 61.2, 88.4} << QList<double>{0.6, 0.4, 0.2};
    QTest::newRow("0.5") << 0.5 << QList<double>{74.8, 102, 47.6} << QList<double>{0.3, 0.1, 0.5};
}

void TestPainters::radarRings()
{
    QFETCH(double, phase);
    QFETCH(QList<double>, radii);
    QFETCH(QList<double>, opacities);
    const auto rings = ::radarRings(QSizeF(170, 170), phase);
    QCOMPARE(rings.size(), size_t(3));
    for (int i = 0; i < 3; ++i) {
        const PaintedCircle &ring = rings[size_t(i)];
        QVERIFY2(std::abs(ring.radius - radii[i]) < 1e-9, qPrintable(QString::number(ring.radius)));
        QVERIFY2(std::abs(ring.colour.alphaF() - opacities[i]) < 1.0 / 255,
                 qPrintable(QString::number(ring.colour.alphaF())));
        QCOMPARE(ring.colour.rgb(), QColor::fromRgba(palette::radarGreen).rgb());
        QCOMPARE(ring.strokeWidth, 1.5);
        QCOMPARE(ring.centre, QPointF(85, 85));
    }
}

void TestPainters::radarWrapsWithoutAJump()
{
    const auto start = ::radarRings(QSizeF(170, 170), 0.0);
    const auto end = ::radarRings(QSizeF(170, 170), 1.0);
    for (size_t i = 0; i < 3; ++i) {
        QVERIFY(fuzzy(start[i].radius, end[i].radius));
        QCOMPARE(start[i].colour, end[i].colour);
    }
    // Just before the wrap the outer ring is almost gone and just beyond the canvas: drawn whole.
    const auto late = ::radarRings(QSizeF(170, 170), 0.999);
    QVERIFY(late[0].radius > 85 && late[0].radius < 115.6);
    QVERIFY(late[0].colour.alphaF() < 0.01);
}

void TestPainters::radarUsesTheShorterSideAndTheCentre()
{
    const auto rings = ::radarRings(QSizeF(300, 100), 0.0);
    QCOMPARE(rings[0].centre, QPointF(150, 50));
    QVERIFY(fuzzy(rings[0].radius, 20));
    QVERIFY(fuzzy(rings[1].radius, 20 + 48.0 / 3));
}

void TestPainters::mapAlphas_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("dot");
    QTest::addColumn<int>("marker");
    QTest::addColumn<int>("halo");
    QTest::addColumn<int>("core");
    QTest::newRow("0.0") << 0.0 << 25 << 80 << 20 << 100;
    QTest::newRow("0.5") << 0.5 << 37 << 140 << 35 << 160;
    QTest::newRow("1.0") << 1.0 << 50 << 200 << 50 << 220;
}

void TestPainters::mapAlphas()
{
    QFETCH(double, progress);
    QFETCH(int, dot);
    QFETCH(int, marker);
    QFETCH(int, halo);
    QFETCH(int, core);
    const auto circles = worldMapCircles(QSizeF(300, 44), progress);
    const size_t n = circles.size();
    QVERIFY(n > 3);
    for (size_t i = 0; i + 3 < n; ++i) {
        QCOMPARE(circles[i].colour.alpha(), dot);
        QCOMPARE(circles[i].colour.rgb(), QColor::fromRgba(palette::accentGreen).rgb());
    }
    QCOMPARE(circles[n - 3].colour.alpha(), marker);
    QCOMPARE(circles[n - 2].colour.alpha(), halo);
    QCOMPARE(circles[n - 1].colour.alpha(), core);
    QCOMPARE(circles[n - 1].colour.rgb(), QColor(Qt::white).rgb());
}

void TestPainters::mapMarkerAndGrid()
{
    const auto circles = worldMapCircles(QSizeF(300, 44), 1.0);
    const size_t n = circles.size();
    const double radii[] = {6, 10, 3};
    for (size_t i = 0; i < 3; ++i) {
        QVERIFY(fuzzy(circles[n - 3 + i].centre.x(), 156));
        QVERIFY(fuzzy(circles[n - 3 + i].centre.y(), 15.4));
        QCOMPARE(circles[n - 3 + i].radius, radii[i]);
    }
    // Every dot sits at a cell centre of the 20 × 60 grid, with radius 1.2, whatever the width.
    for (const double width : {300.0, 520.0}) {
        const auto dots = worldMapCircles(QSizeF(width, 44), 0.0);
        for (size_t i = 0; i + 3 < dots.size(); ++i) {
            const double c = dots[i].centre.x() / (width / 60) - 0.5;
            const double r = dots[i].centre.y() / 2.2 - 0.5;
            QVERIFY(std::abs(c - std::round(c)) < 1e-9 && c >= 0 && c < 60);
            QVERIFY(std::abs(r - std::round(r)) < 1e-9 && r >= 0 && r < 20);
            QCOMPARE(dots[i].radius, 1.2);
        }
    }
}

void TestPainters::mapPatternIsFixed()
{
    // The generator is std::mt19937 seeded with 123, whose output the C++ standard fixes, and the
    // reals are taken from its raw output: this pattern is the same with every compiler.
    MapRandom random;
    QCOMPARE(random.next(), 2991312382.0 / 4294967296.0);

    const auto circles = worldMapCircles(QSizeF(300, 44), 0.0);
    QCOMPARE(circles.size(), size_t(530 + 3));
    const int firstCells[] = {0, 1, 5, 6, 7, 8, 11, 12};
    for (size_t i = 0; i < std::size(firstCells); ++i)
        QCOMPARE(circles[i].centre, QPointF((firstCells[i] + 0.5) * 5, 1.1));
    // Every paint draws the same.
    QCOMPARE(worldMapCircles(QSizeF(300, 44), 0.0).size(), circles.size());
    QCOMPARE(worldMapCircles(QSizeF(300, 44), 0.0).front().centre, circles.front().centre);
}

void TestPainters::repaintOnlyWhenTheInputChanges()
{
    QVERIFY(!inputChanged(0.25, 0.25));
    QVERIFY(inputChanged(0.25, 0.26));
    QVERIFY(inputChanged(kNaN, kNaN));
    QVERIFY(inputChanged(0.0, kNaN));

    RadarPainter radar;
    QSignalSpy radarChanges(&radar, &RadarPainter::phaseChanged); // each comes with its repaint request
    radar.setPhase(0.3);
    radar.setPhase(0.3);
    QCOMPARE(radarChanges.size(), 1);
    radar.setPhase(0.4);
    QCOMPARE(radarChanges.size(), 2);

    WorldMapPainter map;
    QSignalSpy mapChanges(&map, &WorldMapPainter::progressChanged); // likewise
    map.setProgress(0.0);                                           // the starting value: nothing to repaint
    QCOMPARE(mapChanges.size(), 0);
    map.setProgress(0.5);
    map.setProgress(0.5);
    QCOMPARE(mapChanges.size(), 1);
}

// The connect button hands its ring controller to the painter, which follows its value
// without a binding: at once, on every change (each a phaseChanged with its repaint), and no
// longer once the controller is replaced or gone.
void TestPainters::radarPhaseFollowsItsSource()
{
    RadarPainter radar;
    auto first = std::make_unique<AnimationController>(std::chrono::milliseconds(3000), 0.25);
    QSignalSpy changes(&radar, &RadarPainter::phaseChanged);
    radar.setPhaseSource(first.get());
    QCOMPARE(radar.phase(), 0.25);
    first->setValue(0.5);
    QCOMPARE(radar.phase(), 0.5);
    QCOMPARE(changes.size(), 2);

    AnimationController second(std::chrono::milliseconds(3000), 0.75);
    radar.setPhaseSource(&second);
    QCOMPARE(radar.phase(), 0.75);
    first->setValue(0.1); // the one it left
    QCOMPARE(radar.phase(), 0.75);

    auto third = std::make_unique<AnimationController>(std::chrono::milliseconds(3000), 0.3);
    radar.setPhaseSource(third.get());
    third.reset();
    QCOMPARE(radar.phaseSource(), nullptr);
    second.setValue(0.9);
    QCOMPARE(radar.phase(), 0.3);

    QObject plain; // no value to follow
    radar.setPhaseSource(&plain);
    QCOMPARE(radar.phase(), 0.3);
    radar.setPhase(0.6); // and the phase is still its own to set
    QCOMPARE(radar.phase(), 0.6);
}

void TestPainters::radarPixels()
{
    RadarPainter radar;
    radar.setPhase(0.0);
    const QImage image = render(radar, {170, 170});
    // Ring 0 passes through (85 + 34, 85) at opacity 0.6; the centre stays clear.
    const QColor onRing = image.pixelColor(119, 85);
    QVERIFY2(onRing.alpha() > 80, qPrintable(onRing.name(QColor::HexArgb)));
    QVERIFY(onRing.green() > onRing.red());
    QCOMPARE(image.pixelColor(85, 85).alpha(), 0);
    QCOMPARE(image.pixelColor(85 + 47, 85).alpha(), 0); // between rings 0 and 1
}

void TestPainters::radarRasterMatchesThePainter_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("phase");
    QTest::addColumn<QColor>("background");
    const QColor clear = Qt::transparent;
    const QColor window = QColor::fromRgba(0xFF050F0B);
    QTest::newRow("1x, start") << 1.0 << 0.0 << clear;
    QTest::newRow("1x, outer ring beyond the canvas") << 1.0 << 0.999 << clear;
    QTest::newRow("1x, over the window colour") << 1.0 << 0.3 << window;
    QTest::newRow("1.25x") << 1.25 << 0.77 << clear;
    QTest::newRow("1.5x, over a half-transparent green") << 1.5 << 0.5 << QColor(34, 197, 94, 128);
    QTest::newRow("2x") << 2.0 << 0.13 << clear;
}

// The rings' own rasterizer against QPainter's antialiased strokes of the same circles: the
// same pixels lit within antialiasing detail, the same amount of ink within a few percent
// (the raster engine comes out about 4 % lighter than the exact stroke area), the same colour.
void TestPainters::radarRasterMatchesThePainter()
{
    QFETCH(double, scale);
    QFETCH(double, phase);
    QFETCH(QColor, background);
    const auto rings = ::radarRings(QSizeF(170, 170), phase);
    const QSize pixels(qCeil(170 * scale), qCeil(170 * scale));
    QImage reference(pixels, QImage::Format_ARGB32_Premultiplied);
    reference.fill(background);
    QImage fast = reference;
    const QRgb base = reference.pixel(0, 0);
    {
        QPainter painter(&reference);
        painter.scale(scale, scale);
        paintCircles(painter, rings);
    }
    rasterizeStrokedCircles(fast, rings, scale);

    double inkReference = 0;
    double inkFast = 0;
    int worst = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb r = reference.pixel(x, y);
            const QRgb f = fast.pixel(x, y);
            for (int shift : {24, 16, 8, 0})
                worst = std::max(worst, std::abs(int((r >> shift) & 0xff) - int((f >> shift) & 0xff)));
            inkReference += qAlpha(r) - background.alpha() + qGreen(r) - qGreen(base);
            inkFast += qAlpha(f) - background.alpha() + qGreen(f) - qGreen(base);
        }
    }
    QVERIFY2(worst <= 20 * scale, qPrintable(QStringLiteral("a pixel differs by %1").arg(worst)));
    QVERIFY2(std::abs(inkFast - inkReference) <= 0.06 * inkReference,
             qPrintable(QStringLiteral("ink %1 against %2").arg(inkFast).arg(inkReference)));
}

// A painted item's painter carries the device pixel ratio as its scale: the rings are drawn
// at the device's resolution, not enlarged from a 1x picture. A painter that rotates falls
// back to QPainter's strokes.
void TestPainters::radarPaintsItsRasterAtTheDeviceScale()
{
    RadarPainter radar;
    radar.setSize({170, 170});
    radar.setPhase(0.4);
    const QImage viaItem = paintScaled(radar, 1.5);
    QImage direct(255, 255, QImage::Format_ARGB32_Premultiplied);
    direct.fill(Qt::transparent);
    rasterizeStrokedCircles(direct, ::radarRings(QSizeF(170, 170), 0.4), 1.5);
    QCOMPARE(viaItem, direct);

    QImage rotated(170, 170, QImage::Format_ARGB32_Premultiplied);
    rotated.fill(Qt::transparent);
    QImage reference = rotated;
    {
        QPainter painter(&rotated);
        painter.translate(85, 85);
        painter.rotate(30);
        painter.translate(-85, -85);
        radar.paint(&painter);
        QPainter plain(&reference);
        plain.translate(85, 85);
        plain.rotate(30);
        plain.translate(-85, -85);
        paintCircles(plain, ::radarRings(QSizeF(170, 170), 0.4));
    }
    QCOMPARE(rotated, reference);
}

void TestPainters::radarMirroredRasterIsTheSameToTheBit_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSizeF>("size"); // empty: the layer's own square
    QTest::addColumn<bool>("glow");   // over the button's glow
    for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0})
        QTest::newRow(qPrintable(QStringLiteral("%1x").arg(scale))) << scale << QSizeF() << false;
    // Not square: mirrored about both middle lines, but not about the diagonal.
    QTest::newRow("236 x 200, 1x") << 1.0 << QSizeF(236, 200) << false;
    QTest::newRow("236 x 201, 1.5x") << 1.5 << QSizeF(236, 201) << false;
    QTest::newRow("glow, 1x") << 1.0 << QSizeF() << true;
    QTest::newRow("glow, 1.25x") << 1.25 << QSizeF() << true;
    QTest::newRow("glow, 236 x 201, 1.5x") << 1.5 << QSizeF(236, 201) << true;
}

// The quadrant (on a square, its half above the diagonal) computed and mirrored, drawn straight
// into the pixmap that a painted item's node paints into, against the raster as it was, over a
// cycle of phases: every pixel the same.
void TestPainters::radarMirroredRasterIsTheSameToTheBit()
{
    QFETCH(double, scale);
    QFETCH(QSizeF, size);
    QFETCH(bool, glow);
    RadarPainter radar;
    radar.setCanvasSize({170, 170});
    radar.setSize(size.isEmpty() ? QSizeF(radar.implicitWidth(), radar.implicitHeight()) : size);
    if (glow)
        radar.setGlowDiameter(136);
    const QSize pixels(qCeil(radar.width() * scale), qCeil(radar.height() * scale));
    const QImage backdrop = glow ? radarGlow(pixels, 136, scale) : QImage();
    QPixmap node(pixels); // a raster pixmap, as the software renderer's painter node holds
    QImage reference(pixels, QImage::Format_ARGB32_Premultiplied);
    QImage mirrored = reference;
    for (int step = 0; step < 60; ++step) {
        const double phase = step / 60.0 + 0.0037;
        radar.setPhase(phase);
        if (glow)
            reference = backdrop.copy();
        else
            reference.fill(Qt::transparent);
        const QImage under = reference.copy();
        before::rasterize(reference, radar.rings(), scale);
        QVERIFY(reference != under); // something was drawn

        rasterizeOnClear(mirrored, radar.rings(), scale, glow ? &backdrop : nullptr);
        QVERIFY2(mirrored == reference, qPrintable(QStringLiteral("phase %1").arg(phase)));

        // What the node held before: the rings alone replace all of it; over the glow, the
        // painted item's node is clear to begin with.
        node.fill(glow ? QColor(Qt::transparent) : QColor(255, 0, 0, 128));
        {
            QPainter painter(&node);
            painter.scale(scale, scale);
            radar.paint(&painter);
        }
        QVERIFY2(node.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) == reference,
                 qPrintable(QStringLiteral("through the pixmap, phase %1").arg(phase)));
    }
}

void TestPainters::radarRowsOverAnOpaqueColour_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSizeF>("size");  // empty: the layer's own square
    QTest::addColumn<int>("fromRow");
    QTest::addColumn<bool>("fromEnd"); // fromRow counts back from the frame's height
    QTest::addColumn<int>("glow");     // 0 none, 1 the glow, 2 the glow and the glow over the colour
    for (const int glow : {0, 1, 2}) {
        const QString with = QStringList{QStringLiteral("no glow"), QStringLiteral("glow"),
                                         QStringLiteral("glow over the colour")}[glow];
        const auto row = [&](const char *name) { return QStringLiteral("%1, %2").arg(with, name).toUtf8(); };
        QTest::newRow(row("all of it").constData()) << 1.0 << QSizeF() << 0 << false << glow;
        QTest::newRow(row("below a strip").constData()) << 1.0 << QSizeF() << 33 << false << glow;
        QTest::newRow(row("below a strip, 1.5x").constData()) << 1.5 << QSizeF() << 50 << false << glow;
        QTest::newRow(row("the lower half").constData()) << 1.25 << QSizeF() << 148 << true << glow;
        QTest::newRow(row("past the middle row, odd").constData()) << 1.0 << QSizeF(235, 235) << 118 << false << glow;
        QTest::newRow(row("not square").constData()) << 1.0 << QSizeF(236, 200) << 40 << false << glow;
        QTest::newRow(row("not mirrored, 1.5x").constData()) << 1.5 << QSizeF(236, 201) << 40 << false << glow;
    }
    QTest::newRow("the last row") << 1.0 << QSizeF() << 1 << true << 2;
    QTest::newRow("none") << 1.0 << QSizeF() << 0 << true << 2;
    QTest::newRow("past the end") << 1.0 << QSizeF() << 1000 << false << 2;
}

// Over an opaque colour from a row down, the rings' frame is the same frame composed over that
// colour there (within the rounding of one blend), opaque, and the same to the bit above it.
void TestPainters::radarRowsOverAnOpaqueColour()
{
    QFETCH(double, scale);
    QFETCH(QSizeF, size);
    QFETCH(int, fromRow);
    QFETCH(bool, fromEnd);
    QFETCH(int, glow);
    RadarPainter radar;
    radar.setCanvasSize({170, 170});
    radar.setSize(size.isEmpty() ? QSizeF(radar.implicitWidth(), radar.implicitHeight()) : size);
    const QSize pixels(qCeil(radar.width() * scale), qCeil(radar.height() * scale));
    if (fromEnd)
        fromRow = pixels.height() - fromRow;
    const QRgb colour = qRgb(5, 15, 11);
    const QImage backdrop = glow > 0 ? radarGlow(pixels, 136, scale) : QImage();
    const QImage backdropOver = glow > 1 ? composedOver(backdrop, colour) : QImage();
    QImage plain(pixels, QImage::Format_ARGB32_Premultiplied);
    QImage opaque(pixels, QImage::Format_ARGB32_Premultiplied);
    for (const double phase : {0.0037, 0.31, 0.77}) {
        radar.setPhase(phase);
        rasterizeOnClear(plain, radar.rings(), scale, glow > 0 ? &backdrop : nullptr);
        const OpaqueUnder under{colour, fromRow, glow > 1 ? &backdropOver : nullptr};
        rasterizeOnClear(opaque, radar.rings(), scale, glow > 0 ? &backdrop : nullptr, &under);
        QImage composed(pixels, QImage::Format_ARGB32_Premultiplied);
        composed.fill(colour);
        QPainter(&composed).drawImage(0, 0, plain);
        int worst = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(opaque.constScanLine(y));
            if (y < fromRow) {
                QVERIFY2(memcmp(row, plain.constScanLine(y), pixels.width() * 4) == 0,
                         qPrintable(QStringLiteral("phase %1, row %2 changed").arg(phase).arg(y)));
                continue;
            }
            const auto *want = reinterpret_cast<const QRgb *>(composed.constScanLine(y));
            for (int x = 0; x < pixels.width(); ++x) {
                if (qAlpha(row[x]) != 255)
                    QFAIL(qPrintable(QStringLiteral("phase %1: (%2, %3) is not opaque").arg(phase).arg(x).arg(y)));
                for (const int shift : {16, 8, 0})
                    worst = std::max(worst, std::abs(int((row[x] >> shift) & 0xff) - int((want[x] >> shift) & 0xff)));
            }
        }
        QVERIFY2(worst <= 1, qPrintable(QStringLiteral("phase %1: a channel differs by %2").arg(phase).arg(worst)));
    }
}

void TestPainters::radarGlowIsTheGlowsGradient_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("side"); // the rings' layer, in units
    QTest::newRow("1x") << 1.0 << 218;
    QTest::newRow("1.25x") << 1.25 << 226;
    QTest::newRow("2x, odd") << 2.0 << 201;
}

// The glow the rings draw under themselves is the button's glow as its gradient has it (radar
// green at alpha 128 in the centre, nothing from 75 % of the radius on), within the rounding of
// Qt's gradient table, and symmetric to the bit, as the mirrored raster needs.
void TestPainters::radarGlowIsTheGlowsGradient()
{
    QFETCH(double, scale);
    QFETCH(int, side);
    const QSize pixels(qCeil(side * scale), qCeil(side * scale));
    const QImage glow = radarGlow(pixels, 136, scale);
    QCOMPARE(glow.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(glow.mirrored(true, true), glow);
    QCOMPARE(glow.transformed(QTransform(0, 1, 1, 0, 0, 0)), glow);

    QImage reference(pixels, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        const QPointF centre(side / 2.0, side / 2.0);
        QRadialGradient gradient(centre, 68);
        QColor green = QColor::fromRgba(palette::radarGreen);
        green.setAlpha(128);
        gradient.setColorAt(0.0, green);
        green.setAlpha(0);
        gradient.setColorAt(0.75, green);
        gradient.setColorAt(1.0, green);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, 68, 68);
    }
    int worst = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            for (const int shift : {24, 16, 8, 0})
                worst = std::max(worst, std::abs(int((glow.pixel(x, y) >> shift) & 0xff) - int((reference.pixel(x, y) >> shift) & 0xff)));
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("a channel differs by %1").arg(worst)));
    QVERIFY(qAlpha(glow.pixel(pixels.width() / 2, pixels.height() / 2)) >= 126); // 128 at the very centre
    QCOMPARE(qAlpha(glow.pixel(qFloor(pixels.width() / 2.0 + 51 * scale) + 1, pixels.height() / 2)), 0);
}

void TestPainters::radarFittedGlowIsTheMiddleOfTheLargest_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSizeF>("canvas");
    QTest::newRow("1x") << 1.0 << QSizeF(170, 170);
    QTest::newRow("1.25x") << 1.25 << QSizeF(170, 170);
    QTest::newRow("1.5x, odd fitted sides") << 1.5 << QSizeF(170, 170);
    QTest::newRow("1.75x") << 1.75 << QSizeF(170, 170);
    QTest::newRow("1x, a canvas of odd width") << 1.0 << QSizeF(171, 170);
}

// A fitted layer takes several sizes a cycle, and its frames take their glow from the middle of
// one glow kept for the largest layer: for every size, that middle is the glow made at the
// frame's own size, to the bit.
void TestPainters::radarFittedGlowIsTheMiddleOfTheLargest()
{
    QFETCH(double, scale);
    QFETCH(QSizeF, canvas);
    QSet<int> sides;
    for (int step = 0; step < 60; ++step) {
        const double side = radarFitSide(canvas, step / 60.0);
        const QSize pixels(qCeil(side * scale), qCeil(side * scale));
        sides.insert(pixels.width());
        const QSize source = radarGlowSourceSize(canvas, pixels, scale);
        QVERIFY(source.width() >= pixels.width() && source.height() >= pixels.height());
        QCOMPARE((source.width() - pixels.width()) % 2, 0);
        QCOMPARE((source.height() - pixels.height()) % 2, 0);
        const QImage middle = middleOf(radarGlow(source, 136, scale), pixels);
        QVERIFY2(middle == radarGlow(pixels, 136, scale),
                 qPrintable(QStringLiteral("%1 x %2 from %3 x %4").arg(pixels.width()).arg(pixels.height())
                                .arg(source.width()).arg(source.height())));
    }
    QVERIFY2(sides.size() >= 5, qPrintable(QString::number(sides.size()))); // it went through the sizes
}

// With a 170 canvas the layer is 236 square (33 more on each side): the rings are those of
// the canvas, moved to the layer's centre, and the largest one is painted whole, past the
// canvas's edge.
void TestPainters::radarLayerHoldsTheLargestRingWhole()
{
    RadarPainter radar;
    radar.setCanvasSize({170, 170});
    QCOMPARE(radar.implicitWidth(), radarReachSide({170, 170}));
    QCOMPARE(radar.implicitWidth(), 236.0);
    QCOMPARE(radar.implicitHeight(), 236.0);
    QVERIFY(radar.implicitWidth() / 2 >= (0.2 + 0.48) * 170 + 1.5 / 2 + 1); // the widest ring and its fringe

    radar.setSize({radar.implicitWidth(), radar.implicitHeight()});
    radar.setPhase(0.9);
    const auto canvas = ::radarRings(QSizeF(170, 170), 0.9);
    const auto layer = radar.rings();
    QCOMPARE(layer.size(), canvas.size());
    for (size_t i = 0; i < layer.size(); ++i) {
        QCOMPARE(layer[i].centre, QPointF(118, 118));
        QCOMPARE(layer[i].radius, canvas[i].radius);
        QCOMPARE(layer[i].colour, canvas[i].colour);
    }

    const QImage image = render(radar, {236, 236});
    double farthest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                farthest = std::max(farthest, std::hypot(x + 0.5 - 118, y + 0.5 - 118));
    // Ring 0 at t = 0.9 has radius 107.44: well beyond the canvas's half side of 85.
    QVERIFY2(farthest > 107 && farthest < 110, qPrintable(QString::number(farthest)));
    // Whole: ink at the top, bottom, left and right ends of the ring.
    for (const QPoint p :
         {QPoint(118, 118 - 107), QPoint(118, 118 + 107), QPoint(118 - 108, 118), QPoint(118 + 107, 118)})
        QVERIFY2(image.pixelColor(p).alpha() > 0, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
}

// Fitted to the rings of the moment, the layer grows with its largest ring, in a few steps, and
// shows exactly what the full layer shows: its own pixels are the
// full layer's middle, and the full layer has no ink outside them.
void TestPainters::radarFittedLayerHoldsEveryRingWhole()
{
    RadarPainter full;
    full.setCanvasSize({170, 170});
    full.setSize({full.implicitWidth(), full.implicitHeight()});
    RadarPainter fitted;
    fitted.setCanvasSize({170, 170});
    fitted.setFitRings(true);
    QSignalSpy resized(&fitted, &QQuickItem::implicitWidthChanged);
    double smallest = full.implicitWidth();
    for (int step = 0; step < 180; ++step) {
        const double phase = step / 180.0;
        full.setPhase(phase);
        fitted.setPhase(phase);
        const int side = qRound(fitted.implicitWidth());
        QCOMPARE(fitted.implicitHeight(), fitted.implicitWidth());
        QCOMPARE(side % 2, 0); // centred on the full layer's pixel grid
        QVERIFY(side <= 236);
        smallest = std::min(smallest, fitted.implicitWidth());

        const QImage whole = render(full, {236, 236});
        const QImage own = render(fitted, {side, side});
        const int margin = (236 - side) / 2;
        QVERIFY2(own == whole.copy(margin, margin, side, side), qPrintable(QStringLiteral("phase %1").arg(phase)));
        for (int y = 0; y < 236; ++y)
            for (int x = 0; x < 236; ++x)
                if (x < margin || y < margin || x >= margin + side || y >= margin + side)
                    QVERIFY2(qAlpha(whole.pixel(x, y)) == 0,
                             qPrintable(QStringLiteral("phase %1, %2,%3").arg(phase).arg(x).arg(y)));
    }
    QVERIFY(smallest < 200); // the largest ring is at two thirds of its way at the least
    // It grows in steps while the outer ring grows, and snaps back when that ring is gone and
    // the next one is the largest: three times a cycle, seven sizes each time.
    QVERIFY2(resized.size() <= 3 * 7, qPrintable(QString::number(resized.size())));
}

void TestPainters::mapPixels()
{
    WorldMapPainter map;
    map.setProgress(1.0);
    const QImage image = render(map, {300, 44});
    // The white core over the marker at (156, 15.4).
    const QColor core = image.pixelColor(156, 15);
    QVERIFY2(core.red() > 200 && core.alpha() > 230, qPrintable(core.name(QColor::HexArgb)));
    // The first dot, at the centre of cell (0, 0), in accent green at alpha 50.
    const QColor dot = image.pixelColor(2, 1);
    QVERIFY2(dot.alpha() > 20 && dot.green() > dot.red(), qPrintable(dot.name(QColor::HexArgb)));
    // Cell (0, 2) carries no dot.
    QCOMPARE(image.pixelColor(12, 1).alpha(), 0);
}

// The picture is read at the pixels it covers on the device: at 2x the 340-pixel source shows
// its own detail instead of a 170-pixel copy enlarged. A missing file paints nothing.
void TestPainters::assetPicturePaintsAtTheDeviceScale()
{
    const QString source = QStringLiteral(":/qt/qml/Zavru/assets/images/connected.png");
    const QImage original = QImage(source).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(original.size(), QSize(340, 340));

    AssetPicture picture;
    picture.setSource(source);
    QCOMPARE(picture.sourceSize(), QSize(340, 340));
    picture.setSize({170, 170});
    QCOMPARE(paintScaled(picture, 2.0), original);
    QVERIFY(paintScaled(picture, 1.0).pixelColor(85, 85).alpha() > 200);

    AssetPicture missing;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot load")));
    missing.setSource(QStringLiteral(":/no/such/picture.png"));
    QVERIFY(!missing.sourceSize().isValid());
    missing.setSize({170, 170});
    QCOMPARE(paintScaled(missing, 1.0).pixelColor(85, 85).alpha(), 0);
}

// A picture with an underlay is the underlay with the picture over it: over a background, what
// the two pictures show one over the other, within the rounding of the one blend it saves.
void TestPainters::assetPictureWithAnUnderlayShowsBoth()
{
    const QString over = QStringLiteral(":/qt/qml/Zavru/assets/images/connected.png");
    const QString under = QStringLiteral(":/qt/qml/Zavru/assets/images/disconnected.png");
    for (const double scale : {1.0, 1.5}) {
        AssetPicture top;
        top.setSource(over);
        top.setSize({170, 170});
        AssetPicture bottom;
        bottom.setSource(under);
        bottom.setSize({170, 170});
        AssetPicture both;
        both.setSource(over);
        both.setSize({170, 170});
        QSignalSpy changed(&both, &AssetPicture::underlayChanged);
        both.setUnderlay(under);
        both.setUnderlay(under);
        QCOMPARE(changed.size(), 1);

        const QImage onTop = paintScaled(top, scale);
        QImage separate(onTop.size(), QImage::Format_ARGB32_Premultiplied);
        separate.fill(QColor(5, 15, 11));
        QImage together = separate;
        {
            QPainter painter(&separate);
            painter.drawImage(0, 0, paintScaled(bottom, scale));
            painter.drawImage(0, 0, onTop);
            QPainter one(&together);
            one.drawImage(0, 0, paintScaled(both, scale));
        }
        int worst = 0;
        for (int y = 0; y < onTop.height(); ++y) {
            for (int x = 0; x < onTop.width(); ++x) {
                const QRgb a = separate.pixel(x, y);
                const QRgb b = together.pixel(x, y);
                for (const int shift : {16, 8, 0})
                    worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
            }
        }
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("%1x: a channel differs by %2").arg(scale).arg(worst)));
        QVERIFY(paintScaled(both, scale) != onTop); // the underlay shows where the picture lets it
    }
}

// The spinner's ring: 270 degrees clockwise from twelve o'clock, so the gap is the quarter
// between nine and twelve; the stroke stays inside the item.
void TestPainters::spinnerArcRunsClockwiseFromTwelve()
{
    ArcPainter arc;
    arc.setLineWidth(4);
    arc.setColor(QColor::fromRgba(palette::accentGreen));
    const QImage image = render(arc, {36, 36});
    const auto lit = [&](int x, int y) { return image.pixelColor(x, y).alpha() > 200; };
    QVERIFY(lit(18, 2));                            // twelve o'clock
    QVERIFY(lit(33, 18));                           // three
    QVERIFY(lit(18, 33));                           // six
    QVERIFY(lit(2, 18));                            // nine: the end, under its round cap
    QVERIFY(image.pixelColor(29, 6).alpha() > 100); // half past one
    QCOMPARE(image.pixelColor(6, 6).alpha(), 0);    // half past ten: the gap
    QCOMPARE(image.pixelColor(18, 18).alpha(), 0);
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(image.pixelColor(18, 2).rgb(), QColor::fromRgba(palette::accentGreen).rgb());
}

QTEST_MAIN(TestPainters)
#include "tst_painters.moc"
