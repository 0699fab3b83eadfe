#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// A picture from the application's assets, painted scaled to the item's size. Its texture
/// belongs to its own scene-graph node and goes with the window; no process-wide cache keeps it.
class AssetPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    /// A resource path, e.g. ":/qt/qml/Zavru/assets/images/connected.png".
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY sourceChanged)

public:
    explicit AssetPicture(QQuickItem *parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString &source);
    QSize sourceSize() const { return m_image.size(); }

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();

private:
    QString m_source;
    QImage m_image;
};
