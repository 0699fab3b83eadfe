#!/usr/bin/env python3
"""What ./run does on a machine without a display: the client beside the service emulator on a
virtual screen, driven through a short session (start, connect, the session clock and the
latency, disconnect), with a screenshot of every step.

Run inside scripts/headless-session.sh. Usage: newcomer_tour.py BUILD_DIR API_PORT SHOT_DIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from atspi_driver import Client  # noqa: E402
from world import App, Emulator  # noqa: E402

build, port, shots = os.path.abspath(sys.argv[1]), int(sys.argv[2]), os.path.abspath(sys.argv[3])
os.makedirs(shots, exist_ok=True)
emulator = Emulator(os.path.join(build, "tools", "emulator", "zavru-emulator"), port)
print(f"The service emulator listens on http://127.0.0.1:{port}.", flush=True)
app = App(os.path.join(build, "zavru-vpn"))
steps = []


def shot(name, what):
    path = app.screenshot(os.path.join(shots, name))
    steps.append((path, what))
    print(f"  {what}: {path}", flush=True)


try:
    ui = Client(process=app.proc)
    shot("1-start.png", "start-up (loading view or, once loaded, the home tab)")
    ui.wait_for(name="ПОДКЛЮЧИТЬ", role="push button", timeout=30)
    shot("2-home.png", "the account is loaded: home tab, disconnected")
    ui.press(name="ПОДКЛЮЧИТЬ", role="push button")
    time.sleep(0.3)
    shot("3-connecting.png", "connecting")
    ui.wait_for(name="Отключить", role="push button", timeout=15)
    ui.wait_for(name="00:00:03", timeout=10)
    ui.wait_for(contains="Задержка", timeout=10)
    shot("4-connected.png", "connected: the session clock runs and the latency shows")
    ui.press(name="Серверы", role="page tab")
    time.sleep(0.5)
    shot("5-servers.png", "servers tab with the latency grade")
    ui.press(name="Главная", role="page tab")
    ui.press(name="Отключить", role="push button")
    ui.wait_for(name="ПОДКЛЮЧИТЬ", role="push button", timeout=15)
    time.sleep(0.8)
    shot("6-disconnected.png", "disconnected again")
finally:
    code = app.stop()
    emulator.stop()
print(f"{len(steps)} screenshots in {shots}; the client exited with {code}.")
sys.exit(0 if len(steps) == 6 and code == 0 else 1)
