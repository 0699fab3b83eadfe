#!/usr/bin/python3
"""Runs the client's benchmarks and prints one table.

Every figure of the client stands beside the same figure of a minimal Qt Quick window measured
in the same run, as a ratio. The window's figures are taken from outside on a virtual X screen
of this script's own (see run_outside.py): the start from the client's own markers, CPU per
thread from schedstat, the unseen case as an unmapped window. The connect and disconnect
overheads come from the in-process session benchmark, the service's from the service alone.
Each figure is the median with the lowest and highest of several runs; the client's runs and the
minimal window's alternate. Targets are shown, never asserted: this machine is shared and noisy.

Usage: bench/run.py [BUILD_DIR]   (default: build)
  ZAVRU_BENCH_RUNS (start runs, 5), ZAVRU_BENCH_CPU_RUNS (memory and CPU runs, 5),
  ZAVRU_BENCH_SECONDS (each CPU window, 10)
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
CLIENT = os.path.join(BUILD, "zavru-vpn")
MINIMAL = os.path.join(BUILD, "bench", "zavru-bench-minimal-window")
EMULATOR = os.path.join(BUILD, "tools", "emulator", "zavru-emulator")
SESSION = os.path.join(BUILD, "bench", "zavru-bench-session")
SERVICE = os.path.join(BUILD, "zavru-vpn-service")
RUNS = int(os.environ.get("ZAVRU_BENCH_RUNS", "5"))


def env_for(home, api_port=None):
    env = dict(os.environ)
    runtime = os.path.join(home, "runtime")  # the service's socket and the instance lock of this run alone
    os.makedirs(runtime, 0o700, exist_ok=True)
    env.update({
        "XDG_RUNTIME_DIR": runtime,
        "QT_QPA_PLATFORM": "offscreen",
        "QT_QUICK_BACKEND": "software",
        "QT_LOGGING_RULES": "zavru.bench.debug=true",
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "FONTCONFIG_FILE": os.path.join(ROOT, "tests", "support", "fonts.conf"),
    })
    return env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def json_line(argv, timeout=600):
    """Runs a benchmark program that prints its figures as one JSON object on a line."""
    home = tempfile.mkdtemp(prefix="zavru-bench-")
    try:
        out = subprocess.run(argv, env=env_for(home), capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"{argv[0]}: timed out", file=sys.stderr)
        return {}
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for line in reversed(out.stdout.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    print(out.stdout, out.stderr, file=sys.stderr)
    return {}


def session_figures():
    """The in-process session benchmark: the real frame with a loaded account, the fake core
    and the fake powershell.exe; it prints one JSON object of figures."""
    if not os.path.exists(SESSION):
        print(f"missing {SESSION}: build the target zavru-bench-session", file=sys.stderr)
        return {}
    return json_line([SESSION])


def build_api_port():
    """The API port this build's client talks to (the development builds: the emulator's)."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("ZAVRU_API_PORT:"):
                    return int(line.split("=", 1)[1])
    except (OSError, ValueError):
        pass
    return None


def protocol_version():
    """The protocol version the service greets with, as its source says it (service_protocol.h)."""
    with open(os.path.join(ROOT, "src", "channel", "service_protocol.h")) as f:
        m = re.search(r"kVersion = (\d+);", f.read())
    return int(m.group(1)) if m else None


def service_figures(idle_seconds=10.0):
    """The service on its own socket: resident memory, and CPU and wake-ups over idle_seconds,
    first with no window connected, then with one connected and idle (greeted, nothing asked).
    A greeting that is not answered leaves the second figures out rather than measuring the
    service alone again."""
    if not os.path.exists(SERVICE):
        return {}
    from run_outside import Program
    folder = tempfile.mkdtemp(prefix="zavru-bench-service-")
    name = os.path.join(folder, "service")
    proc = Program([SERVICE, "--socket", name, "--server-address", "127.0.0.1", "--server-port", "1"],
                   env_for(folder))
    figures = {}
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(name) and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.5)

        def idle():
            load = proc.load(idle_seconds)
            return load["cpu"], round(load["wakeups"] * idle_seconds)

        figures["rss_mb"] = proc.rss_mb()
        figures["idle_cpu_percent"], figures["idle_wakeups"] = idle()
        window = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        window.connect(name)
        window.settimeout(5)
        hello = json.dumps({"id": 1, "op": "hello", "version": protocol_version()}).encode()
        window.sendall(len(hello).to_bytes(4, "big") + hello)
        try:
            greeted = b'"version"' in window.recv(4096)
        except OSError:
            greeted = False
        if greeted:
            figures["owned_cpu_percent"], figures["owned_wakeups"] = idle()
            figures["owned_rss_mb"] = proc.rss_mb()
        else:
            print("the service did not answer the bench's greeting", file=sys.stderr)
        window.close()
    finally:
        proc.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return figures


def fmt(v, unit, digits=2):
    return "n/a" if v is None else f"{v:.{digits}f} {unit}"


def fmt3(s, unit, digits=2):
    """median (min–max) of a spread."""
    if s is None:
        return "n/a"
    lo, mid, hi = s
    return f"{mid:.{digits}f} {unit} ({lo:.{digits}f}–{hi:.{digits}f})"


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.2f}×"


def ratio3(a, b):
    return "—" if a is None or b is None else ratio(a[1], b[1])


def pick(loads, key):
    from run_outside import spread
    return spread([l[key] for l in loads])


def in_screen():
    """Runs this script again on a virtual screen of its own, once."""
    if os.environ.get("ZAVRU_BENCH_SCREEN") == "1":
        return
    env = dict(os.environ, ZAVRU_BENCH_SCREEN="1")
    os.execve(os.path.join(ROOT, "scripts", "virtual-screen.sh"),
              [os.path.join(ROOT, "scripts", "virtual-screen.sh"), sys.executable, os.path.abspath(__file__)] +
              sys.argv[1:], env)


def main():
    in_screen()
    import run_outside as out

    world = out.World(BUILD)
    if world.missing():
        sys.exit(f"missing {', '.join(world.missing())}: build first (cmake --build {BUILD})")
    cpu_runs = int(os.environ.get("ZAVRU_BENCH_CPU_RUNS", "5"))
    seconds = float(os.environ.get("ZAVRU_BENCH_SECONDS", "10"))
    rows = []
    port = build_api_port()
    emu = out.Emulator(EMULATOR, port) if os.path.exists(EMULATOR) and port is not None else None
    try:
        first, loaded, m_first = out.starts(world, RUNS)
        c_rss, m_rss = out.memory(world, cpu_runs)
        # Run by run, the client, the one-ring window and the client on Qt's default backend, one
        # after the other: each ratio then compares figures taken within a minute of each other,
        # not blocks of runs minutes apart on a machine whose speed drifts.
        idle, seen, unseen, rings, seen_default = [], [], [], [], []
        for _ in range(cpu_runs):
            i, s, u = out.connected_loads(world, 1, seconds)
            idle += i
            seen += s
            unseen += u
            rings += out.ring_window(world, 1, seconds)
            seen_default += out.connected_loads(world, 1, seconds, backend=None)[1]
    finally:
        if emu:
            emu.stop()
        world.clean()

    rows.append(("Process start to first frame", fmt3(first, "s", 3), fmt3(m_first, "s", 3), ratio3(first, m_first),
                 "within 1.3× the minimal window's"))
    rows.append(("Process start to the loaded frame (emulator)", fmt3(loaded, "s", 3), fmt3(m_first, "s", 3),
                 ratio3(loaded, m_first), "within 2.3× the minimal window's first frame"))
    rows.append(("Resident memory, loaded and idle", fmt3(c_rss, "MB", 1), fmt3(m_rss, "MB", 1), ratio3(c_rss, m_rss),
                 "within 1.15× the minimal window"))
    rows.append(("CPU, disconnected and idle on the home tab", fmt3(pick(idle, "cpu"), "%", 3), "—", "—",
                 "under 0.2% of a core"))
    rows.append(("CPU, connected, seen, rings turning (minimal: one ring)", fmt3(pick(seen, "cpu"), "%"),
                 fmt3(pick(rings, "cpu"), "%"), ratio3(pick(seen, "cpu"), pick(rings, "cpu")),
                 "within 1.5× the one-ring window"))
    rows.append(("  frame rate", fmt3(pick(seen, "fps"), "fps", 1), fmt3(pick(rings, "fps"), "fps", 1),
                 ratio3(pick(seen, "fps"), pick(rings, "fps")), "the rings at frame rate"))
    rows.append(("CPU, connected, window unmapped", fmt3(pick(unseen, "cpu"), "%", 3), "—", "—",
                 "at most 0.05% of a core"))
    rows.append(("  wake-ups meanwhile", fmt3(pick(unseen, "wakeups"), "/s", 1), "—", "—", "—"))
    rows.append(("  frames drawn meanwhile", fmt3(pick(unseen, "fps"), "fps", 2), "—", "—", "0"))
    rows.append(("CPU, connected, seen, Qt's default backend (software rasterizer)",
                 fmt3(pick(seen_default, "cpu"), "%"), fmt3(pick(seen, "cpu"), "%"),
                 ratio3(pick(seen_default, "cpu"), pick(seen, "cpu")),
                 "within 1.2× the software backend chosen by hand (the Minimal column here)"))

    s = session_figures()
    rows.append(("Connect overhead (tap to connected − 800 ms − route script)", fmt(s.get("connect_overhead_ms"), "ms", 1),
                 "—", "—", "under 50 ms"))
    rows.append(("  the same, minus the start check as it actually ran", fmt(s.get("connect_overhead_actual_wait_ms"), "ms", 1),
                 "—", "—", "under 50 ms"))
    rows.append(("Disconnect (tap to disconnected − route clean-up)", fmt(s.get("disconnect_overhead_ms"), "ms", 1),
                 "—", "—", "under 20 ms"))
    v = service_figures()
    rows.append(("Service: resident memory, no window", fmt(v.get("rss_mb"), "MB", 1), "—", "—", "—"))
    rows.append(("Service: CPU and wake-ups, no window, 10 s",
                 fmt(v.get("idle_cpu_percent"), "%", 3) + f", {v.get('idle_wakeups', 'n/a')} wake-ups", "—", "—",
                 "nothing wakes it"))
    rows.append(("Service: CPU and wake-ups, a window connected and idle, 10 s",
                 fmt(v.get("owned_cpu_percent"), "%", 3) + f", {v.get('owned_wakeups', 'n/a')} wake-ups", "—", "—",
                 "—"))

    header = ("Figure", "Client", "Minimal window", "Ratio", "Target")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(5)]
    print(" | ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("-+-".join("-" * w for w in widths))
    for r in rows:
        print(" | ".join(c.ljust(w) for c, w in zip(r, widths)))
    print()
    print(f"Median (min–max). Virtual X screen, software renderer unless said; CPU per thread from schedstat. "
          f"Runs: {RUNS} per start figure, {cpu_runs} per memory and CPU figure, {seconds:.0f} s each.")
    if s:
        print(f"In-process session, medians of {s.get('cycles')} cycles: tap to connected "
              f"{s.get('connect_tap_to_connected_ms', 0):.1f} ms, route script {s.get('route_script_ms', 0):.1f} ms, "
              f"start check as it ran {s.get('start_check_actual_ms', 0):.1f} ms; tap to disconnected "
              f"{s.get('disconnect_tap_to_disconnected_ms', 0):.1f} ms, route clean-up {s.get('route_cleanup_ms', 0):.1f} ms.")


if __name__ == "__main__":
    main()
