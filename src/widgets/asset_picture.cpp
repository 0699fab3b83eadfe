#include "widgets/asset_picture.h"

#include <QImageReader>
#include <QPainter>

namespace {
/// The assets are PNG pictures: read as such, with no image plugin loaded to guess their format.
void readAsPng(QImageReader &reader)
{
    reader.setFormat("png");
    reader.setAutoDetectImageFormat(false);
}

/// Draws the asset at `path` over `target`, decoded straight at the pixels it covers on the
/// device (the item's size times the screen's scale), so the painter copies it without
/// resampling.
void drawAsset(QPainter &painter, const QString &path, const QRectF &target)
{
    const QSize pixels = painter.deviceTransform().mapRect(target).size().toSize();
    QImageReader reader(path);
    readAsPng(reader);
    if (!pixels.isEmpty())
        reader.setScaledSize(pixels);
    const QImage image = reader.read();
    if (image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image);
}
} // namespace

AssetPicture::AssetPicture(QQuickItem *parent) : DrawnItem(parent) {}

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
    redraw();
    emit sourceChanged();
}

void AssetPicture::setUnderlay(const QString &underlay)
{
    if (underlay == m_underlay)
        return;
    m_underlay = underlay;
    redraw();
    emit underlayChanged();
}

void AssetPicture::paint(QPainter *painter)
{
    if (!m_sourceSize.isValid())
        return;
    const QRectF target(0, 0, width(), height());
    if (!m_underlay.isEmpty())
        drawAsset(*painter, m_underlay, target);
    drawAsset(*painter, m_source, target);
}
