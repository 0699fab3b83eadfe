#include "widgets/drawn_item.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace {
/// The item's size in whole pixels of the scene, as a painted item rounds it.
QSize roundedSize(const QQuickItem &item)
{
    return {qRound(item.width()), qRound(item.height())};
}
} // namespace

QSGImageNode *showOneToOne(QQuickWindow &window, QSGImageNode *node, const QImage &image, QSize pixels, QRectF rect)
{
    if (node == nullptr) {
        node = window.createImageNode();
        node->setOwnsTexture(true);
        // The image has the screen's pixels, shown one to one: filtering would change no pixel,
        // but with linear filtering the software renderer blends it through its resampling path
        // on every frame (two points of a core more in the seen, connected window).
        node->setFiltering(QSGTexture::Nearest);
    }
    node->setTexture(window.createTextureFromImage(image));
    node->setSourceRect(QRectF(QPointF(0, 0), pixels));
    node->setRect(rect);
    return node;
}

DrawnItem::DrawnItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    setAntialiasing(true);
}

QImage DrawnItem::picture(double scale)
{
    const QSize size = roundedSize(*this);
    if (size.isEmpty())
        return {};
    const QSize pixels = size * scale;
    // Premultiplied: the renderer blends it as it is on every frame that draws it, where a
    // straight-alpha image would be converted each time.
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (antialiasing())
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.scale(static_cast<double>(pixels.width()) / size.width(),
                  static_cast<double>(pixels.height()) / size.height());
    paint(&painter);
    return image;
}

void DrawnItem::redraw()
{
    m_stale = true;
    update();
}

QSGNode *DrawnItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    const QSize size = roundedSize(*this);
    if (size.isEmpty()) {
        delete node;
        m_stale = true;
        return nullptr;
    }
    // Hidden: drawn once it is shown (itemChange).
    if (!isVisible() || (node != nullptr && !m_stale))
        return node;
    const QImage image = picture(window()->effectiveDevicePixelRatio());
    // The texture shares the image's pixels, which go with this scope's copy of them.
    node = showOneToOne(*window(), node, image, image.size(), QRectF(QPointF(0, 0), size));
    m_stale = false;
    return node;
}

void DrawnItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        redraw();
}

void DrawnItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemDevicePixelRatioHasChanged || change == ItemAntialiasingHasChanged)
        redraw();
    else if (change == ItemVisibleHasChanged && value.boolValue && m_stale)
        update();
    QQuickItem::itemChange(change, value);
}
