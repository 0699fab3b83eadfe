#include "asset_picture.h"

#include <QPainter>

AssetPicture::AssetPicture(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void AssetPicture::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    m_image = QImage(source);
    if (m_image.isNull())
        qWarning("AssetPicture: cannot load %s", qPrintable(source));
    setImplicitSize(m_image.width(), m_image.height());
    update();
    emit sourceChanged();
}

void AssetPicture::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(QRectF(0, 0, width(), height()), m_image);
}
