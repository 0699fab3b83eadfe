#!/usr/bin/env python3
"""The built client on a screen shorter than its designed 860 pixels (a 1366 × 768 laptop less
its task bar), driven through the accessibility tree: the window opens within the screen, the
navigation stays on it, every tab opens, and the connect button and "Отключить" bring the
tunnel up and down through the emulator and the fake core.

Run inside scripts/headless-session.sh with ZAVRU_SCREEN=1366x728x24. Usage:
  test_small_screen.py BUILD_DIR API_PORT
"""
import json
import os
import sys
import tempfile
import time
import traceback

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_driver import Client  # noqa: E402
from world import App, Emulator  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
API_PORT = int(sys.argv[2])
BIN = os.path.join(BUILD, "tests", "bin")
SCREEN_W, SCREEN_H = 1366, 728


def extents(acc):
    return acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def assert_on_screen(acc, what):
    x, y, w, h = extents(acc)
    assert w > 0 and h > 0 and x >= 0 and y >= 0 and x + w <= SCREEN_W and y + h <= SCREEN_H, \
        f"{what} at {(x, y, w, h)}, off the {SCREEN_W} × {SCREEN_H} screen"


def main():
    ps_dir = tempfile.mkdtemp(prefix="zavru-ps-")
    core_dir = tempfile.mkdtemp(prefix="zavru-core-")
    with open(os.path.join(ps_dir, "route.out"), "w") as f:
        f.write("192.168.1.1\r\n17\r\n")
    with open(os.path.join(ps_dir, "counters.out"), "w") as f:
        f.write("1000\r\n500\r\n")

    def core_starts():
        path = os.path.join(core_dir, "starts.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    emulator = Emulator(os.path.join(BUILD, "tools", "emulator", "zavru-emulator"), API_PORT)
    app = App(os.path.join(BUILD, "zavru-vpn"), core=os.path.join(BIN, "xray", "xray"),
              extra_env={"PATH": os.path.join(BIN, "fakebin") + ":" + os.environ["PATH"],
                         "ZAVRU_FAKE_PS_DIR": ps_dir, "ZAVRU_FAKE_XRAY_DIR": core_dir})
    ui = None
    ok = False
    try:
        ui = Client(process=app.proc)
        ui.wait_for(name="ПОДКЛЮЧИТЬ", role="push button", timeout=30)

        window = ui.wait_for(name="Zavru VPN", role="frame")
        x, y, w, h = extents(window)
        assert (w, h) == (430, SCREEN_H), f"the window is {w} × {h}"
        assert_on_screen(window, "the window")
        print("PASS   the window opens cut to the screen", flush=True)

        tabs = {"Серверы": dict(name="Измерить пинг", role="push button"),
                "Статистика": dict(contains="Время сессии"),
                "Аккаунт": dict(name="Пополнить", role="push button"),
                "Главная": dict(name="ПОДКЛЮЧИТЬ", role="push button")}
        for tab, shown in tabs.items():
            node = ui.wait_for(name=tab, role="page tab")
            assert_on_screen(node, f"the navigation's {tab!r}")
            ui.press_node(node)
            ui.wait_for(**shown)
        print("PASS   every tab opens from a navigation on the screen", flush=True)

        connect = ui.wait_for(name="ПОДКЛЮЧИТЬ", role="push button")
        assert_on_screen(connect, "ПОДКЛЮЧИТЬ")
        ui.press_node(connect)
        disconnect = ui.wait_for(name="Отключить", role="push button", timeout=15)
        ui.wait_for(name="Защищено")
        assert_on_screen(disconnect, "Отключить")
        assert len(core_starts()) == 1, core_starts()
        ui.press_node(disconnect)
        ui.wait_for(name="ПОДКЛЮЧИТЬ", role="push button", timeout=15)
        pid = core_starts()[-1]["pid"]
        deadline = time.monotonic() + 5
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            time.sleep(0.1)
        assert not os.path.exists(f"/proc/{pid}"), "the core still runs"
        print("PASS   connect and disconnect from the short window", flush=True)
        ok = True
    except Exception as e:
        print(f"FAIL!  {e}", flush=True)
        traceback.print_exc()
        app.report_failure(ui)
    finally:
        code = app.stop()
        emulator.stop()
    if code != 0:
        print(f"FAIL!  the client exited with {code}", flush=True)
    return 0 if ok and code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
