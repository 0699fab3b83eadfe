#pragma once

#include "widgets/painted_circle.h"

#include <QImage>
#include <QMetaProperty>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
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

/// Paints radarRings() for its phase; repaints only when the phase changes (phaseChanged).
/// The rings are measured on `canvasSize` (the item's own size while that is empty) centred
/// in the item. With a canvas set, the item's implicit size is radarReachSide() of it, so
/// that the rings that grow past the canvas are not cut at its edge.
/// The button itself (VizConnectionWidget.qml) lays this out under its pictures.
///
/// With a `phaseSource` set, the phase follows that object's `value` property (a number with a
/// notify signal, such as the button's ring controller) from C++: a QML binding to the phase
/// would be evaluated and written through the engine on every frame the rings turn.
class RadarPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(QObject *phaseSource READ phaseSource WRITE setPhaseSource NOTIFY phaseSourceChanged)
    Q_PROPERTY(QSizeF canvasSize READ canvasSize WRITE setCanvasSize NOTIFY canvasSizeChanged)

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
    /// The rings as this item paints them, in its own coordinates.
    std::vector<PaintedCircle> rings() const;

    void paint(QPainter *painter) override;

signals:
    void phaseChanged();
    void phaseSourceChanged();
    void canvasSizeChanged();

private slots:
    void followPhaseSource();

private:
    double m_phase = 0.0;
    QPointer<QObject> m_phaseSource;
    QMetaProperty m_sourceValue;
    QMetaObject::Connection m_sourceLink;
    QSizeF m_canvasSize;
    QImage m_canvas; ///< reused between paints so a frame allocates nothing
};
