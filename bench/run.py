#!/usr/bin/python3
"""Runs the client's benchmarks and prints one table.

Every figure of the client stands beside the same figure of a minimal Qt Quick window measured
in the same run, as a ratio. Targets are shown, never asserted: this machine is shared and noisy.

Usage: bench/run.py [BUILD_DIR]   (default: build)
"""
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
CLIENT = os.path.join(BUILD, "zavru-vpn")
MINIMAL = os.path.join(BUILD, "bench", "zavru-bench-minimal-window")
EMULATOR = os.path.join(BUILD, "tools", "emulator", "zavru-emulator")
SESSION = os.path.join(BUILD, "bench", "zavru-bench-session")
SERVICE = os.path.join(BUILD, "zavru-vpn-service")
RUNS = int(os.environ.get("ZAVRU_BENCH_RUNS", "5"))
TICK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def env_for(home, api_port=None):
    env = dict(os.environ)
    env.update({
        "QT_QPA_PLATFORM": "offscreen",
        "QT_QUICK_BACKEND": "software",
        "QT_LOGGING_RULES": "zavru.bench.debug=true",
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "FONTCONFIG_FILE": os.path.join(ROOT, "tests", "support", "fonts.conf"),
    })
    return env


class Proc:
    """A started program whose stderr is watched for milestone lines."""

    def __init__(self, argv, env):
        self.start = time.monotonic()
        self.p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def wait_for(self, word, timeout=30.0):
        deadline = time.monotonic() + timeout
        fd = self.p.stderr.fileno()
        os.set_blocking(fd, False)
        buf = b""
        while time.monotonic() < deadline:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                chunk = None
            if chunk:
                buf += chunk
                if word.encode() in buf:
                    return time.monotonic() - self.start
            elif chunk == b"" or self.p.poll() is not None:
                return None
            time.sleep(0.002)
        return None

    def cpu_seconds(self):
        with open(f"/proc/{self.p.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def rss_mb(self):
        with open(f"/proc/{self.p.pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE / (1024 * 1024)

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_time(argv, word):
    home = tempfile.mkdtemp(prefix="zavru-bench-")
    proc = Proc(argv, env_for(home))
    t = proc.wait_for(word)
    proc.stop()
    shutil.rmtree(home, ignore_errors=True)
    return t


def measure_start(argv, word="first-frame"):
    times = [t for t in (start_time(argv, word) for _ in range(RUNS)) if t is not None]
    return statistics.median(times) if times else None


def measure_starts(*argvs, word="first-frame"):
    """Median start times of several programs, their runs interleaved so that a busy spell of
    this shared machine weighs on each alike."""
    times = [[] for _ in argvs]
    for _ in range(RUNS):
        for i, argv in enumerate(argvs):
            t = start_time(argv, word)
            if t is not None:
                times[i].append(t)
    return [statistics.median(t) if t else None for t in times]


def measure_steady(argv, idle_seconds=10.0):
    """Resident memory after the first frame, then CPU share over idle_seconds."""
    home = tempfile.mkdtemp(prefix="zavru-bench-")
    proc = Proc(argv, env_for(home))
    if proc.wait_for("first-frame") is None:
        proc.stop()
        return None, None
    time.sleep(2.0)
    rss = proc.rss_mb()
    c0, t0 = proc.cpu_seconds(), time.monotonic()
    time.sleep(idle_seconds)
    cpu = (proc.cpu_seconds() - c0) / (time.monotonic() - t0) * 100.0
    proc.stop()
    shutil.rmtree(home, ignore_errors=True)
    return rss, cpu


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


def minimal_figures(animate):
    """The minimal window measuring itself for 10 s: still, or with one ring animated for ever."""
    return json_line([MINIMAL] + (["--animate"] if animate else []) + ["--measure", "10"])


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


def loaded_frame():
    """Process start to the frame that shows the loaded account, against the service emulator
    on the port this build's client talks to. n/a without the emulator or when that port is busy."""
    port = build_api_port()
    if not os.path.exists(EMULATOR) or port is None:
        return None
    emu = subprocess.Popen([EMULATOR, "--port", str(port), "--latency-port", "off"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        if emu.poll() is not None:
            return None
        return measure_start([CLIENT], "loaded-frame")
    finally:
        emu.terminate()
        emu.wait()


def wakeups(pid):
    """Voluntary context switches of every thread of `pid`: each is a wake-up from a wait."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def service_figures(idle_seconds=10.0):
    """The service on its own socket: resident memory, and CPU and wake-ups over idle_seconds,
    first with no window connected, then with one connected and idle (greeted, nothing asked)."""
    if not os.path.exists(SERVICE):
        return {}
    folder = tempfile.mkdtemp(prefix="zavru-bench-service-")
    name = os.path.join(folder, "service")
    proc = Proc([SERVICE, "--socket", name, "--server-address", "127.0.0.1", "--server-port", "1"],
                env_for(folder))
    figures = {}
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(name) and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.5)

        def idle():
            c0, w0, t0 = proc.cpu_seconds(), wakeups(proc.p.pid), time.monotonic()
            time.sleep(idle_seconds)
            return (proc.cpu_seconds() - c0) / (time.monotonic() - t0) * 100.0, wakeups(proc.p.pid) - w0

        figures["rss_mb"] = proc.rss_mb()
        figures["idle_cpu_percent"], figures["idle_wakeups"] = idle()
        window = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        window.connect(name)
        hello = json.dumps({"id": 1, "op": "hello", "version": 1}).encode()
        window.sendall(len(hello).to_bytes(4, "big") + hello)
        window.recv(4096)
        figures["owned_cpu_percent"], figures["owned_wakeups"] = idle()
        figures["owned_rss_mb"] = proc.rss_mb()
        window.close()
    finally:
        proc.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return figures


def fmt(v, unit, digits=2):
    return "n/a" if v is None else f"{v:.{digits}f} {unit}"


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.2f}×"


def main():
    for exe in (CLIENT, MINIMAL):
        if not os.path.exists(exe):
            sys.exit(f"missing {exe}: build first (cmake --build {BUILD})")
    rows = []
    c_start, m_start = measure_starts([CLIENT], [MINIMAL])
    rows.append(("Process start to first frame", fmt(c_start, "s", 3), fmt(m_start, "s", 3), ratio(c_start, m_start),
                 "within 1.3× the minimal window"))
    rows.append(("Process start to the loaded frame, against the emulator", fmt(loaded_frame(), "s", 3), "—", "—",
                 "—"))

    c_rss, c_idle = measure_steady([CLIENT])
    m_still = minimal_figures(animate=False)
    m_anim = minimal_figures(animate=True)
    s = session_figures()
    m_rss, m_idle = m_still.get("rss_mb"), m_still.get("cpu_percent")

    s_rss = s.get("loaded_rss_mb")
    rows.append(("Resident memory after load (home tab, account loaded)", fmt(s_rss, "MB", 1), fmt(m_rss, "MB", 1),
                 ratio(s_rss, m_rss), "within 1.3× the minimal window"))
    rows.append(("Resident memory, client process on the loading view", fmt(c_rss, "MB", 1), fmt(m_rss, "MB", 1),
                 ratio(c_rss, m_rss), "within 1.3× the minimal window"))
    rows.append(("CPU, disconnected and idle on the home tab, 10 s", fmt(s.get("idle_cpu_percent"), "%", 3),
                 fmt(m_idle, "%", 3), "—", "under 0.2% of a core"))
    rows.append(("  frames drawn meanwhile", fmt(s.get("idle_fps"), "fps", 2), fmt(m_still.get("fps"), "fps", 2),
                 "—", "0: nothing changes"))
    # Without a service the client stays on the loading view, whose progress indicator turns
    # until an account is loaded: shown for reference, not held to the idle target.
    rows.append(("CPU, client process on the loading view (spinner), 10 s", fmt(c_idle, "%", 3), fmt(m_idle, "%", 3),
                 "—", "— (the spinner turns by design)"))
    c_conn, m_conn = s.get("connected_cpu_percent"), m_anim.get("cpu_percent")
    rows.append(("CPU, connected with rings, 10 s (minimal: one ring)", fmt(c_conn, "%"), fmt(m_conn, "%"),
                 ratio(c_conn, m_conn), "under 5% of a core (software renderer)"))
    c_fps, m_fps = s.get("connected_fps"), m_anim.get("fps")
    rows.append(("Frame rate while connected", fmt(c_fps, "fps", 1), fmt(m_fps, "fps", 1), ratio(c_fps, m_fps),
                 "reported"))
    rows.append(("CPU while minimized and connected, 10 s", fmt(s.get("minimized_cpu_percent"), "%", 3), "—", "—",
                 "at most 0.1% of a core"))
    rows.append(("  frames drawn meanwhile", fmt(s.get("minimized_fps"), "fps", 2), "—", "—",
                 "the changing texts only: offscreen, a minimized window stays exposed"))
    rows.append(("  the same with the window hidden (not exposed, as on Windows)", fmt(s.get("hidden_cpu_percent"), "%", 3),
                 "—", "—", "at most 0.1% of a core"))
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
    if s:
        print()
        print(f"Medians of {s.get('cycles')} cycles: tap to connected {s.get('connect_tap_to_connected_ms', 0):.1f} ms, "
              f"route script {s.get('route_script_ms', 0):.1f} ms, start check as it ran "
              f"{s.get('start_check_actual_ms', 0):.1f} ms (a coarse timer: up to 5% early or late); tap to disconnected "
              f"{s.get('disconnect_tap_to_disconnected_ms', 0):.1f} ms, route clean-up {s.get('route_cleanup_ms', 0):.1f} ms. "
              f"Runs per start figure: {RUNS}.")


if __name__ == "__main__":
    main()
