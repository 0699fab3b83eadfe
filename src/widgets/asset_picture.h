#pragma once

#include <QQuickItem>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QPainter;

/// A picture from the application's assets, shown scaled to the item's size. Its texture
/// belongs to its own scene-graph node (a plain image node: the texture is the only copy of the
/// pixels) and goes with the window; no process-wide cache keeps it. The decoded picture is not
/// kept either: a new size or screen scale reads the picture again at the size it needs.
class AssetPicture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    /// A resource path, e.g. ":/qt/qml/Zavru/assets/images/connected.png".
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY sourceChanged)

public:
    explicit AssetPicture(QQuickItem *parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString &source);
    QSize sourceSize() const { return m_sourceSize; }

    /// The picture decoded straight at `pixels` (the item's size times the screen's scale), so
    /// that nothing resamples it afterwards; null when the source cannot be read.
    QImage picture(QSize pixels) const;
    /// Draws picture() over the item's rectangle at the pixels it covers on the painter's
    /// device: what the node shows.
    void paint(QPainter *painter) const;

signals:
    void sourceChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QString m_source;
    QSize m_sourceSize;
    QSize m_shownPixels;     ///< the pixel size of the node's texture
    bool m_sourceDirty = true; ///< the source changed since the node's texture was made
};
