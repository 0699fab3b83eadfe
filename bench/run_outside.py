"""The client measured from outside, as a user's machine runs it: the built zavru-vpn on a virtual
X screen (Xvfb, no window manager), beside the minimal Qt Quick window in the same run. CPU is
read per thread from /proc/PID/task/*/schedstat (nanoseconds on the CPU: /proc/PID/stat's
10 ms ticks cannot resolve a twentieth of a percent), wake-ups as voluntary context switches,
frames from the client's own bench log ("frames N", at most once a second while frames come),
the start from its "first-frame" and "loaded-frame" markers. A window nobody sees is an unmapped
one (xdotool windowunmap), which changes nothing of its visibility as Qt reports it.

The connection is made as a user makes it: a click on "ПОДКЛЮЧИТЬ" (xdotool, at the place the
designed layout puts it), against the service emulator, the service and the fake core beside a
copy of the client, and the fake powershell.exe first on PATH.
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.sysconf("SC_PAGE_SIZE")
# The centre of "ПОДКЛЮЧИТЬ" in the window at its designed size (430 × 860 at the screen's top
# left), as the accessibility tree reports it.
CONNECT_AT = (215, 303)


class Program:
    """A started program on the virtual screen whose standard error is read for bench lines."""

    def __init__(self, argv, env, cwd=None):
        self.start = time.monotonic()
        self.p = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.set_blocking(self.p.stderr.fileno(), False)
        self.buf = b""
        self.marks = {}      # first time each word was seen, from the start
        self.frames = []     # (time, frames so far)

    def pump(self):
        while True:
            try:
                chunk = os.read(self.p.stderr.fileno(), 65536)
            except BlockingIOError:
                return
            if not chunk:
                return
            now = time.monotonic() - self.start
            self.buf += chunk
            *lines, self.buf = self.buf.split(b"\n")
            for line in lines:
                text = line.decode(errors="replace")
                for word in ("first-frame", "loaded-frame"):
                    if word in text and word not in self.marks:
                        self.marks[word] = now
                m = re.search(r"frames (\d+)", text)
                if m:
                    self.frames.append((now, int(m.group(1))))

    def wait_for(self, word, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump()
            if word in self.marks:
                return self.marks[word]
            if self.p.poll() is not None:
                return None
            time.sleep(0.002)
        return None

    def sleep(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump()
            time.sleep(min(0.05, max(0.0, deadline - time.monotonic())))
        self.pump()

    def frames_seen(self):
        return self.frames[-1][1] if self.frames else 0

    def threads(self):
        """{thread id: (nanoseconds on the CPU, voluntary context switches)}"""
        out = {}
        base = f"/proc/{self.p.pid}/task"
        for tid in os.listdir(base):
            try:
                with open(f"{base}/{tid}/schedstat") as f:
                    ns = int(f.read().split()[0])
                with open(f"{base}/{tid}/status") as f:
                    switches = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
            except (OSError, StopIteration, ValueError):
                continue
            out[tid] = (ns, switches)
        return out

    def rss_mb(self):
        with open(f"/proc/{self.p.pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE / (1024 * 1024)

    def load(self, seconds):
        """CPU share of one core (%), wake-ups per second and frames per second over `seconds`."""
        self.pump()
        t0, before, f0 = time.monotonic(), self.threads(), self.frames_seen()
        self.sleep(seconds)
        t1, after, f1 = time.monotonic(), self.threads(), self.frames_seen()
        ns = sum(v[0] - before.get(k, (0, 0))[0] for k, v in after.items())
        woke = sum(v[1] - before.get(k, (0, 0))[1] for k, v in after.items())
        span = t1 - t0
        # The frame rate between the first and the last count logged in the window (a count is
        # logged at most once a second); none or one logged: the counts' difference.
        logged = [(t, n) for t, n in self.frames if t0 - self.start <= t <= t1 - self.start]
        if len(logged) >= 2 and logged[-1][0] > logged[0][0]:
            fps = (logged[-1][1] - logged[0][1]) / (logged[-1][0] - logged[0][0])
        else:
            fps = (f1 - f0) / span
        return {"cpu": ns / 1e9 / span * 100.0, "wakeups": woke / span, "fps": fps}

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(15)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


def window_of(pid, title, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", f"^{title}$"],
                             capture_output=True, text=True, check=False).stdout.split()
        if out:
            return out[0]
        time.sleep(0.05)
    return None


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False)


class World:
    """One build's programs and a private folder for each start."""

    def __init__(self, build):
        self.build = build
        self.client = os.path.join(build, "zavru-vpn")
        self.minimal = os.path.join(build, "bench", "zavru-bench-minimal-window")
        self.emulator_exe = os.path.join(build, "tools", "emulator", "zavru-emulator")
        self.bin = os.path.join(build, "tests", "bin")
        self.folders = []

    def missing(self):
        return [p for p in (self.client, self.minimal, self.emulator_exe) if not os.path.exists(p)]

    def folder(self, prefix):
        path = tempfile.mkdtemp(prefix=prefix)
        self.folders.append(path)
        return path

    def env(self, backend="software", extra=None):
        home = self.folder("zavru-bench-home-")
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("QT_QUICK_BACKEND", "DBUS_SESSION_BUS_ADDRESS",
                                                              "QT_LINUX_ACCESSIBILITY_ALWAYS_ON")}
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LOGGING_RULES": "zavru.bench.debug=true",
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_RUNTIME_DIR": runtime,
            "FONTCONFIG_FILE": os.path.join(ROOT, "tests", "support", "fonts.conf"),
        })
        if backend:
            env["QT_QUICK_BACKEND"] = backend
        env.update(extra or {})
        return env

    def connectable_client(self):
        """A copy of the client with the service and the fake core beside it, and the fake
        powershell.exe's folder: what a connection needs."""
        folder = self.folder("zavru-bench-app-")
        shutil.copy2(self.client, folder)
        service = os.path.join(self.build, "zavru-vpn-service")
        if os.path.exists(service):
            shutil.copy2(service, folder)
        os.makedirs(os.path.join(folder, "xray"))
        shutil.copy2(os.path.join(self.bin, "xray", "xray"), os.path.join(folder, "xray", "xray"))
        ps = self.folder("zavru-bench-ps-")
        with open(os.path.join(ps, "route.out"), "w") as f:
            f.write("192.168.1.1\r\n17\r\n")
        with open(os.path.join(ps, "counters.out"), "w") as f:
            f.write("1000\r\n500\r\n")
        core = self.folder("zavru-bench-core-")
        extra = {"PATH": os.path.join(self.bin, "fakebin") + ":" + os.environ["PATH"],
                 "ZAVRU_FAKE_PS_DIR": ps, "ZAVRU_FAKE_XRAY_DIR": core}
        return os.path.join(folder, "zavru-vpn"), extra, core

    def clean(self):
        for path in self.folders:
            shutil.rmtree(path, ignore_errors=True)
        self.folders = []


class Emulator:
    def __init__(self, exe, port):
        self.p = subprocess.Popen([exe, "--port", str(port), "--latency-port", "off"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def stop(self):
        self.p.terminate()
        self.p.wait()


def spread(values):
    """(min, median, max) of the values that were measured."""
    values = [v for v in values if v is not None]
    if not values:
        return None
    return (min(values), statistics.median(values), max(values))


def starts(world, runs):
    """Process start to the client's first and loaded frames, and to the minimal window's first
    frame, their runs interleaved."""
    first, loaded, minimal = [], [], []
    for _ in range(runs):
        c = Program([world.client], world.env())
        first.append(c.wait_for("first-frame"))
        loaded.append(c.wait_for("loaded-frame"))
        c.stop()
        m = Program([world.minimal], world.env())
        minimal.append(m.wait_for("first-frame"))
        m.stop()
        world.clean()
    return spread(first), spread(loaded), spread(minimal)


def memory(world, runs, settle=2.0):
    """Resident memory loaded and idle (the client: 2 s after its loaded frame; the minimal
    window: 2 s after its first frame)."""
    client, minimal = [], []
    for _ in range(runs):
        c = Program([world.client], world.env())
        if c.wait_for("loaded-frame") is not None:
            c.sleep(settle)
            client.append(c.rss_mb())
        c.stop()
        m = Program([world.minimal], world.env())
        if m.wait_for("first-frame") is not None:
            m.sleep(settle)
            minimal.append(m.rss_mb())
        m.stop()
        world.clean()
    return spread(client), spread(minimal)


def connected_loads(world, runs, seconds, backend="software"):
    """The client connected: idle before the connection (seen, home tab), seen with the rings
    turning, and unseen (the window unmapped); each over `seconds`."""
    idle, seen, unseen = [], [], []
    for _ in range(runs):
        exe, extra, core_dir = world.connectable_client()
        c = Program([exe], world.env(backend, extra))
        try:
            if c.wait_for("loaded-frame") is None:
                continue
            c.sleep(2.0)
            idle.append(c.load(seconds))
            click(*CONNECT_AT)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and not os.path.exists(os.path.join(core_dir, "starts.log")):
                c.sleep(0.1)
            c.sleep(3.0)  # the start check, the fade, the monitors' first runs
            seen.append(c.load(seconds))
            window = window_of(c.p.pid, "Zavru VPN")
            if window:
                subprocess.run(["xdotool", "windowunmap", window], check=False)
                c.sleep(1.0)
                unseen.append(c.load(seconds))
        finally:
            c.stop()
            world.clean()
    return idle, seen, unseen


def ring_window(world, runs, seconds, backend="software"):
    loads = []
    for _ in range(runs):
        m = Program([world.minimal, "--animate"], world.env(backend))
        if m.wait_for("first-frame") is not None:
            m.sleep(2.0)
            loads.append(m.load(seconds))
        m.stop()
        world.clean()
    return loads
