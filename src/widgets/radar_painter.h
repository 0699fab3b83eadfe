#pragma once

#include "widgets/painted_circle.h"

#include <QColor>
#include <QImage>
#include <QMetaProperty>
#include <QPointer>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

/// The three radar rings of the connect button at `phase` (0..1, wrapping) on a canvas of
/// `size`: ring i sits at t = frac(phase + i/3), radius 0.2·S + 0.48·S·t, alpha 0.6·(1 − t),
/// stroke 1.5, centred; S is the shorter side. Rings beyond the canvas are kept whole.
std::vector<PaintedCircle> radarRings(QSizeF size, double phase);

/// The side of the square, centred on the canvas, that holds the largest ring of radarRings()
/// whole with its antialiased edge: the largest ring reaches 0.68·S from the centre, beyond
/// the canvas itself. The margin around the canvas is a whole number of units on each side,
/// so the square and the canvas share their centre on the pixel grid.
double radarReachSide(QSizeF canvas);

/// The side of the square, centred like radarReachSide()'s, that holds the rings of `phase`
/// whole with their antialiased edges: at most radarReachSide(), and smaller while the largest
/// ring is. It moves in steps of 8 units: seven sizes while a ring grows outermost, not one a frame.
double radarFitSide(QSizeF canvas, double phase);

/// The connect button's glow on a clear premultiplied image of `pixels`, centred on it: a disc
/// `diameter` units across at `scale` pixels to the unit, radar green at alpha 128 in its centre
/// and fading linearly to nothing at 75 % of its radius, as ConnectGlow.qml's gradient has it.
/// Each pixel comes from its centre's distance to the image's centre alone, so the picture is
/// symmetric to the bit about both middle lines (and on a square, its diagonal).
QImage radarGlow(QSize pixels, double diameter, double scale);

/// The size of the glow whose middle is a frame's glow of `pixels` to the bit: as large as a
/// layer on `canvas` gets at `scale` (radarReachSide()), and no smaller than the frame, with
/// sides of the frame's parity. A fitted layer takes seven sizes a cycle; with sides of the same
/// parity, the frame's centre falls on the same point of the pixel grid as the larger glow's,
/// every pixel's offset from it is the same, and the glow need not be made again for each size.
QSize radarGlowSourceSize(QSizeF canvas, QSize pixels, double scale);

/// The middle `pixels` of `image`, sharing its pixels (read only, and kept as long as the part
/// is); null if `image` is smaller.
/// Where the two sizes differ by an odd number, the extra column or row is on the right or below.
QImage middleOf(const QImage &image, QSize pixels);

/// Shows radarRings() for its phase; draws them again only when the phase changes (phaseChanged).
/// The rings are measured on `canvasSize` (the item's own size while that is empty) centred
/// in the item. With a canvas set, the item's implicit size is radarReachSide() of it, so
/// that the rings that grow past the canvas are not cut at its edge.
/// The button itself (VizConnectionWidget.qml) lays this out under its pictures.
///
/// With `fitRings` set, the implicit size is radarFitSide() of the canvas at the current phase
/// instead: each frame the rings repaint their layer's whole square, and everything under and
/// over it there is drawn again, so the square is no larger than the rings need.
///
/// With a `phaseSource` set, the phase follows that object's `value` property (a number with a
/// notify signal, such as the button's ring controller) from C++: a QML binding to the phase
/// would be evaluated and written through the engine on every frame the rings turn.
///
/// With a `glowDiameter` above 0, the rings are drawn over radarGlow() of that diameter: the
/// button hands its glow to the rings while both show at full strength, so that each frame the
/// renderer blends one layer where it blended two.
///
/// With an opaque `backdrop` colour, the rows of the layer from `backdropTop` (in the item's
/// coordinates) down are drawn over that colour and shown as an opaque part of their own: where
/// the layer lies over a plain background alone, the renderer then paints nothing under it and
/// copies the rings' pixels instead of blending them. The rows above stay clear where nothing is
/// drawn, over whatever lies there.
///
/// The rings are drawn on every frame they turn, so the item draws them itself, straight into
/// a buffer of its own that its scene-graph node's textures share, rather than as a painted
/// item: the painted item's node would open a painter on its pixmap and clear all of it each
/// frame before the rings overwrite every pixel anyway. Frames are drawn while the scene graph
/// is synchronized, when nothing is being rendered, so one buffer serves; with the software
/// renderer, the textures stay while the parts keep their rows, and only show the new frame.
class RadarPainter : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(QObject *phaseSource READ phaseSource WRITE setPhaseSource NOTIFY phaseSourceChanged)
    Q_PROPERTY(QSizeF canvasSize READ canvasSize WRITE setCanvasSize NOTIFY canvasSizeChanged)
    Q_PROPERTY(bool fitRings READ fitRings WRITE setFitRings NOTIFY fitRingsChanged)
    Q_PROPERTY(double glowDiameter READ glowDiameter WRITE setGlowDiameter NOTIFY glowDiameterChanged)
    Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)
    Q_PROPERTY(double backdropTop READ backdropTop WRITE setBackdropTop NOTIFY backdropChanged)

public:
    explicit RadarPainter(QQuickItem *parent = nullptr);

    double phase() const { return m_phase; }
    void setPhase(double phase);
    QObject *phaseSource() const { return m_phaseSource; }
    /// Follows `source`'s `value` from now on (taking its current value at once); null, or an
    /// object without a readable, notifying `value`, follows nothing.
    void setPhaseSource(QObject *source);
    QSizeF canvasSize() const { return m_canvasSize; }
    void setCanvasSize(QSizeF canvas);
    bool fitRings() const { return m_fitRings; }
    void setFitRings(bool fit);
    double glowDiameter() const { return m_glowDiameter; }
    void setGlowDiameter(double diameter);
    QColor backdrop() const { return m_backdrop; }
    /// Only an opaque colour is a backdrop; any other colour means none.
    void setBackdrop(const QColor &colour);
    double backdropTop() const { return m_backdropTop; }
    void setBackdropTop(double y);
    /// The rings as this item shows them, in its own coordinates.
    std::vector<PaintedCircle> rings() const;
    /// Paints the rings with `painter`, in the item's coordinates, as the node shows them.
    void paint(QPainter *painter) const;

signals:
    void phaseChanged();
    void phaseSourceChanged();
    void canvasSizeChanged();
    void fitRingsChanged();
    void glowDiameterChanged();
    void backdropChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private slots:
    void followPhaseSource();

private:
    void updateImplicitSize();
    /// radarGlow() for a frame of `pixels`, to the bit: the middle of a glow kept for the
    /// largest layer, made again only when the scale, the diameter or the largest size
    /// changes; null without a glow. With a backdrop, m_glowOverBackdropView is then the same
    /// part of the glow composed over it.
    const QImage *glowFor(QSize pixels, double scale);
    /// The first row of a frame of `pixels` that lies over the backdrop alone; the frame's
    /// height without a backdrop.
    int opaqueFrom(QSize pixels) const;

    double m_phase = 0.0;
    bool m_fitRings = false;
    QPointer<QObject> m_phaseSource;
    QMetaProperty m_sourceValue;
    QMetaObject::Connection m_sourceLink;
    QSizeF m_canvasSize;
    /// The frames' pixels, reused, so that a frame allocates nothing; the textures that show
    /// them hold them too.
    std::shared_ptr<QRgb[]> m_buffer;
    QSize m_bufferSize;
    /// Where in the buffer each part's texture (the clear one, the opaque one) shows its rows.
    struct Shown {
        const uchar *first = nullptr;
        QSize size;
    };
    Shown m_shown[2];
    double m_glowDiameter = 0.0;
    struct Glow {
        QImage image;
        double scale = 0.0;
        QImage overBackdrop; ///< the image composed over the backdrop, made when first needed
        QRgb backdrop = 0;
    };
    Glow m_glows[4]; ///< one for each parity of a frame's width and height
    QImage m_glowView; ///< the part of one of them that the frame being drawn uses
    QImage m_glowOverBackdropView; ///< the same part over the backdrop, while there is one
    QColor m_backdrop;
    double m_backdropTop = 0.0;
};
