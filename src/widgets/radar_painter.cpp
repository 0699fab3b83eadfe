#include "widgets/radar_painter.h"

#include "core/palette.h"
#include "widgets/drawn_item.h"
#include "widgets/ring_raster.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTransformNode>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kRings = 3;
constexpr double kInnerRadius = 0.2;
constexpr double kGrowth = 0.48;
constexpr double kMaxOpacity = 0.6;
constexpr double kStroke = 1.5;
/// Room beyond a stroke's outer edge for its antialiased fringe.
constexpr double kFringe = 1.0;
/// The steps, in units on each side, in which a fitted layer grows and shrinks.
constexpr double kFitStep = 4.0;

/// The margin, in whole units on each side of the canvas's longer side, that holds a ring of
/// `radius` whole with its antialiased edge.
double reachMargin(QSizeF canvas, double radius)
{
    const double longer = std::max(canvas.width(), canvas.height());
    return std::max(0.0, std::ceil(radius + kStroke / 2.0 + kFringe - longer / 2.0));
}
} // namespace

namespace {
/// Where ring i is on its way (0..1) at `phase`.
double ringProgress(double phase, int i)
{
    double t = std::fmod(phase + static_cast<double>(i) / kRings, 1.0);
    if (t < 0.0)
        t += 1.0;
    return t;
}
} // namespace

std::vector<PaintedCircle> radarRings(QSizeF size, double phase)
{
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const double s = std::min(size.width(), size.height());
    if (std::isnan(phase))
        phase = 0.0;
    std::vector<PaintedCircle> rings;
    rings.reserve(kRings);
    for (int i = 0; i < kRings; ++i) {
        const double t = ringProgress(phase, i);
        const double f = std::clamp(1.0 - t, 0.0, 1.0);
        QColor colour = QColor::fromRgba(palette::radarGreen);
        colour.setAlphaF(static_cast<float>(kMaxOpacity * f));
        rings.push_back({centre, kInnerRadius * s + kGrowth * s * t, colour, kStroke});
    }
    return rings;
}

double radarReachSide(QSizeF canvas)
{
    const double s = std::min(canvas.width(), canvas.height());
    const double longer = std::max(canvas.width(), canvas.height());
    return longer + 2.0 * reachMargin(canvas, (kInnerRadius + kGrowth) * s);
}

double radarFitSide(QSizeF canvas, double phase)
{
    // Asked on every frame the rings turn: the largest radius alone, as radarRings() has it.
    if (std::isnan(phase))
        phase = 0.0;
    const double s = std::min(canvas.width(), canvas.height());
    double largest = 0.0;
    for (int i = 0; i < kRings; ++i)
        largest = std::max(largest, kInnerRadius * s + kGrowth * s * ringProgress(phase, i));
    const double longer = std::max(canvas.width(), canvas.height());
    const double margin = std::ceil(reachMargin(canvas, largest) / kFitStep) * kFitStep;
    return std::min(radarReachSide(canvas), longer + 2.0 * margin);
}

QImage radarGlow(QSize pixels, double diameter, double scale)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The gradient's stops: alpha 128 in the centre, 0 from 75 % of the radius on.
    const double reach = diameter / 2.0 * 0.75 * scale;
    if (!(reach > 0.0))
        return image;
    const QRgb green = palette::radarGreen;
    const double cx = pixels.width() / 2.0;
    const double cy = pixels.height() / 2.0;
    // Only the pixels whose centre may lie within the reach: every other one stays clear.
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach)));
    const int x1 = std::min(pixels.width(), static_cast<int>(std::ceil(cx + reach)) + 1);
    for (int y = 0; y < pixels.height(); ++y) {
        const double dy = y + 0.5 - cy;
        if (std::abs(dy) >= reach)
            continue;
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = x0; x < x1; ++x) {
            const double dx = x + 0.5 - cx;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d >= reach)
                continue;
            const int alpha = static_cast<int>(128.0 * (1.0 - d / reach) + 0.5);
            row[x] = qPremultiply(qRgba(qRed(green), qGreen(green), qBlue(green), alpha));
        }
    }
    return image;
}

QSize radarGlowSourceSize(QSizeF canvas, QSize pixels, double scale)
{
    QSize largest = pixels;
    if (!canvas.isEmpty() && scale > 0.0) {
        const int reach = qCeil(radarReachSide(canvas) * scale);
        largest = largest.expandedTo(QSize(reach, reach));
    }
    return largest + QSize((largest.width() - pixels.width()) & 1, (largest.height() - pixels.height()) & 1);
}

QImage middleOf(const QImage &image, QSize pixels)
{
    if (pixels.width() > image.width() || pixels.height() > image.height() || pixels.isEmpty())
        return {};
    const int dx = (image.width() - pixels.width()) / 2;
    const int dy = (image.height() - pixels.height()) / 2;
    // The part holds a copy of the image (a reference to its pixels) until it goes itself.
    auto *held = new QImage(image);
    return QImage(
        held->constScanLine(dy) + static_cast<qsizetype>(dx) * held->depth() / 8, pixels.width(), pixels.height(),
        held->bytesPerLine(), held->format(), [](void *copy) { delete static_cast<QImage *>(copy); }, held);
}

RadarPainter::RadarPainter(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    setAntialiasing(true);
}

void RadarPainter::setPhase(double phase)
{
    if (!inputChanged(m_phase, phase))
        return;
    m_phase = phase;
    if (m_fitRings)
        updateImplicitSize();
    update();
    emit phaseChanged();
}

void RadarPainter::setFitRings(bool fit)
{
    if (fit == m_fitRings)
        return;
    m_fitRings = fit;
    updateImplicitSize();
    update();
    emit fitRingsChanged();
}

void RadarPainter::setGlowDiameter(double diameter)
{
    if (!inputChanged(m_glowDiameter, diameter))
        return;
    m_glowDiameter = diameter;
    for (Glow &glow : m_glows)
        glow = {};
    m_glowView = QImage();
    update();
    emit glowDiameterChanged();
}

void RadarPainter::setBackdrop(const QColor &colour)
{
    const QColor backdrop = colour.isValid() && colour.alpha() == 255 ? colour.toRgb() : QColor();
    if (backdrop == m_backdrop)
        return;
    m_backdrop = backdrop;
    m_glowOverBackdropView = QImage();
    update();
    emit backdropChanged();
}

void RadarPainter::setBackdropTop(double y)
{
    if (!inputChanged(m_backdropTop, y))
        return;
    m_backdropTop = y;
    if (m_backdrop.isValid())
        update();
    emit backdropChanged();
}

int RadarPainter::opaqueFrom(QSize pixels) const
{
    if (!m_backdrop.isValid() || !(height() > 0.0) || std::isnan(m_backdropTop))
        return pixels.height();
    // A row that reaches above the backdrop's top lies over something else too.
    const double row = m_backdropTop * pixels.height() / height();
    return std::clamp(static_cast<int>(std::ceil(row - 1e-6)), 0, pixels.height());
}

const QImage *RadarPainter::glowFor(QSize pixels, double scale)
{
    if (!(m_glowDiameter > 0.0))
        return nullptr;
    // A fitted layer takes seven sizes a cycle. Each frame's glow is the middle of one made as
    // large as the layer gets, with sides of the frame's parity: the frame's centre then falls
    // on the same point of the pixel grid, every pixel's offset from it is the same to the bit,
    // and the glow is made once instead of at every change of size.
    Glow &glow = m_glows[(pixels.width() & 1) * 2 + (pixels.height() & 1)];
    if (glow.scale != scale || glow.image.width() < pixels.width() || glow.image.height() < pixels.height()) {
        glow.image = radarGlow(radarGlowSourceSize(m_canvasSize, pixels, scale), m_glowDiameter, scale);
        glow.scale = scale;
        glow.overBackdrop = QImage();
        m_glowView = QImage();
        m_glowOverBackdropView = QImage();
    }
    // The parts are taken again only when the frame's size or the glow changes, not each frame.
    // (A frame of the same size has the same parity, so its glow is in the same slot.)
    if (m_glowView.size() != pixels)
        m_glowView = middleOf(glow.image, pixels);
    // The same over the backdrop, for the rows that lie over it alone.
    if (m_backdrop.isValid()) {
        if (glow.overBackdrop.isNull() || glow.backdrop != m_backdrop.rgba()) {
            glow.overBackdrop = composedOver(glow.image, m_backdrop.rgba());
            glow.backdrop = m_backdrop.rgba();
            m_glowOverBackdropView = QImage();
        }
        if (m_glowOverBackdropView.size() != pixels)
            m_glowOverBackdropView = middleOf(glow.overBackdrop, pixels);
    } else {
        m_glowOverBackdropView = QImage();
    }
    return &m_glowView;
}

void RadarPainter::updateImplicitSize()
{
    if (m_canvasSize.isEmpty())
        return;
    const double side = m_fitRings ? radarFitSide(m_canvasSize, m_phase) : radarReachSide(m_canvasSize);
    setImplicitSize(side, side);
}

void RadarPainter::setPhaseSource(QObject *source)
{
    if (source == m_phaseSource)
        return;
    disconnect(m_sourceLink);
    m_sourceLink = {};
    m_sourceValue = {};
    m_phaseSource = source;
    if (source != nullptr) {
        const QMetaObject *meta = source->metaObject();
        const QMetaProperty value = meta->property(meta->indexOfProperty("value"));
        if (value.isValid() && value.isReadable() && value.hasNotifySignal()) {
            m_sourceValue = value;
            const QMetaMethod follow = staticMetaObject.method(staticMetaObject.indexOfSlot("followPhaseSource()"));
            m_sourceLink = connect(source, value.notifySignal(), this, follow);
            followPhaseSource();
        }
    }
    emit phaseSourceChanged();
}

void RadarPainter::followPhaseSource()
{
    if (m_phaseSource != nullptr && m_sourceValue.isValid())
        setPhase(m_sourceValue.read(m_phaseSource).toDouble());
}

void RadarPainter::setCanvasSize(QSizeF canvas)
{
    if (canvas == m_canvasSize)
        return;
    m_canvasSize = canvas;
    updateImplicitSize();
    update();
    emit canvasSizeChanged();
}

std::vector<PaintedCircle> RadarPainter::rings() const
{
    const QSizeF canvas = m_canvasSize.isEmpty() ? size() : m_canvasSize;
    std::vector<PaintedCircle> rings = radarRings(canvas, m_phase);
    // A canvas of 100 in an item of 140 moves each centre by 20, from 50 to 70.
    const QPointF shift((width() - canvas.width()) / 2.0, (height() - canvas.height()) / 2.0);
    for (PaintedCircle &ring : rings)
        ring.centre += shift;
    return rings;
}

void RadarPainter::paint(QPainter *painter) const
{
    if (m_glowDiameter > 0.0 || m_backdrop.isValid()) {
        const double scale = painter->deviceTransform().m11();
        const QSize pixels(qCeil(width() * scale), qCeil(height() * scale));
        if (pixels.isEmpty() || !(scale > 0.0))
            return;
        const QImage glow = m_glowDiameter > 0.0 ? radarGlow(pixels, m_glowDiameter, scale) : QImage();
        QImage frame(pixels, QImage::Format_ARGB32_Premultiplied);
        const QImage glowOver = glow.isNull() || !m_backdrop.isValid() ? QImage() : composedOver(glow, m_backdrop.rgba());
        const OpaqueUnder under{m_backdrop.rgba(), opaqueFrom(pixels), glowOver.isNull() ? nullptr : &glowOver};
        rasterizeOnClear(frame, rings(), scale, glow.isNull() ? nullptr : &glow, &under);
        painter->drawImage(QRectF(0, 0, width(), height()), frame);
        return;
    }
    QImage scratch;
    paintStrokedCircles(*painter, size(), rings(), scratch);
}

QSGNode *RadarPainter::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // The node: a clear part on top, for the rows that lie over anything but the backdrop (all of
    // them without one), and an opaque part below it. The parent is a transform node: the software
    // renderer keeps the state it draws a child added later with only for nodes of that kind.
    auto *root = static_cast<QSGTransformNode *>(old);
    const double scale = window()->effectiveDevicePixelRatio();
    // The pixels a painted item of this size would draw into.
    const QSize pixels(qCeil(width() * scale), qCeil(height() * scale));
    if (pixels.isEmpty() || !(scale > 0.0)) {
        delete root;
        return nullptr;
    }
    if (root == nullptr) {
        root = new QSGTransformNode;
        m_shown[0] = m_shown[1] = {};
    }
    QSGImageNode *clear = nullptr;
    QSGImageNode *solid = nullptr;
    for (QSGNode *child = root->firstChild(); child != nullptr; child = child->nextSibling()) {
        auto *part = static_cast<QSGImageNode *>(child);
        (part->texture()->hasAlphaChannel() ? clear : solid) = part;
    }

    // The layer grows and shrinks with its largest ring, several times a cycle: each frame is
    // drawn into the corner of a buffer as large as the largest layer so far, which is not made
    // anew each time the layer's size changes, and the node shows that corner.
    if (m_bufferSize.width() < pixels.width() || m_bufferSize.height() < pixels.height()) {
        m_bufferSize = pixels.expandedTo(m_bufferSize);
        m_buffer.reset(new QRgb[static_cast<size_t>(m_bufferSize.width()) * m_bufferSize.height()]);
        m_shown[0] = m_shown[1] = {};
    }
    auto *const bits = reinterpret_cast<uchar *>(m_buffer.get());
    const qsizetype stride = static_cast<qsizetype>(m_bufferSize.width()) * 4;
    const int opaque = opaqueFrom(pixels);
    {
        QImage frame(bits, pixels.width(), pixels.height(), stride, QImage::Format_ARGB32_Premultiplied);
        const QImage *glow = glowFor(pixels, scale);
        const OpaqueUnder under{m_backdrop.rgba(), opaque, glow != nullptr ? &m_glowOverBackdropView : nullptr};
        rasterizeOnClear(frame, rings(), scale, glow, &under);
    }

    // Each part's texture shares the buffer's pixels and holds the buffer until it goes. The
    // software renderer paints a texture's pixmap as it is: while a part keeps its rows, the
    // frame just drawn into the buffer is what its texture shows, and the node is only marked for
    // a repaint. Other renderers upload a texture once, so each frame gets new ones.
    const bool inPlace = window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    const double unit = height() / pixels.height();
    const auto show = [&](QSGImageNode *&node, int part, int from, int rows, QImage::Format format) {
        Shown &shown = m_shown[part];
        if (rows <= 0) {
            if (node != nullptr) {
                root->removeChildNode(node);
                delete node;
                node = nullptr;
            }
            shown = {};
            return;
        }
        const QRectF rect(0, from * unit, width(), rows * unit);
        const Shown now{bits + from * stride, QSize(pixels.width(), rows)};
        if (inPlace && node != nullptr && shown.first == now.first && shown.size == now.size) {
            node->setRect(rect);
            node->markDirty(QSGNode::DirtyMaterial);
            return;
        }
        const QImage image(now.first, now.size.width(), now.size.height(), stride, format,
                           [](void *held) { delete static_cast<std::shared_ptr<QRgb[]> *>(held); },
                           new std::shared_ptr<QRgb[]>(m_buffer));
        const bool made = node == nullptr;
        node = showOneToOne(*window(), node, image, image.size(), rect);
        if (made)
            root->appendChildNode(node);
        shown = now;
    };
    show(clear, 0, 0, opaque, QImage::Format_ARGB32_Premultiplied);
    show(solid, 1, opaque, pixels.height() - opaque, QImage::Format_RGB32);
    return root;
}

void RadarPainter::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void RadarPainter::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemDevicePixelRatioHasChanged)
        update();
    QQuickItem::itemChange(change, value);
}
