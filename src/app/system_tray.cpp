/*
 * Shows the client's tray icon and its menu through Qt's platform plugin classes and keeps both in
 * step with a TrayMenu, which holds the state and carries out the actions. The constructor obtains
 * the icon, pushes the first look and tooltip, builds the menu and only then listens for changes.
 * From there TrayMenu::changed leads to sync(), which compares each value with its m_shown copy
 * and passes on the differences, while clicks travel the other way into TrayMenu. Where the
 * platform offers no tray, m_icon stays null and nothing is connected.
 */
#include "app/system_tray.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformmenu.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformsystemtrayicon.h>
#include <qpa/qplatformtheme.h>

namespace {
// Every measure is a fraction of the size, so the shape is the same at each one: at 16 pixels the
// corner radius is 4.48, the stroke 1.92 wide, and the Z runs from x = 4.48 to 11.52.
QImage badge(int size, QColor fill)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without this the corners outside the rounded square
    // would show them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.28, s * 0.28);
    // The letter Z as three strokes, so that no font is needed.
    QPainterPath z;
    z.moveTo(s * 0.28, s * 0.27);
    z.lineTo(s * 0.72, s * 0.27);
    z.lineTo(s * 0.28, s * 0.73);
    z.lineTo(s * 0.72, s * 0.73);
    painter.setPen(QPen(Qt::white, s * 0.12, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(z);
    return image;
}
} // namespace

QIcon SystemTray::iconFor(TrayMenu::Look look)
{
    QColor fill;
    switch (look) {
    case TrayMenu::Look::Disconnected:
        fill = QColor(0xFF7A9488); // muted text
        break;
    case TrayMenu::Look::Connecting:
        fill = QColor(0xFFFBBF24); // amber
        break;
    case TrayMenu::Look::Connected:
        fill = QColor(0xFF22C55E); // accent green
        break;
    }
    QIcon icon;
    // Each size is drawn afresh rather than scaled from one picture, which keeps the thin strokes
    // sharp at 16 pixels.
    for (const int size : {16, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(badge(size, fill)));
    return icon;
}

SystemTray::SystemTray(TrayMenu *menu, QObject *parent) : QObject(parent), m_menu(menu)
{
    QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    if (theme == nullptr)
        return;
    m_icon.reset(theme->createPlatformSystemTrayIcon());
    // An icon object can exist while the desktop has no tray to put it in; dropping it here lets a
    // null m_icon stand for both cases.
    if (m_icon && !m_icon->isSystemTrayAvailable())
        m_icon.reset();
    if (!m_icon)
        return;
    m_icon->init();
    m_shownLook = m_menu->look();
    m_shownToolTip = m_menu->toolTip();
    m_icon->updateIcon(iconFor(m_shownLook));
    m_icon->updateToolTip(m_shownToolTip);
    buildMenu();

    connect(m_icon.get(), &QPlatformSystemTrayIcon::activated, this,
            [this](QPlatformSystemTrayIcon::ActivationReason reason) {
                if (reason == QPlatformSystemTrayIcon::Trigger || reason == QPlatformSystemTrayIcon::DoubleClick)
                    m_menu->open();
            });
    connect(m_icon.get(), &QPlatformSystemTrayIcon::contextMenuRequested, this, [this](QPoint at) {
        // Needed only for the theme's menu, which the icon did not create; a menu of the icon's
        // own is left to the platform to open.
        if (m_popupOwnMenu && m_platformMenu)
            m_platformMenu->showPopup(nullptr, QRect(at, QSize(1, 1)), nullptr);
    });
    connect(m_menu, &TrayMenu::changed, this, &SystemTray::sync);
}

// The icon goes first because updateMenu() gave it a plain pointer to the menu. The items are then
// taken out, so the menu holds no pointer to a destroyed item, whichever is destroyed first.
SystemTray::~SystemTray()
{
    if (!m_icon)
        return;
    m_icon->cleanup();
    m_icon.reset();
    if (m_platformMenu) {
        for (auto &item : m_items)
            m_platformMenu->removeMenuItem(item.get());
    }
}

void SystemTray::showMessage(const QString &title, const QString &text)
{
    if (m_icon && m_icon->supportsMessages())
        m_icon->showMessage(title, text, QIcon(), QPlatformSystemTrayIcon::Information, 10000);
}

void SystemTray::buildMenu()
{
    m_platformMenu.reset(m_icon->createMenu());
    if (!m_platformMenu) {
        m_platformMenu.reset(QGuiApplicationPrivate::platformTheme()->createPlatformMenu());
        m_popupOwnMenu = true;
    }
    if (!m_platformMenu)
        return; // a click on the icon still opens the window
    for (int i = 0; i < ItemCount; ++i) {
        QPlatformMenuItem *item = m_platformMenu->createMenuItem();
        if (item == nullptr) {
            // All items or no menu: a non-null m_platformMenu therefore means that every entry of
            // m_items can be used, which sync() relies on.
            m_platformMenu.reset();
            return;
        }
        m_items[i].reset(item);
        item->setTag(static_cast<quintptr>(i + 1));
        item->setIsSeparator(i == Separator1 || i == Separator2);
        item->setCheckable(i == StartAtLogon || i == LeakProtection);
        item->setEnabled(true);
        item->setVisible(true);
    }
    m_items[Open]->setText(QStringLiteral("Открыть"));
    m_items[LogFolder]->setText(QStringLiteral("Открыть папку логов"));
    m_items[StartAtLogon]->setText(m_menu->startAtLogonText());
    m_items[LeakProtection]->setText(TrayMenu::leakProtectionText());
    m_shownLeakProtection = m_menu->leakProtection();
    m_items[LeakProtection]->setChecked(m_shownLeakProtection);
    m_items[Quit]->setText(QStringLiteral("Выход"));
    m_shownConnectText = m_menu->connectText();
    m_shownStartsAtLogon = m_menu->startsAtLogon();
    m_items[Connect]->setText(m_shownConnectText);
    m_items[StartAtLogon]->setChecked(m_shownStartsAtLogon);
    // A null "before" item appends, so the menu's order is that of the item indices.
    for (auto &item : m_items)
        m_platformMenu->insertMenuItem(item.get(), nullptr);

    connect(m_items[Open].get(), &QPlatformMenuItem::activated, m_menu, &TrayMenu::open);
    connect(m_items[Connect].get(), &QPlatformMenuItem::activated, m_menu, &TrayMenu::toggleConnect);
    // The new value is the opposite of TrayMenu's, not of the tick the platform draws.
    connect(m_items[LeakProtection].get(), &QPlatformMenuItem::activated, m_menu,
            [this] { m_menu->setLeakProtection(!m_menu->leakProtection()); });
    connect(m_items[LogFolder].get(), &QPlatformMenuItem::activated, m_menu, &TrayMenu::openLogFolder);
    connect(m_items[StartAtLogon].get(), &QPlatformMenuItem::activated, m_menu,
            [this] { m_menu->setStartAtLogon(!m_menu->startsAtLogon()); });
    connect(m_items[Quit].get(), &QPlatformMenuItem::activated, m_menu, &TrayMenu::quit);
    m_icon->updateMenu(m_platformMenu.get());
}

// Runs only once the icon exists, hence no check of m_icon.
void SystemTray::sync()
{
    if (const TrayMenu::Look look = m_menu->look(); look != m_shownLook) {
        m_shownLook = look;
        m_icon->updateIcon(iconFor(look));
    }
    if (const QString tip = m_menu->toolTip(); tip != m_shownToolTip) {
        m_shownToolTip = tip;
        m_icon->updateToolTip(tip);
    }
    if (!m_platformMenu)
        return;
    if (const QString text = m_menu->connectText(); text != m_shownConnectText) {
        m_shownConnectText = text;
        m_items[Connect]->setText(text);
        // Setting the text changes the item alone; the menu takes it over with this call.
        m_platformMenu->syncMenuItem(m_items[Connect].get());
    }
    if (const bool on = m_menu->leakProtection(); on != m_shownLeakProtection) {
        m_shownLeakProtection = on;
        m_items[LeakProtection]->setChecked(on);
        m_platformMenu->syncMenuItem(m_items[LeakProtection].get());
    }
    if (const bool on = m_menu->startsAtLogon(); on != m_shownStartsAtLogon) {
        m_shownStartsAtLogon = on;
        m_items[StartAtLogon]->setChecked(on);
        m_platformMenu->syncMenuItem(m_items[StartAtLogon].get());
    }
}
