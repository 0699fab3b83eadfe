#!/usr/bin/env python3
"""The whole client, end to end: the built zavru-vpn (not the library) on a virtual screen,
beside the service emulator, with the fake core and the fake powershell.exe, driven through the
accessibility tree as a user's assistive tool would.

Run inside scripts/headless-session.sh. Usage:
  test_whole_client.py BUILD_DIR API_PORT [SCREENSHOT_DIR]
"""
import json
import os
import signal
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_driver import Client, Timeout  # noqa: E402
from world import App, Emulator  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
API_PORT = int(sys.argv[2])
SHOTS = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="zavru-e2e-shots-")
os.makedirs(SHOTS, exist_ok=True)
BIN = os.path.join(BUILD, "tests", "bin")

results = []


def step(name):
    def wrap(fn):
        def run(*args):
            started = time.monotonic()
            try:
                fn(*args)
                results.append((name, True, ""))
                print(f"PASS   {name} ({time.monotonic() - started:.1f}s)", flush=True)
            except Exception as e:  # one failed step fails the run, with what was on screen
                results.append((name, False, str(e)))
                print(f"FAIL!  {name}: {e}", flush=True)
                traceback.print_exc()
                raise
        return run
    return wrap


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as f:
        return [line for line in f.read().splitlines() if line]


def main():
    ps_dir = tempfile.mkdtemp(prefix="zavru-ps-")
    core_dir = tempfile.mkdtemp(prefix="zavru-core-")
    with open(os.path.join(ps_dir, "route.out"), "w") as f:
        f.write("192.168.1.1\r\n17\r\n")
    with open(os.path.join(ps_dir, "counters.out"), "w") as f:
        f.write("1000\r\n500\r\n")

    emulator = Emulator(os.path.join(BUILD, "tools", "emulator", "zavru-emulator"), API_PORT,
                        args=["--link-outcome", "pending"])
    def start_app():
        return App(os.path.join(BUILD, "zavru-vpn"), core=os.path.join(BIN, "xray", "xray"),
                   extra_env={"PATH": os.path.join(BIN, "fakebin") + ":" + os.environ["PATH"],
                              "ZAVRU_FAKE_PS_DIR": ps_dir, "ZAVRU_FAKE_XRAY_DIR": core_dir})

    app = start_app()

    def ps_scripts():
        return [json.loads(line)[-1] for line in read_lines(os.path.join(ps_dir, "calls.log"))]

    def core_starts():
        return [json.loads(line) for line in read_lines(os.path.join(core_dir, "starts.log"))]

    ui = None
    try:
        ui = Client(process=app.proc)

        @step("start and registration: the loading view gives way to the home tab")
        def start():
            ui.wait_for(name="ПОДКЛЮЧИТЬ", role="push button", timeout=30)
            ui.wait_for(name="Не защищено")
            assert ui.find(name="Главная", role="page tab")
            accounts = emulator.state()["accounts"]
            registered = [a for a in accounts if a["user_id"].startswith("zavru_win_")]
            assert len(registered) == 1 and len(registered[0]["user_id"]) == 22, accounts
            app.screenshot(os.path.join(SHOTS, "e2e-1-home.png"))

        @step("connect: core started with its document, routes set up, clock ticking")
        def connect():
            ui.press(name="ПОДКЛЮЧИТЬ", role="push button")
            ui.wait_for(name="Защищено", timeout=15)
            ui.wait_for(name="Отключить", role="push button")
            starts = core_starts()
            assert len(starts) == 1 and starts[0]["args"][0] == "-c", starts
            # The core runs under the service, which the window started beside itself; the
            # window has no child of its own.
            with open(f"/proc/{starts[0]['pid']}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{parent}/comm") as f:
                assert f.read().strip() == "zavru-vpn-servi", parent
            assert parent != app.proc.pid
            assert '"name":"ZavruTun"' in starts[0]["document"]
            assert any("Find-NetRoute" in s and "ZavruTun" in s for s in ps_scripts()), ps_scripts()
            ui.wait_for(name="00:00:01", timeout=10)
            ui.wait_for(name="00:00:02", timeout=10)  # the clock ticks
            ui.wait_for(contains="Задержка", timeout=10)
            app.screenshot(os.path.join(SHOTS, "e2e-2-connected.png"))

        @step("servers tab: a latency measurement on demand")
        def servers():
            ui.press(name="Серверы", role="page tab")
            ui.press(name="Измерить пинг", role="push button")
            label = ui.wait_for(contains=" мс", role="label", timeout=15)
            digits = label.name.split()[0]
            assert digits.isdigit(), label.name
            app.screenshot(os.path.join(SHOTS, "e2e-3-servers.png"))
            ui.press(name="Главная", role="page tab")

        @step("disconnect: routes deleted, core gone, no notice")
        def disconnect():
            pid = core_starts()[-1]["pid"]
            ui.press(name="Отключить", role="push button")
            ui.wait_for(name="ПОДКЛЮЧИТЬ", role="push button", timeout=15)
            cleanup = [s for s in ps_scripts() if s.startswith("route delete")]
            assert cleanup == ["route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; "
                               "route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; route delete 127.0.0.1"], cleanup
            deadline = time.monotonic() + 5
            while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
                time.sleep(0.1)
            assert not os.path.exists(f"/proc/{pid}"), "the core still runs"
            assert ui.find(contains="Переподключение") is None

        @step("the core killed while connected: notice, then an automatic reconnect")
        def crash_and_reconnect():
            ui.press(name="ПОДКЛЮЧИТЬ", role="push button")
            ui.wait_for(name="Отключить", role="push button", timeout=15)
            pid = core_starts()[-1]["pid"]
            os.kill(pid, signal.SIGKILL)
            ui.wait_for(name="Соединение прервано. Переподключение...", timeout=10)
            app.screenshot(os.path.join(SHOTS, "e2e-4-reconnecting.png"))
            ui.wait_for(name="Отключить", role="push button", timeout=20)  # the 5 s timer, then 800 ms
            assert len(core_starts()) == 3, core_starts()
            ui.press(name="Отключить", role="push button")
            ui.wait_for(name="ПОДКЛЮЧИТЬ", role="push button", timeout=15)

        @step("tariff change from the account tab")
        def tariff():
            ui.press(name="Аккаунт", role="page tab")
            ui.press(contains="Тариф Lite", role="push button")
            read_sheet("Выберите тариф", ["Выберите тариф", "Lite, 5 ₽/сут · до 1 устройств",
                                          "Standard, 8 ₽/сут · до 2 устройств", "Premium, 10 ₽/сут · до 3 устройств"])
            ui.press(contains="Premium,", role="push button")
            ui.wait_for(name="Тариф изменён", timeout=15)
            ui.wait_for(contains="Тариф Premium", timeout=10)
            mine = [a for a in emulator.state()["accounts"] if a["user_id"].startswith("zavru_win_")]
            assert mine and mine[0]["tariff"] == "premium", mine

        def build_setting(name):
            with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
                for line in f:
                    if line.startswith(name + ":"):
                        return line.split("=", 1)[1].strip()
            raise AssertionError(f"{name} not in the build's cache")

        def read_sheet(title, texts):
            """The open sheet is a dialog named `title` holding `texts`; nothing else shows."""
            dialog = ui.wait_for(name=title, role="dialog", timeout=10)
            deadline = time.monotonic() + 10  # the sheet rises into view
            while True:
                inside = ui.subtree_names(dialog)
                missing = [t for t in texts if t not in inside]
                if not missing or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            assert not missing, f"{missing} not in the dialog: {inside}"
            behind = [n for n in ui.texts() if n not in inside and n not in (title, "Zavru VPN")]
            assert not behind, f"showing behind the sheet: {behind}"
            return dialog

        @step("the about and help sheets read through the accessibility tree, nothing behind them")
        def info_sheets():
            ui.wait_gone(name="Тариф изменён", timeout=10)  # the notice stands above any sheet
            home = ui.wait_for(name="Главная", role="page tab")  # held while the sheets are open
            sheets = (("about", "О приложении", "Zavru VPN", ["Zavru VPN", "Быстрый и приватный VPN. Версия для Windows."]),
                      ("help", "Поддержка", "Поддержка", ["Поддержка", build_setting("ZAVRU_SUPPORT_EMAIL"),
                                                  build_setting("ZAVRU_SUPPORT_HANDLE"),
                                                  build_setting("ZAVRU_SITE_HOST")]))
            for shot, entry, title, texts in sheets:
                ui.press(name=entry, role="push button")
                read_sheet(title, texts + ["Закрыть"])
                assert ui.find(name="Аккаунт", role="page tab") is None
                assert ui.find(name="Пополнить", role="push button") is None
                ui.press_node(home)  # what lies behind does not answer either
                time.sleep(0.5)
                app.screenshot(os.path.join(SHOTS, f"e2e-sheet-{shot}.png"))
                ui.press(name="Закрыть", role="push button")
                ui.wait_gone(name=title, role="dialog", timeout=10)
                ui.wait_for(name="Аккаунт", role="page tab")
                ui.wait_for(name="Пополнить", role="push button")  # still the account tab

        @step("device link approved through the emulator")
        def link():
            ui.press(name="Привязать устройство к аккаунту", role="push button")
            read_sheet("Привязать устройство", [
                "Привязать устройство",
                "Введите ID аккаунта, к которому хотите привязать этот компьютер "
                "(его можно найти в профиле владельца аккаунта).",
                "ID аккаунта", "Привязать"])
            for attempt in range(3):  # keystrokes can miss a sheet that is still rising
                ui.type_text("#100001", name="ID аккаунта")
                ui.press(name="Привязать", role="push button")
                try:
                    ui.wait_for(name="Отмена", role="push button", timeout=8)  # the waiting sheet
                    break
                except Timeout:
                    if attempt == 2 or ui.find(name="Введите числовой ID") is None:
                        raise
            read_sheet("Ожидайте подтверждения", ["Ожидайте подтверждения",
                                                  "Владелец аккаунта должен подтвердить запрос в Telegram-боте",
                                                  "Отмена"])
            app.screenshot(os.path.join(SHOTS, "e2e-5-waiting.png"))
            deadline = time.monotonic() + 10
            requests = []
            while time.monotonic() < deadline and not requests:
                requests = [r for r in emulator.state()["requests"] if r["state"] == "pending"]
                time.sleep(0.2)
            assert requests, emulator.state()
            emulator.post(f"/admin/requests/{requests[0]['request_id']}/approve")
            ui.wait_for(name="Устройство привязано к аккаунту", timeout=15)
            ui.wait_for(name="ID #100001", timeout=10)
            app.screenshot(os.path.join(SHOTS, "e2e-6-linked.png"))

        for fn in (start, connect, servers, disconnect, crash_and_reconnect, tariff, info_sheets, link):
            fn()
    except Exception:
        app.report_failure(ui)
    finally:
        code = app.stop()

    # The client was asked to quit while disconnected: it exits cleanly and leaves no core.
    leftover = [s["pid"] for s in core_starts() if os.path.exists(f"/proc/{s['pid']}")]
    results.append(("quit: clean exit, no core left", code == 0 and not leftover, f"exit {code}, cores {leftover}"))
    print(f"{'PASS  ' if results[-1][1] else 'FAIL! '} {results[-1][0]} {results[-1][2]}")

    # A second window, killed outright while connected.
    killed = start_app()
    kui = None
    try:
        kui = Client(process=killed.proc)

        @step("a window killed while connected: its service deletes the routes and ends the core within 2 s")
        def killed_window():
            kui.wait_for(name="ПОДКЛЮЧИТЬ", role="push button", timeout=30)
            kui.press(name="ПОДКЛЮЧИТЬ", role="push button")
            kui.wait_for(name="Отключить", role="push button", timeout=15)
            pid = core_starts()[-1]["pid"]
            deletions = len([s for s in ps_scripts() if s.startswith("route delete")])
            killed.proc.kill()
            killed.proc.wait()
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline and (
                    os.path.exists(f"/proc/{pid}")
                    or len([s for s in ps_scripts() if s.startswith("route delete")]) == deletions):
                time.sleep(0.05)
            assert not os.path.exists(f"/proc/{pid}"), "the core still runs"
            assert len([s for s in ps_scripts() if s.startswith("route delete")]) == deletions + 1, ps_scripts()

        killed_window()
    except Exception:
        killed.report_failure(kui)
    finally:
        killed.stop()
        emulator.stop()
    passed = sum(1 for r in results if r[1])
    failed = len(results) - passed
    print(f"screenshots: {SHOTS}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed == 10 else 1


if __name__ == "__main__":
    sys.exit(main())
