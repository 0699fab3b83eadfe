#!/usr/bin/env python3
"""The tray icon of the built zavru-vpn, end to end, on a virtual screen whose D-Bus session has
a StatusNotifier watcher (played by this script): the icon registers, its tooltip and menu read
as the user sees them, "Подключить" connects through the emulator with the fake core, the
tooltip then shows the session time, and "Выход" quits cleanly, leaving the session's log file.
The whole-client test runs without a watcher: there the client shows no icon and loses nothing.

Run inside scripts/headless-session.sh. Usage: test_tray.py BUILD_DIR API_PORT
"""
import os
import sys
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world import App, Emulator  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
API_PORT = int(sys.argv[2])

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
</interface></node>"""


class Watcher:
    """org.kde.StatusNotifierWatcher with a host registered: what a desktop's panel provides."""

    def __init__(self):
        self.items = []  # (bus name, object path)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._call, self._property, None)
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                                   None, 0, -1, None)
        assert reply.unpack()[0] == 1, "the watcher's name is taken"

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

    def click(self, label):
        item = next(i for i in self.menu() if i[1] == label)
        self.bus.call_sync(self.items[0][0], self.item_property("Menu"), "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (item[0], "clicked", GLib.Variant("i", 0), 0)), None, 0, 5000,
                           None)


def tooltip(watcher):
    return watcher.item_property("ToolTip")[2]


def main():
    watcher = Watcher()
    emulator = Emulator(os.path.join(BUILD, "tools", "emulator", "zavru-emulator"), API_PORT)
    app = App(os.path.join(BUILD, "zavru-vpn"), core=os.path.join(BUILD, "tests", "bin", "xray", "xray"))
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

    def quit_from_menu():
        watcher.click("Выход")
        watcher.wait_for(lambda: app.proc.poll() is not None, 30)
        assert app.proc.returncode == 0, app.proc.returncode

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
        check("the menu quits cleanly", quit_from_menu)
        check("the session's log file", log_file_written)
    finally:
        app.stop()
        emulator.stop()
    if failed:
        print(app.log_text())
    print(f"tray: {5 - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
