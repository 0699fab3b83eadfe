#pragma once

#include "account/account_session.h"
#include "core/assign.h"
#include "home/frame_services.h"
#include "home/home_screen_state.h"
#include "tunnel/tunnel_controller.h"

#include <QAccessible>
#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <memory>
#include <optional>

/// Prepares the process for loading the client's QML offscreen: style, fonts, plugin.
/// Call once in a test's initTestCase() (or via ZAVRU_UI_TEST_MAIN).
void prepareUiProcess();

/// Loads the real QML of the client offscreen, bound to a state record that the test owns,
/// and drives it as a user would: find items by objectName, click them, read texts and
/// colours, save screenshots.
class UiHarness {
public:
    /// Loads the client's window (the module's Main type) with `state` as its `state`
    /// property, at `size`.
    explicit UiHarness(HomeScreenState *state, QSize size = {430, 860});
    ~UiHarness();

    QQuickWindow *window() const { return m_window; }
    QQuickItem *root() const { return m_root; }
    QQmlEngine *engine() const { return m_engine.get(); }

    /// The first visible item (or, with `visibleOnly` false, any item) named `objectName`,
    /// searched through both the visual tree and the object tree, popups included.
    QQuickItem *find(const QString &objectName, bool visibleOnly = true) const;
    /// Like find(), but fails the current test when not found.
    QQuickItem *get(const QString &objectName) const;
    /// Every item named `objectName`.
    QList<QQuickItem *> findAll(const QString &objectName, bool visibleOnly = true) const;
    /// The first item whose accessible name is `name`.
    QQuickItem *findByAccessibleName(const QString &name) const;

    /// One node of the accessibility tree as an assistive tool reads it.
    struct AccessibleNode {
        QAccessible::Role role;
        QString name;
        int depth;
        bool showing; ///< neither the node nor an ancestor is invisible
        QAccessibleInterface *iface;
    };
    /// The window's accessibility tree, depth first, from the window's own interface down
    /// through QAccessibleInterface::child(), the way the platform bridge walks it.
    QList<AccessibleNode> accessibleTree() const;

    /// Clicks the centre of the item (or `offset` from its top-left corner).
    void click(QQuickItem *item, QPointF offset = {-1, -1}) const;
    void click(const QString &objectName) const { click(get(objectName)); }
    /// Clicks a point of the window.
    void clickAt(QPointF scenePoint) const;

    /// The item's "text" property.
    static QString text(QQuickItem *item);
    /// The item's "color" property.
    static QColor color(QQuickItem *item);
    /// True when the item and all its ancestors are visible with a non-zero opacity.
    static bool isShown(QQuickItem *item);
    /// The item's rectangle in window coordinates.
    static QRectF sceneRect(QQuickItem *item);

    /// Renders the window now.
    QImage grab() const;
    /// Saves a PNG under `dir`/`name`.png (the directory is created); returns the path.
    QString screenshot(const QString &dir, const QString &name) const;
    /// Lets the window settle: processes events and waits out running transitions for `ms`.
    static void settle(int ms = 50);
    /// Waits until the sheet that was asked for is fully open, its rising slide over; false
    /// after `timeoutMs`.
    bool waitForSheetOpen(int timeoutMs = 10000) const { return waitForSheet("opened", true, timeoutMs); }
    /// Waits until no sheet is on screen, its closing slide over; false after `timeoutMs`. A
    /// slide's length is no bound on a busy machine, where its frames come late.
    bool waitForNoSheet(int timeoutMs = 10000) const { return waitForSheet("visible", false, timeoutMs); }

    void resize(QSize size) const;

private:
    /// Waits until the sheet's popup has its boolean property `state` equal to `wanted`.
    bool waitForSheet(const char *state, bool wanted, int timeoutMs) const;

    std::unique_ptr<QQmlEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_root = nullptr;
};

/// The tabs, by their index in the navigation.
enum class Tab : qint64 { Home = 0, Servers = 1, Stats = 2, Account = 3 };

/// Puts `state` where a user finds it once the start is done: the account loaded (with
/// `userId`, when given) and `tab` selected. Call it before the harness loads the views.
void showLoadedAccount(HomeScreenState &state, Tab tab, std::optional<QString> userId = std::nullopt);

/// Main for QtTest UI executables: prepares the process before QGuiApplication starts.
#define ZAVRU_UI_TEST_MAIN(TestClass)                                                                                  \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        prepareUiEnvironment();                                                                                        \
        QGuiApplication app(argc, argv);                                                                               \
        prepareUiProcess();                                                                                            \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

/// Environment for offscreen rendering (before the application object exists).
void prepareUiEnvironment();
