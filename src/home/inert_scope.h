#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

/// A part of the screen that is out of use, the way the content behind a modal sheet is: while
/// `inert` is true the scope's node in the accessibility tree reports no children and is not
/// showing, so assistive technology can neither read nor reach anything inside it, and the
/// scope is disabled (its items' accessible actions check `enabled`, so an action asked of an
/// item found earlier does nothing either). When it turns false again its content is back as
/// before. Rendering is left alone. The scope is one node of the tree (a pane) that holds its
/// content's nodes.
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
