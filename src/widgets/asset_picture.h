#pragma once

#include "widgets/drawn_item.h"

#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// A picture from the application's assets, painted scaled to the item's size. Its texture
/// belongs to its own scene-graph node and goes with the window; no process-wide cache keeps it.
/// The decoded picture is not kept either: the texture holds what was painted, and a repaint
/// (a new size or screen scale) reads the picture again at the size it needs. A hidden picture
/// is read only once it is shown.
class AssetPicture : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    /// A resource path, e.g. ":/qt/qml/Zavru/assets/images/connected.png".
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY sourceChanged)
    /// Another asset drawn first, under the source, over the same rectangle; empty for none.
    /// Two pictures that lie on one another, shown as one picture, are blended over what lies
    /// under them once per frame instead of twice.
    Q_PROPERTY(QString underlay READ underlay WRITE setUnderlay NOTIFY underlayChanged)

public:
    explicit AssetPicture(QQuickItem *parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString &source);
    QSize sourceSize() const { return m_sourceSize; }
    QString underlay() const { return m_underlay; }
    void setUnderlay(const QString &underlay);

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void underlayChanged();

private:
    QString m_source;
    QString m_underlay;
    QSize m_sourceSize;
};
