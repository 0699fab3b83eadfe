/*
 * Takes a subtree of Qt Quick items out of the accessibility tree while it is inert and puts it
 * back afterwards. The constructor installs a factory through which Qt obtains the scope's node,
 * and componentComplete() gives the scope a role so that it counts as a node itself. The node
 * stores no child list: child queries read the inert flag and walk the items anew. setInert()
 * therefore changes the flag before it sends its events, so a client that asks back gets the new
 * answer.
 */
#include "home/inert_scope.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QtQml/qqml.h>

namespace {

/// The scope's node: a pane whose children are those of the content, or none while inert.
class InertScopeAccessible : public QAccessibleObject {
public:
    explicit InertScopeAccessible(InertScope *scope) : QAccessibleObject(scope) {}

    InertScope *scope() const { return static_cast<InertScope *>(object()); }

    // childCount(), child() and indexOfChild() all go through this list, so they agree with each
    // other; an inert scope gives 0, null and -1.
    QList<QQuickItem *> children() const
    {
        return scope()->isInert() ? QList<QQuickItem *>() : scope()->accessibleChildren();
    }

    QAccessibleInterface *parent() const override
    {
        QQuickWindow *window = scope()->window();
        for (QQuickItem *up = scope()->parentItem(); up; up = up->parentItem()) {
            // The content item stands for the window, so the walk stops there and the window's own
            // node becomes the parent.
            if (window && up == window->contentItem())
                break;
            if (InertScope::isAccessibleItem(up))
                return QAccessible::queryAccessibleInterface(up);
        }
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }

    int childCount() const override { return static_cast<int>(children().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QQuickItem *> items = children();
        if (index < 0 || index >= items.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(items.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? static_cast<int>(children().indexOf(qobject_cast<QQuickItem *>(child->object()))) : -1;
    }

    QAccessible::Role role() const override { return QAccessible::Pane; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const InertScope *item = scope();
        if (item->isInert() || !item->isVisible() || qFuzzyIsNull(item->opacity()) || !item->window() ||
            !item->window()->isVisible())
            state.invisible = true;
        return state;
    }

    QString text(QAccessible::Text) const override { return {}; }

    QRect rect() const override
    {
        const InertScope *item = scope();
        if (!item->window())
            return {};
        const QPointF topLeft = item->mapToScene(QPointF(0, 0));
        return {item->window()->mapToGlobal(topLeft.toPoint()), QSize(int(item->width()), int(item->height()))};
    }
};

QAccessibleInterface *inertScopeFactory(const QString &className, QObject *object)
{
    // Qt asks with the class name of the object and then of its base classes, so a type derived in
    // QML still matches once InertScope's own name comes up.
    if (className == QLatin1String(InertScope::staticMetaObject.className()))
        if (auto *scope = qobject_cast<InertScope *>(object))
            return new InertScopeAccessible(scope);
    return nullptr;
}

// Descends only through items that are not nodes. If a plain item holds node A and A holds node B,
// only A is added, since B belongs to A's own children.
void collect(const QQuickItem *item, QList<QQuickItem *> &out)
{
    for (QQuickItem *child : item->childItems()) {
        if (InertScope::isAccessibleItem(child))
            out.append(child);
        else
            collect(child, out);
    }
}

} // namespace

InertScope::InertScope(QQuickItem *parent) : QQuickItem(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(inertScopeFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void InertScope::componentComplete()
{
    QQuickItem::componentComplete();
    // Giving the scope Accessible properties makes it a node of the tree: the items above
    // then list the scope, not its content, and ask the scope for what lies inside.
    QQmlProperty role(this, QStringLiteral("Accessible.role"), qmlContext(this));
    // A role already set in QML is kept.
    if (role.isValid() && role.read().toInt() == QAccessible::NoRole)
        role.write(QAccessible::Pane);
}

void InertScope::setInert(bool inert)
{
    if (inert == m_inert)
        return;
    m_inert = inert;
    setEnabled(!inert);
    // Tell a connected assistive tool that the content went away or came back.
    QAccessibleEvent shown(this, inert ? QAccessible::ObjectHide : QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
    emit inertChanged();
}

QList<QQuickItem *> InertScope::accessibleChildren() const
{
    QList<QQuickItem *> out;
    collect(this, out);
    return out;
}

bool InertScope::isAccessibleItem(const QQuickItem *item)
{
    // The Accessible attached object is a child of its item; the item is a node unless ignored.
    for (const QObject *child : item->children()) {
        // Matched by name because the attached type is private to Qt Quick. An item on which no
        // Accessible property was ever used has no such child and falls through to false.
        if (child->inherits("QQuickAccessibleAttached"))
            return !child->property("ignored").toBool();
    }
    return false;
}
