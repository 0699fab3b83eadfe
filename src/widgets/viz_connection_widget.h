#pragma once

#include "painted_circle.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <vector>

/// The three radar rings of the connect button at `phase` (0..1, wrapping) on a canvas of
/// `size`: ring i sits at t = frac(phase + i/3), radius 0.2·S + 0.48·S·t, alpha 0.6·(1 − t),
/// stroke 1.5, centred; S is the shorter side. Rings beyond the canvas are kept whole.
std::vector<PaintedCircle> radarRings(QSizeF size, double phase);

/// Paints radarRings() for its phase; repaints only when the phase changes.
/// The button itself (VizConnectionWidget.qml) lays this out under its pictures.
class RadarPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(int repaintRequests READ repaintRequests NOTIFY phaseChanged)

public:
    explicit RadarPainter(QQuickItem *parent = nullptr);

    double phase() const { return m_phase; }
    void setPhase(double phase);
    /// How many repaints a phase change asked for (the repaint test's outcome).
    int repaintRequests() const { return m_repaintRequests; }

    void paint(QPainter *painter) override;

signals:
    void phaseChanged();

private:
    double m_phase = 0.0;
    int m_repaintRequests = 0;
    QImage m_canvas; ///< reused between paints so a frame allocates nothing
};
