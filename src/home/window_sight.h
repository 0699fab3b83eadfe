#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QAbstractNativeEventFilter;

/// Whether anybody can see a window: it is exposed (mapped and not wholly covered, as the
/// windowing system reports it), neither minimized nor hidden, and the system's display is in
/// use (on Windows a locked session or a display turned off counts as unseen). What runs only
/// for the eye (the rings, the spinner, the fades) stands still while a window is unseen.
/// One per window, made at the first question and gone with the window.
class WindowSight : public QObject {
    Q_OBJECT
public:
    /// The window's own sight, made on the first call.
    static WindowSight *of(QWindow *window);

    bool isSeen() const { return m_seen; }

    /// Whether the display can be seen at all: false while the session is locked or the
    /// display is off. The platform layer reports it; it holds for every window.
    static bool displayInUse();
    static void setDisplayInUse(bool inUse);

signals:
    void seenChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowSight(QWindow *window);
    ~WindowSight() override;
    void update();
    void watchDisplay();

    QWindow *m_window;
    bool m_seen = false;
    std::unique_ptr<QAbstractNativeEventFilter> m_displayWatch;
};

/// `Seen.seen` in QML: whether the window of the item (or the window itself) is seen.
/// False while the item is in no window.
class SeenAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool seen READ isSeen NOTIFY seenChanged)
public:
    explicit SeenAttached(QObject *owner);
    bool isSeen() const;

signals:
    void seenChanged();

private:
    void attach(QWindow *window);

    QPointer<WindowSight> m_sight;
    QMetaObject::Connection m_connection;
};

class Seen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Seen is an attached property")
    QML_ATTACHED(SeenAttached)
public:
    static SeenAttached *qmlAttachedProperties(QObject *object) { return new SeenAttached(object); }
};
