#pragma once

#include "widgets/drawn_item.h"
#include "widgets/painted_circle.h"

#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <random>
#include <vector>

/// The map's generator: std::mt19937 seeded with 123 (the C++ standard fixes its output bit for
/// bit), its raw 32-bit output scaled to [0, 1) by hand, so that the pattern is the same with
/// every library.
class MapRandom {
public:
    static constexpr std::uint32_t kSeed = 123;
    double next() { return static_cast<double>(m_engine()) / 4294967296.0; }

private:
    std::mt19937 m_engine{kSeed};
};

/// The map strip at `progress` (0 disconnected look .. 1 connected look) on a canvas of
/// `size`: dots of radius 1.2 on a 20 × 60 grid where the generator draws above 0.55, then
/// the marker's three circles at (0.52 W, 0.35 H).
std::vector<PaintedCircle> worldMapCircles(QSizeF size, double progress);

/// Paints worldMapCircles() for its progress; repaints only when the progress changes.
class WorldMapPainter : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    /// The strip's corners are clipped to this radius.
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)

public:
    explicit WorldMapPainter(QQuickItem *parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double progress);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);

    void paint(QPainter *painter) override;

signals:
    void progressChanged();
    void cornerRadiusChanged();

private:
    double m_progress = 0.0;
    double m_cornerRadius = 0.0;
};
