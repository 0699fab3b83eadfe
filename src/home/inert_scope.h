#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

/// A part of the screen that assistive technology can be kept out of, the way the content
/// behind a modal sheet is: while `inert` is true the scope's node in the accessibility tree
/// reports no children and is not showing, so nothing inside it can be read or reached; when
/// it turns false again its content is back as before. Rendering and pointer input are left
/// alone. The scope is one node of the tree (a pane) that holds its content's nodes.
class InertScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool inert READ isInert WRITE setInert NOTIFY inertChanged)

public:
    explicit InertScope(QQuickItem *parent = nullptr);

    bool isInert() const { return m_inert; }
    void setInert(bool inert);

    /// The items that are the scope's children in the accessibility tree while it is not
    /// inert: the nearest accessible items below it.
    QList<QQuickItem *> accessibleChildren() const;
    /// Whether `item` is a node of the accessibility tree (it carries Accessible properties
    /// and is not ignored).
    static bool isAccessibleItem(const QQuickItem *item);

signals:
    void inertChanged();

protected:
    void componentComplete() override;

private:
    bool m_inert = false;
};
