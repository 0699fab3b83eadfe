#pragma once

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QPainter;
class QSGImageNode;

/// `node` (made by `window` when null) showing the top-left `pixels` of `image` over `rect`, in
/// the item's coordinates, one to one on the screen's pixels. The node owns the new texture,
/// which shares the image's pixels; the texture it showed before goes now.
QSGImageNode *showOneToOne(QQuickWindow &window, QSGImageNode *node, const QImage &image, QSize pixels, QRectF rect);

/// An item whose picture paint() draws once into an image that its scene-graph node then shows
/// as it is, for pictures that change seldom. A painted item (QQuickPaintedItem) would hold its
/// pixels twice in the software renderer: its node keeps a pixmap for the texture and the first
/// paint detaches a second one to draw into. Here the image handed to the node's texture is the
/// only copy. It is drawn as the painted item draws it (a transparent premultiplied image of the
/// rounded size times the screen's scale, antialiased) and shown one to one on the screen's
/// pixels, so that it looks the same pixel for pixel where it is neither scaled nor turned. (An
/// image node resamples a scaled or turned image otherwise than a painted node: the spinner's
/// turning arc stays a painted item.)
///
/// An item that nobody can see (itself or an ancestor not visible) draws nothing until it is
/// shown: a hidden picture holds no pixels. Once drawn, a picture stays while the item is hidden.
class DrawnItem : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit DrawnItem(QQuickItem *parent = nullptr);

    /// Draws the picture in the item's coordinates, on a transparent image whose painter is
    /// already scaled to the screen.
    virtual void paint(QPainter *painter) = 0;
    /// The picture at `scale` (a screen's pixel ratio), as the node shows it.
    QImage picture(double scale);

protected:
    /// The picture is drawn again at the next frame.
    void redraw();
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    bool m_stale = true;
};
