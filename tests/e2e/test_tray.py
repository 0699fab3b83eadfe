#!/usr/bin/env python3
"""The tray icon of the built zavru-vpn, end to end, on a virtual screen whose D-Bus session has
a StatusNotifier watcher and a notification server (played by this script): the icon registers,
its tooltip and menu read as the user sees them, "Подключить" connects through the emulator with
the fake core, the tooltip then shows the session time; the window manager's close request
hides the window to the tray, every time, with the tunnel kept and one message the first time;
"Открыть" and a click on the icon bring it back; "Выход" quits cleanly, ends the core and leaves
the session's log file. Then, with the watcher gone, a close quits the client.

Run inside scripts/headless-session.sh. Usage: test_tray.py BUILD_DIR API_PORT
"""
import os
import sys
import tempfile
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world import App, Emulator  # noqa: E402
import x11  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
API_PORT = int(sys.argv[2])

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
</interface></node>"""


NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>"""


def own_name(bus, name):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), None, 0, -1, None)
    assert reply.unpack()[0] == 1, f"the name {name} is taken"


class Notifications:
    """org.freedesktop.Notifications: what a desktop shows a tray icon's messages with."""

    def __init__(self, bus):
        self.shown = []  # (summary, body)
        node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
        bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], self._call, None, None)
        own_name(bus, "org.freedesktop.Notifications")

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            args = params.unpack()
            self.shown.append((args[3], args[4]))
            invocation.return_value(GLib.Variant("(u)", (len(self.shown),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "test", "1", "1.2")))
        else:
            invocation.return_value(None)


class Watcher:
    """org.kde.StatusNotifierWatcher with a host registered: what a desktop's panel provides."""

    def __init__(self):
        self.items = []  # (bus name, object path)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.registration = self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._call,
                                                     self._property, None)
        own_name(self.bus, "org.kde.StatusNotifierWatcher")

    def leave(self):
        """The desktop's panel goes away: no watcher on the bus any more."""
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                           GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)), None, 0, -1, None)
        self.bus.unregister_object(self.registration)
        self.items = []

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            item = params.unpack()[0]
            self.items.append((sender, item if item.startswith("/") else "/StatusNotifierItem"))
        invocation.return_value(None)

    def _property(self, conn, sender, path, iface, name):
        return {"IsStatusNotifierHostRegistered": GLib.Variant("b", True), "ProtocolVersion": GLib.Variant("i", 0),
                "RegisteredStatusNotifierItems": GLib.Variant("as", [i[0] for i in self.items])}[name]

    def pump(self, seconds):
        """Serves D-Bus calls for `seconds`."""
        deadline = time.monotonic() + seconds
        context = GLib.MainContext.default()
        while time.monotonic() < deadline:
            context.iteration(False)
            time.sleep(0.01)

    def wait_for(self, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = what()
            if value:
                return value
            self.pump(0.1)
        raise AssertionError("timed out")

    def item_property(self, name):
        service, path = self.items[0]
        reply = self.bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None, 0, 5000, None)
        return reply.unpack()[0]

    def menu(self):
        """The menu's items as (id, label or None for a separator, toggle state or None)."""
        service = self.items[0][0]
        reply = self.bus.call_sync(service, self.item_property("Menu"), "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None)
        children = reply.unpack()[1][2]
        return [(c[0], c[1].get("label"), c[1].get("toggle-state")) for c in children]

    def activate(self):
        """A click on the icon."""
        service, path = self.items[0]
        self.bus.call_sync(service, path, "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (0, 0)),
                           None, 0, 5000, None)

    def click(self, label):
        item = next(i for i in self.menu() if i[1] == label)
        self.bus.call_sync(self.items[0][0], self.item_property("Menu"), "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (item[0], "clicked", GLib.Variant("i", 0), 0)), None, 0, 5000,
                           None)


def tooltip(watcher):
    return watcher.item_property("ToolTip")[2]


def cores_running(folder):
    """Processes whose program is the fake core beside the client in `folder`."""
    core = os.path.realpath(os.path.join(folder, "xray", "xray"))
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(os.readlink(f"/proc/{pid}/exe")) == core:
                found.append(int(pid))
        except OSError:
            pass
    return found


def main():
    watcher = Watcher()
    notifications = Notifications(watcher.bus)
    emulator = Emulator(os.path.join(BUILD, "tools", "emulator", "zavru-emulator"), API_PORT)
    # A runtime folder of its own: a client that another test on this machine runs meanwhile
    # would otherwise be the one running client of this user, and this one would leave at once.
    private = {"XDG_RUNTIME_DIR": tempfile.mkdtemp(prefix="zavru-runtime-")}
    app = App(os.path.join(BUILD, "zavru-vpn"), core=os.path.join(BUILD, "tests", "bin", "xray", "xray"),
              extra_env=private)
    failed = []

    def check(name, fn):
        try:
            fn()
            print(f"PASS   {name}", flush=True)
        except Exception as e:  # noqa: BLE001 - one failed check fails the run
            failed.append(name)
            print(f"FAIL!  {name}: {e!r}", flush=True)

    def icon_registers():
        watcher.wait_for(lambda: watcher.items)
        assert tooltip(watcher) == "Zavru VPN — Не защищено", tooltip(watcher)

    def menu_reads():
        labels = [i[1] for i in watcher.menu()]
        assert labels == ["Открыть", "Подключить", "Блокировать интернет без VPN", None, "Открыть папку логов",
                          "Запускать при входе в систему", None, "Выход"], labels
        # The switch is on by default.
        switch = next(i for i in watcher.menu() if i[1] == "Блокировать интернет без VPN")
        assert switch[2] == 1, switch

    def connect_from_menu():
        # Until the account has loaded, the item meets the connect rules' refusal: try again.
        def connected():
            watcher.click("Подключить")
            try:
                return watcher.wait_for(lambda: tooltip(watcher).startswith("Zavru VPN — Защищено ("), 3)
            except AssertionError:
                return False
        watcher.wait_for(connected, 30)
        first = tooltip(watcher)
        watcher.wait_for(lambda: tooltip(watcher) != first, 5)  # the session clock's ticks
        assert "Отключить" in [i[1] for i in watcher.menu()]

    window = []

    def mapped():
        return x11.is_mapped(window[0])

    def close_hides_to_the_tray():
        window.append(watcher.wait_for(lambda: x11.window_of(app.proc.pid)))
        assert mapped()
        assert cores_running(app.folder), "no core before the close"
        x11.ask_to_close(window[0])
        watcher.wait_for(lambda: not mapped(), 10)
        watcher.wait_for(lambda: notifications.shown, 10)
        watcher.pump(1.0)
        assert app.proc.poll() is None, "the client quit"
        assert cores_running(app.folder), "the core is gone"
        # (While its message is fresh, the icon's tooltip carries the message.)
        assert "Отключить" in [i[1] for i in watcher.menu()]
        assert notifications.shown == [("Zavru VPN", "Zavru VPN продолжает работать в области уведомлений")], \
            notifications.shown

    def back_from_the_tray_and_closed_again():
        watcher.click("Открыть")
        watcher.wait_for(mapped, 10)
        x11.ask_to_close(window[0])  # every time, and the message only once a run
        watcher.wait_for(lambda: not mapped(), 10)
        watcher.activate()
        watcher.wait_for(mapped, 10)
        x11.ask_to_close(window[0])
        watcher.wait_for(lambda: not mapped(), 10)
        watcher.pump(1.0)
        assert app.proc.poll() is None, "the client quit"
        assert len(notifications.shown) == 1, notifications.shown
        assert cores_running(app.folder), "the core is gone"

    def quit_from_menu():
        watcher.click("Выход")
        watcher.wait_for(lambda: app.proc.poll() is not None, 30)
        assert app.proc.returncode == 0, app.proc.returncode
        watcher.wait_for(lambda: not cores_running(app.folder), 10)

    def log_file_written():
        path = os.path.join(app.home, ".local", "share", "Zavru", "Zavru VPN", "logs", "zavru-vpn.log")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # The client's own records are kept; the core's lines that are neither warnings nor
        # errors ("core up") go to the debug output only, never into the file.
        assert "[route] " in text and "core up" not in text, text
        assert all(line[:4].isdigit() and line[10] == "T" for line in text.splitlines() if line[:1].isdigit()), text

    try:
        check("the icon registers with its tooltip", icon_registers)
        check("the menu reads as the user sees it", menu_reads)
        check("the menu connects; the tooltip shows the session time", connect_from_menu)
        check("a close hides the window to the tray, the tunnel kept, with one message", close_hides_to_the_tray)
        check("the menu and the icon bring it back; a close hides it again", back_from_the_tray_and_closed_again)
        check("the menu quits cleanly, with no core left", quit_from_menu)
        check("the session's log file", log_file_written)
    finally:
        app.stop()
    if failed:
        print(app.log_text())

    # No tray: the same close quits.
    watcher.leave()
    lone = App(os.path.join(BUILD, "zavru-vpn"), extra_env=private)

    def close_quits_without_a_tray():
        lone_window = watcher.wait_for(lambda: x11.window_of(lone.proc.pid))
        watcher.wait_for(lambda: x11.is_mapped(lone_window))
        watcher.pump(1.0)  # past the first frame, when the icon would have come
        x11.ask_to_close(lone_window)
        watcher.wait_for(lambda: lone.proc.poll() is not None, 15)
        assert lone.proc.returncode == 0, lone.proc.returncode

    try:
        check("without a tray a close quits", close_quits_without_a_tray)
    finally:
        lone.stop()
        emulator.stop()
    if "without a tray a close quits" in failed:
        print(lone.log_text())
    print(f"tray: {8 - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
