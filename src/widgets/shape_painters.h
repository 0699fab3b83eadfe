#pragma once

#include "core/assign.h"
#include "widgets/drawn_item.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

/// A painted item that repaints when its size or one of its inputs changes.
class RepaintedItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit RepaintedItem(QQuickItem *parent = nullptr);

signals:
    void changed();

protected:
    template <typename T> void set(T &field, const T &value)
    {
        if (assign(*this, field, value, &RepaintedItem::changed))
            update();
    }
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
};

/// A rounded box filled with a linear gradient from its top-left corner (startColor) to its
/// bottom-right corner (endColor), or to its top-right corner when `horizontal` is set.
/// GradientBox.qml lays it under the box's content. Drawn once into the image its node shows.
class GradientPainter : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY changed)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY changed)
    Q_PROPERTY(bool horizontal READ horizontal WRITE setHorizontal NOTIFY changed)

public:
    explicit GradientPainter(QQuickItem *parent = nullptr);

    double radius() const { return m_radius; }
    void setRadius(double radius);
    QColor startColor() const { return m_start; }
    void setStartColor(const QColor &colour);
    QColor endColor() const { return m_end; }
    void setEndColor(const QColor &colour);
    bool horizontal() const { return m_horizontal; }
    void setHorizontal(bool horizontal);

    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    template <typename T> void set(T &field, const T &value)
    {
        if (assign(*this, field, value, &GradientPainter::changed))
            redraw();
    }

    double m_radius = 0.0;
    QColor m_start;
    QColor m_end;
    bool m_horizontal = false;
};

/// An open ring: a round-capped arc of `sweep` degrees, clockwise from twelve o'clock, of
/// `lineWidth` in `color`, inside the item's square. Spinner.qml turns it.
class ArcPainter : public RepaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(double sweep READ sweep WRITE setSweep NOTIFY changed)

public:
    explicit ArcPainter(QQuickItem *parent = nullptr);

    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);
    QColor color() const { return m_color; }
    void setColor(const QColor &colour);
    double sweep() const { return m_sweep; }
    void setSweep(double degrees);

    void paint(QPainter *painter) override;

private:
    double m_lineWidth = 1.5;
    QColor m_color;
    double m_sweep = 270.0;
};
