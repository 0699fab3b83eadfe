#include "widgets/asset_picture.h"

#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace {
/// The assets are PNG pictures: read as such, with no image plugin loaded to guess their format.
void readAsPng(QImageReader &reader)
{
    reader.setFormat("png");
    reader.setAutoDetectImageFormat(false);
}
} // namespace

AssetPicture::AssetPicture(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void AssetPicture::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    QImageReader header(source);
    readAsPng(header);
    m_sourceSize = header.size(); // the header only
    if (!m_sourceSize.isValid())
        qWarning("AssetPicture: cannot load %s", qPrintable(source));
    setImplicitSize(m_sourceSize.width(), m_sourceSize.height());
    m_sourceDirty = true;
    update();
    emit sourceChanged();
}

QImage AssetPicture::picture(QSize pixels) const
{
    if (!m_sourceSize.isValid())
        return {};
    QImageReader reader(m_source);
    readAsPng(reader);
    if (!pixels.isEmpty())
        reader.setScaledSize(pixels);
    return reader.read();
}

void AssetPicture::paint(QPainter *painter) const
{
    const QRectF target(0, 0, width(), height());
    const QImage image = picture(painter->deviceTransform().mapRect(target).size().toSize());
    if (image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(target, image);
}

void AssetPicture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *AssetPicture::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    const QRectF target(0, 0, width(), height());
    const QSize pixels = (target.size() * window()->effectiveDevicePixelRatio()).toSize();
    if (pixels.isEmpty() || !m_sourceSize.isValid()) {
        delete node;
        m_shownPixels = {};
        return nullptr;
    }
    if (node == nullptr || m_sourceDirty || pixels != m_shownPixels) {
        const QImage image = picture(pixels);
        if (image.isNull()) {
            delete node;
            m_shownPixels = {};
            return nullptr;
        }
        if (node == nullptr) {
            node = window()->createImageNode();
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
        }
        // The texture takes the pixels; the decoded image goes at the end of this scope.
        node->setTexture(window()->createTextureFromImage(image));
        m_shownPixels = pixels;
        m_sourceDirty = false;
    }
    node->setRect(target);
    return node;
}
