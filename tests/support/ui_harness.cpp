/*
 * Runs the client's main QML view in a window that needs no display and drives it with synthetic
 * input. The environment must be set before the application object exists, and the style before
 * any QML loads; the constructor then builds engine, component and window in that order and lets
 * the first frames pass. Lookups walk the window's object and item trees, and clicks turn an item
 * into a scene point and send mouse events to the window itself. The window is owned here, while
 * the state record belongs to the test and must outlive the harness.
 */
#include "ui_harness.h"

#include "home/main_view.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <functional>

// A statically linked QML module needs this reference, or the linker may drop its plugin and the
// import fails at run time.
Q_IMPORT_QML_PLUGIN(ZavruPlugin)

void prepareUiEnvironment()
{
    // Each variable is filled in only when unset or empty, so a developer can still choose another
    // platform or renderer from the shell.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"))
        qputenv("FONTCONFIG_FILE", ZAVRU_TEST_SUPPORT_DIR "/fonts.conf");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
}

void prepareUiProcess()
{
    // Both the main macro and each harness constructor come through here; the style has to be
    // chosen once, before the first Controls import is loaded.
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

UiHarness::UiHarness(HomeScreenState *state, QSize size) : m_engine(std::make_unique<QQmlEngine>())
{
    prepareUiProcess();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(m_engine.get());
    component.setData(kMainViewDocument, QUrl());
    // Qt 6.4 crashes creating a component that failed to compile: say why instead.
    if (!component.isReady())
        qFatal("Cannot load Zavru.Main: %s", qPrintable(component.errorString()));
    // The state goes in as an initial property, so bindings already see it when they are first
    // evaluated. The created object belongs to the caller.
    QObject *object = component.createWithInitialProperties({{QStringLiteral("client"), QVariant::fromValue(state)}});
    // The cast gives null both when creation failed and when the root is not a window; either way
    // the process stops here.
    m_window = qobject_cast<QQuickWindow *>(object);
    if (!m_window)
        qFatal("Cannot load Zavru.Main: %s", qPrintable(component.errorString()));
    m_root = m_window->contentItem();
    m_window->resize(size);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window))
        qWarning("UiHarness: the window was not exposed");
    settle();
}

UiHarness::~UiHarness()
{
    // The window goes before the engine, because its bindings and contexts live in the engine.
    if (m_window) {
        m_window->close();
        delete m_window;
    }
    m_engine.reset();
}

namespace {
// Walks depth first through visual children and then QObject children, since an item's visual
// parent and its owner can differ. `seen` keeps an item reachable both ways from being listed
// twice. A hidden match is skipped, yet its children are still visited.
void collect(QObject *object, const QString &name, bool visibleOnly, QList<QQuickItem *> &out, QSet<QObject *> &seen)
{
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        if (object->objectName() == name && (!visibleOnly || UiHarness::isShown(item)))
            out.append(item);
        for (QQuickItem *child : item->childItems())
            collect(child, name, visibleOnly, out, seen);
    }
    for (QObject *child : object->children())
        collect(child, name, visibleOnly, out, seen);
}
} // namespace

QList<QQuickItem *> UiHarness::findAll(const QString &objectName, bool visibleOnly) const
{
    QList<QQuickItem *> out;
    QSet<QObject *> seen;
    collect(m_window->contentItem(), objectName, visibleOnly, out, seen);
    // Popups live on the window's overlay, which hangs off the content item's parent.
    if (QQuickItem *overlayRoot = m_window->contentItem()->parentItem())
        collect(overlayRoot, objectName, visibleOnly, out, seen);
    // The walks share `seen`, so this last one adds just the objects that hang off the window
    // alone. Matches in the content come first, which is what find() returns.
    collect(m_window, objectName, visibleOnly, out, seen);
    return out;
}

QQuickItem *UiHarness::find(const QString &objectName, bool visibleOnly) const
{
    const auto all = findAll(objectName, visibleOnly);
    return all.isEmpty() ? nullptr : all.constFirst();
}

QQuickItem *UiHarness::get(const QString &objectName) const
{
    QQuickItem *item = find(objectName);
    if (!item) {
        // Fail the test, and hand back an empty stand-in so that the caller does not crash.
        QTest::qFail(qPrintable(QStringLiteral("no visible item named ") + objectName), __FILE__, __LINE__);
        static QQuickItem missing;
        return &missing;
    }
    return item;
}

QQuickItem *UiHarness::findByAccessibleName(const QString &name) const
{
    QList<QQuickItem *> stack{m_window->contentItem()->parentItem() ? m_window->contentItem()->parentItem()
                                                                    : m_window->contentItem()};
    // Taking from the front and appending at the back makes this breadth first: the match nearest
    // the root wins.
    while (!stack.isEmpty()) {
        QQuickItem *item = stack.takeFirst();
        for (QObject *child : item->children()) {
            // The Accessible attached object carries the name.
            if (QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("Accessible")) &&
                child->property("name").toString() == name && isShown(item))
                return item;
        }
        stack.append(item->childItems());
    }
    return nullptr;
}

QList<UiHarness::AccessibleNode> UiHarness::accessibleTree() const
{
    // What a platform bridge does when an assistive tool connects: the controls expose themselves.
    QAccessible::setActive(true);
    QList<AccessibleNode> nodes;
    const std::function<void(QAccessibleInterface *, int, bool)> walk = [&](QAccessibleInterface *iface, int depth,
                                                                            bool showing) {
        // The depth limit ends the walk even if interfaces were to form a cycle.
        if (!iface || !iface->isValid() || depth > 64)
            return;
        // `showing` is passed down, so one invisible ancestor turns it false for the whole branch,
        // though its nodes stay in the list.
        showing = showing && !iface->state().invisible;
        nodes.append({iface->role(), iface->text(QAccessible::Name), depth, showing, iface});
        for (int i = 0; i < iface->childCount(); ++i)
            walk(iface->child(i), depth + 1, showing);
    };
    walk(QAccessible::queryAccessibleInterface(m_window), 0, true);
    return nodes;
}

void UiHarness::click(QQuickItem *item, QPointF offset) const
{
    if (!item)
        return;
    // A negative x selects the centre, whatever y is: a 100 by 40 item gets (50, 20).
    const QPointF local = offset.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : offset;
    clickAt(item->mapToScene(local));
}

void UiHarness::clickAt(QPointF scenePoint) const
{
    // The event goes to the window, not to an item, so whatever lies on top at that point receives
    // it, as with a real click.
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, scenePoint.toPoint());
    QCoreApplication::processEvents();
}

QString UiHarness::text(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

QColor UiHarness::color(QQuickItem *item)
{
    return item ? item->property("color").value<QColor>() : QColor();
}

bool UiHarness::waitForSheet(const char *state, bool wanted, int timeoutMs) const
{
    return QTest::qWaitFor(
        [this, state, wanted] {
            // The popup is looked up again on each poll, as it may come or go meanwhile. A missing
            // popup counts as false: that satisfies waitForNoSheet() and keeps waitForSheetOpen()
            // waiting.
            const QObject *popup = m_window->findChild<QObject *>(QStringLiteral("sheet"));
            return (popup && popup->property(state).toBool()) == wanted;
        },
        timeoutMs);
}

bool UiHarness::isShown(QQuickItem *item)
{
    // Opacity is not inherited in an item's own value, hence the climb: an opaque label in a
    // parent of opacity 0 is not shown.
    for (QQuickItem *it = item; it; it = it->parentItem()) {
        if (!it->isVisible() || it->opacity() <= 0.0)
            return false;
    }
    return true;
}

QRectF UiHarness::sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QImage UiHarness::grab() const
{
    return m_window->grabWindow();
}

QString UiHarness::screenshot(const QString &dir, const QString &name) const
{
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    grab().save(path);
    return path;
}

void UiHarness::settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The body runs at least once, even for 0 ms, and the last pass may overrun the time asked
    // for.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    } while (timer.elapsed() < ms);
}

void UiHarness::resize(QSize size) const
{
    m_window->resize(size);
    settle();
}

void showLoadedAccount(HomeScreenState &state, Tab tab, std::optional<QString> userId)
{
    AccountSession *account = state.account();
    account->setStateForTest([&](auto &a) {
        // Without an id the account keeps the one it has, but still counts as loaded.
        if (userId)
            a.userId = std::move(userId);
        a.accountLoaded = true;
    });
    state.frame()->_tabIndex = static_cast<qint64>(tab);
}
