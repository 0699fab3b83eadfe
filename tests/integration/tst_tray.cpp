// The tray's menu and icon on a state record: the look and tooltip per connection state, each
// menu item's effect, the start at log-on entry (in a configuration folder of the test's own),
// links planted at the entry or its folder, the entry launched through GIO for program paths
// with awkward characters, and a platform without a tray (the offscreen one), where no icon is
// shown and nothing is lost.
#include "account/account_session.h"
#include "app/system_tray.h"
#include "app/tray_menu.h"
#include "core/assign.h"
#include "core/pending_cleanups.h"
#include "home/home_screen_state.h"
#include "loopback_deployment.h"
#include "platform/autostart.h"
#include "tunnel/tunnel_controller.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

namespace {
const QString kBalanceText = QStringLiteral("Баланс закончился. Пополните счёт для доступа к VPN.");
} // namespace

class TestTray : public QObject {
    Q_OBJECT
public slots:
    void openUrl(const QUrl &url) { m_opened << url; } // QDesktopServices' handler of file URLs

private slots:
    void initTestCase();
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void lookAndToolTip_data();
    void lookAndToolTip();
    void menuItems();
    void startAtLogon();
    void startAtLogonThatCannotBeWritten();
    void startAtLogonOverLinks_data();
    void startAtLogonOverLinks();
    void startAtLogonLaunchedByGio_data();
    void startAtLogonLaunchedByGio();
    void withoutTrayNothingIsLost();

private:
    std::unique_ptr<HomeScreenState> makeState() const;

    QTemporaryDir m_dir;
    QList<QUrl> m_opened;
};

void TestTray::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("PATH", QByteArray()); // no powershell.exe: the stop sequence has nothing to run
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
}

std::unique_ptr<HomeScreenState> TestTray::makeState() const
{
    return std::make_unique<HomeScreenState>(loopbackServiceDeployment(80), Timings{});
}

void TestTray::lookAndToolTip_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<TrayMenu::Look>("look");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("connectText");

    const QString unprotected = QStringLiteral("Zavru VPN — Не защищено");
    const QString blockedTip = QStringLiteral("Zavru VPN — Переподключение, интернет заблокирован");
    QTest::newRow("disconnected") << false << false << false << 0LL << TrayMenu::Look::Disconnected << unprotected
                                  << QStringLiteral("Подключить");
    QTest::newRow("connecting") << false << true << false << 0LL << TrayMenu::Look::Connecting << unprotected
                                << QStringLiteral("Подключить");
    QTest::newRow("connected") << true << false << false << 0LL << TrayMenu::Look::Connected
                               << QStringLiteral("Zavru VPN — Защищено (00:00:00)") << QStringLiteral("Отключить");
    QTest::newRow("connected for a while")
        << true << false << false << 360061LL << TrayMenu::Look::Connected
        << QStringLiteral("Zavru VPN — Защищено (100:01:01)") << QStringLiteral("Отключить");
    // Leak protection blocks while the tunnel is not up: amber, and the tooltip says so.
    QTest::newRow("connecting, blocked") << false << true << true << 0LL << TrayMenu::Look::Connecting << blockedTip
                                         << QStringLiteral("Подключить");
    QTest::newRow("reconnecting, blocked")
        << false << false << true << 0LL << TrayMenu::Look::Connecting << blockedTip << QStringLiteral("Подключить");
    QTest::newRow("connected, blocked") << true << false << true << 0LL << TrayMenu::Look::Connected
                                        << QStringLiteral("Zavru VPN — Защищено (00:00:00)")
                                        << QStringLiteral("Отключить");
}

void TestTray::lookAndToolTip()
{
    QFETCH(bool, connected);
    QFETCH(bool, connecting);
    QFETCH(bool, blocked);
    QFETCH(qint64, seconds);
    QFETCH(TrayMenu::Look, look);
    QFETCH(QString, toolTip);
    QFETCH(QString, connectText);
    auto state = makeState();
    TrayMenu menu(state.get(), m_dir.path());
    QSignalSpy changed(&menu, &TrayMenu::changed);
    state->tunnel()->setPhaseForTest(connecting  ? TunnelController::Phase::Connecting
                                     : connected ? TunnelController::Phase::Connected
                                                 : TunnelController::Phase::Disconnected);
    state->tunnel()->setBlockedForTest(blocked);
    state->clock()->setSessionSecondsForTest(seconds);
    QCOMPARE(menu.look(), look);
    QCOMPARE(menu.toolTip(), toolTip);
    QCOMPARE(menu.connectText(), connectText);
    QCOMPARE(changed.size(), int(connected) + int(connecting) + int(blocked) + int(seconds != 0));

    // Every tick of the session clock reaches the tooltip.
    if (connected) {
        const qsizetype before = changed.size();
        state->clock()->setSessionSecondsForTest(seconds + 1);
        QVERIFY(menu.toolTip() != toolTip);
        QCOMPARE(changed.size(), before + 1);
    }
}

void TestTray::menuItems()
{
    auto state = makeState();
    TrayMenu menu(state.get(), m_dir.filePath(QStringLiteral("data/logs")));
    QSignalSpy opened(&menu, &TrayMenu::openRequested);
    QSignalSpy quits(&menu, &TrayMenu::quitRequested);

    menu.open();
    QCOMPARE(opened.size(), 1);

    // An inactive account: the balance text, shown in the window that comes to the front.
    menu.toggleConnect();
    QCOMPARE(state->tunnel()->errorText(), kBalanceText);
    QVERIFY(!state->tunnel()->_connecting() && !state->tunnel()->_connected());
    QCOMPARE(opened.size(), 2);

    // Connected: the item disconnects, as the user's own disconnect (no reconnect follows).
    state->tunnel()->setErrorTextForTest(std::nullopt);
    state->account()->setStateForTest([](auto &a) { a.isActive = true; });
    state->tunnel()->setPhaseForTest(TunnelController::Phase::Connected);
    QCOMPARE(menu.connectText(), QStringLiteral("Отключить"));
    menu.toggleConnect();
    QTRY_VERIFY(!state->tunnel()->_connected());
    QVERIFY(state->tunnel()->userStopped() && !state->tunnel()->reconnectPending() && !state->tunnel()->errorText());
    QCOMPARE(opened.size(), 2);

    // The log folder is made if need be and handed to the system's file manager.
    m_opened.clear();
    menu.openLogFolder();
    QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("data/logs")))});
    QVERIFY(QDir(m_dir.filePath(QStringLiteral("data/logs"))).exists());

    // "Блокировать интернет без VPN": on by default; off, it lifts the block at once and is kept
    // for the next start; a menu made then reads it back.
    QVERIFY(menu.leakProtection());
    state->tunnel()->setBlockedForTest(true);
    menu.setLeakProtection(false);
    QVERIFY(!state->tunnel()->leakProtectionSwitch());
    QVERIFY(!state->tunnel()->blocked());
    QCOMPARE(menu.toolTip(), QStringLiteral("Zavru VPN — Не защищено"));
    {
        auto next = makeState();
        TrayMenu nextMenu(next.get(), m_dir.path());
        QVERIFY(!nextMenu.leakProtection());
        nextMenu.setLeakProtection(true);
    }
    QVERIFY(TrayMenu(makeState().get(), m_dir.path()).leakProtection());

    menu.quit();
    QCOMPARE(quits.size(), 1);
    QVERIFY(PendingCleanups::instance().waitForAll(std::chrono::seconds(10)));
}

void TestTray::startAtLogon()
{
    const QString config = m_dir.filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString entry = config + QStringLiteral("/autostart/zavru-vpn.desktop");
    auto state = makeState();
    TrayMenu menu(state.get(), m_dir.path());
    QSignalSpy changed(&menu, &TrayMenu::changed);
    QVERIFY(!menu.startsAtLogon());

    menu.setStartAtLogon(true);
    QVERIFY(menu.startsAtLogon());
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArrayList lines = file.readAll().split('\n');
    QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
    QVERIFY(lines.contains("Type=Application"));
    // With the argument that has the client start hidden in the tray.
    QVERIFY(lines.contains("Exec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\" --autostart"));
    QCOMPARE(TrayMenu(state.get(), m_dir.path()).startsAtLogon(), true); // read from the system afresh

    menu.setStartAtLogon(false);
    QVERIFY(!menu.startsAtLogon());
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(changed.size(), 2);
}

void TestTray::startAtLogonThatCannotBeWritten()
{
    const QString config = m_dir.filePath(QStringLiteral("blocked"));
    QVERIFY(QDir().mkpath(config));
    QFile blocker(config + QStringLiteral("/autostart")); // a file where the folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    auto state = makeState();
    TrayMenu menu(state.get(), m_dir.path());
    QSignalSpy changed(&menu, &TrayMenu::changed);
    menu.setStartAtLogon(true);
    QVERIFY(!menu.startsAtLogon()); // the check mark shows what the system holds
    QCOMPARE(changed.size(), 1);
}

void TestTray::startAtLogonOverLinks_data()
{
    // Beside the configuration folder: "victim" (a file that must stay as it is) and
    // "elsewhere" (a folder that must stay empty).
    QTest::addColumn<QString>("link");   // where the link is planted, in the configuration folder
    QTest::addColumn<QString>("target"); // what it names
    QTest::newRow("a link to a file") << "autostart/zavru-vpn.desktop"
                                      << "victim";
    QTest::newRow("a dangling link") << "autostart/zavru-vpn.desktop"
                                     << "missing";
    QTest::newRow("a folder link") << "autostart"
                                   << "elsewhere";
}

void TestTray::startAtLogonOverLinks()
{
    namespace fs = std::filesystem;
    QFETCH(QString, link);
    QFETCH(QString, target);
    QTemporaryDir dir;
    const fs::path root = QFile::encodeName(dir.path()).toStdString();
    fs::create_directories(root / "config/autostart");
    fs::create_directories(root / "elsewhere");
    QFile victim(dir.filePath(QStringLiteral("victim")));
    QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("precious\n") > 0);
    victim.close();
    const fs::path at = root / "config" / link.toStdString();
    if (link == u"autostart")
        fs::remove(at);
    fs::create_symlink(root / target.toStdString(), at);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));

    QVERIFY(!platform::startsAtLogon()); // a link is not the client's entry
    QString error;
    QVERIFY2(platform::setStartAtLogon(true, &error), qPrintable(error));
    QVERIFY(platform::startsAtLogon());
    // Nothing outside the configuration folder was touched; the entry is a real file.
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("precious\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing"))));
    QVERIFY(QDir(dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
    const QFileInfo entry(dir.filePath(QStringLiteral("config/autostart/zavru-vpn.desktop")));
    QVERIFY(entry.isFile() && !entry.isSymLink() &&
            !entry.dir().entryList(QDir::Files).contains(u"zavru-vpn.desktop.new"));
    QVERIFY(QFileInfo(entry.path()).isDir() && !QFileInfo(entry.path()).isSymLink());
    QVERIFY(platform::setStartAtLogon(false, &error));
    QVERIFY(!QFileInfo::exists(entry.filePath()));
}

void TestTray::startAtLogonLaunchedByGio_data()
{
    QTest::addColumn<QString>("awkward"); // in the folder's name and the program's
    QTest::newRow("space") << " ";
    QTest::newRow("double quote") << "\"";
    QTest::newRow("single quote") << "'";
    QTest::newRow("dollar") << "$HOME";
    QTest::newRow("backtick") << "`id`";
    QTest::newRow("backslash") << "\\";
    QTest::newRow("percent and a field code") << "50%f%%u";
    QTest::newRow("line break") << "a\nb";
    QTest::newRow("Unicode") << "Завру ✓";
}

void TestTray::startAtLogonLaunchedByGio()
{
    // The entry as a desktop starts it: through GIO, which also checks that the program exists.
    QFETCH(QString, awkward);
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"), {QStringLiteral("/usr/bin")});
    if (gio.isEmpty())
        QSKIP("gio (libglib2.0-bin) is not installed");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("in") + awkward + QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/zavru") + awkward + QStringLiteral("vpn");
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > \"$ZAVRU_RAN\"\n"); // the path it ran as, its arguments
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    QString error;
    QVERIFY2(platform::setStartAtLogon(true, &error, program), qPrintable(error));

    const QString ran = dir.filePath(QStringLiteral("ran"));
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("ZAVRU_RAN"), ran);
    launcher.setProcessEnvironment(env);
    launcher.start(gio, {QStringLiteral("launch"), dir.filePath(QStringLiteral("config/autostart/zavru-vpn.desktop"))});
    QVERIFY(launcher.waitForFinished(10000));
    QVERIFY2(launcher.exitCode() == 0, launcher.readAllStandardError().constData());
    QFile record(ran);
    QTRY_VERIFY(record.exists() && record.size() > 0);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(record.readAll()), program + QStringLiteral("|--autostart"));
}

void TestTray::withoutTrayNothingIsLost()
{
    auto state = makeState();
    TrayMenu menu(state.get(), m_dir.path());
    const SystemTray tray(&menu);
    QVERIFY(!tray.isShown());
    menu.toggleConnect();
    QCOMPARE(state->tunnel()->errorText(), kBalanceText);

    // The icons tell the three looks apart by their fill.
    QSet<QRgb> fills;
    for (const auto look : {TrayMenu::Look::Disconnected, TrayMenu::Look::Connecting, TrayMenu::Look::Connected}) {
        const QImage image = SystemTray::iconFor(look).pixmap(32).toImage();
        QCOMPARE(image.size(), QSize(32, 32));
        fills << image.pixel(3, 16);
    }
    QCOMPARE(fills.size(), 3);
}

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
