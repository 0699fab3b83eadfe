#!/usr/bin/env python3
"""The real Windows client under wine, as it is installed: the silent installer puts the window
(zavru-vpn.exe) and the service (zavru-vpn-service.exe) under Program Files and registers the
service, which wine's service manager starts as the system's. Windows stand-ins take the place
of xray.exe (in the install's xray folder), powershell.exe (at its path under the system folder,
where the service runs it from) and cmd.exe (beside the window, where Windows looks first for a
program started by name). Wine has no filtering platform and leak protection is on by default,
so a recording stand-in for fwpuclnt.dll goes beside the installed service (never in the
installer), and its calls show the order of the filters against the core and the route script.
The fake PowerShell gives the route script's interface index as 1, wine's loopback, which wine's
IP helper knows: the service finds the tunnel's adapter by it. The service is checked through a bare client of its channel
(service_client.exe) and through the window, which is driven with the pointer (xdotool) on a
virtual screen beside the service emulator on loopback; screenshots go to WORK_DIR/screenshots.
Then the uninstaller.

Wine ends its system processes, the service among them, once no user process is left: a
process of the test's own keeps the prefix alive throughout.

Run on a virtual screen (scripts/virtual-screen.sh). Usage:
  test_windows_client.py DEPLOY_DIR FAKES_DIR EMULATOR API_PORT INSTALLER WORK_DIR
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from world import Emulator  # noqa: E402

DEPLOY, FAKES, EMULATOR = (os.path.abspath(a) for a in sys.argv[1:4])
API_PORT = int(sys.argv[4])
INSTALLER = os.path.abspath(sys.argv[5])
WORK = os.path.abspath(sys.argv[6])
SHOTS = os.path.join(WORK, "screenshots")
RECORD = os.path.join(WORK, "calls.jsonl")
WINDOW_LOG = os.path.join(WORK, "window.log")

SERVER = "127.0.0.1"  # the build's server address
BOT_URL = "https://example.org/zavru-bot"  # the build's bot link
TITLE = "Zavru VPN"
SERVICE = "ZavruVPN"
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\ZavruVPN"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
ROUTES_KEY = r"HKCU\Software\Zavru\Zavru VPN\routes"  # the service's route record, under wine
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZavruVPN"
INSTALLED = r"C:\Program Files\Zavru VPN"
INSTALLED_EXE = INSTALLED + r"\zavru-vpn.exe"
INSTALLED_CONFIG = INSTALLED + r"\xray\config.json"
CLIENT_ID = "11111111-2222-4333-8444-555555555555"

# Where the controls are, in the window's 430 × 860 client area: the round connect button, the
# home and account items of the bottom navigation, the account tab's top-up button.
CLIENT_SIZE = (430, 860)
CONNECT_BUTTON = (215, 185)
NAV_HOME = (67, 830)
NAV_ACCOUNT = (362, 830)
TOP_UP_BUTTON = (328, 322)


def winpath(path):
    """The Windows name of a path of this machine under wine (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": prefix, "WINEDEBUG": "-all", "HOME": os.path.join(WORK, "home"),
            # No .NET or HTML engine downloads, and no menu entries on this machine's desktop.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            # Qt Quick draws with OpenGL here (wine passes it to the virtual screen's Mesa). Its
            # Windows default, Direct3D 11, compiles the shaders' HLSL at run time, which wine's
            # HLSL compiler cannot parse (Windows' own d3dcompiler_47 can).
            "QSG_RHI_BACKEND": "opengl",
            "FONTCONFIG_FILE": os.path.join(WORK, "fonts.conf"),
            # Where the stand-ins record their runs (the service's get it from the system's
            # environment in the registry, see prefix()).
            "ZAVRU_FAKE_RECORD": winpath(RECORD),
            # Qt's messages go to standard error rather than the debugger's output.
            "QT_FORCE_STDERR_LOGGING": "1",
        })
        os.makedirs(self.env["HOME"], exist_ok=True)
        # Wine offers this machine's fonts to Windows programs, read from fontconfig's folders.
        # A colour bitmap emoji font (CBDT, no outlines) is one no Windows has: wine's
        # GetOutlineTextMetrics fails on it, which Qt's GDI font engine does not check when it
        # falls back to that font for an emoji, and the client crashes. Wine is given a folder
        # of its own with every font of this machine but those.
        fonts = os.path.join(WORK, "fonts")
        shutil.rmtree(fonts, ignore_errors=True)
        os.makedirs(fonts)

        def font_files(pattern):
            out = subprocess.run(["fc-list", pattern, "file"], capture_output=True, text=True, check=True).stdout
            return {line.strip().rstrip(":") for line in out.splitlines() if line.strip()}

        for i, path in enumerate(sorted(font_files(":") - font_files(":color=true"))):
            os.symlink(path, os.path.join(fonts, f"{i:04d}-{os.path.basename(path)}"))
        with open(self.env["FONTCONFIG_FILE"], "w", encoding="utf-8") as f:
            f.write(f'<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
                    f'  <dir>{fonts}</dir>\n  <cachedir>{os.path.join(WORK, "fontcache")}</cachedir>\n'
                    f'</fontconfig>\n')

    def run(self, *args, timeout=120, check=True):
        # The output goes to files, not pipes: a process that a run starts and leaves running
        # (the service, which sc starts; wine's own services) would hold a pipe open, and the run
        # would wait for its end until the timeout.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(["wine", *args], env=self.env, stdout=out, stderr=err,
                                  timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(args, code, out.read().decode(errors="replace"),
                                                 err.read().decode(errors="replace"))
        if check and result.returncode != 0:
            raise AssertionError(f"wine {' '.join(args)} failed ({result.returncode}): {result.stderr[-2000:]}")
        return result

    def start(self, exe, log, extra_env=None):
        env = dict(self.env)
        env.update(extra_env or {})
        return subprocess.Popen(["wine", exe], env=env, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)

    def reg_value(self, key, name):
        """A registry value as text, or None when it is missing."""
        result = self.run("reg", "query", key, "/v", name, check=False, timeout=60)
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[0] == name and parts[1].startswith("REG_"):
                return parts[2].strip()
        return None

    def c_drive(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def service_state(self):
        """The service's state as `sc query` names it (RUNNING, STOPPED...), or None."""
        result = self.run("sc", "query", SERVICE, check=False, timeout=60)
        for line in result.stdout.splitlines():
            parts = line.split()
            if len(parts) >= 4 and parts[0] == "STATE":
                return parts[3]
        return None

    def keeper(self):
        """A user process that waits on its standard input: while it runs, wine keeps its
        system processes (the service among them)."""
        return subprocess.Popen(["wine", "cmd.exe"], env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def service_client(self, *requests, hold=False):
        """The channel's bare client with `requests`; with hold, it keeps the connection open
        until its standard input is closed. Returns the process."""
        args = ["wine", os.path.join(FAKES, "service_client", "service_client.exe"), *requests]
        if hold:
            args.append("hold")
        return subprocess.Popen(args, env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, start_new_session=True)

    def kill_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=60)
        # Until it has gone: a process started meanwhile would meet the ending server.
        subprocess.run(["wineserver", "-w"], env=self.env, check=False, timeout=60)


def wait_until(what, probe, timeout, interval=0.25):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def records(role=None):
    if not os.path.exists(RECORD):
        return []
    with open(RECORD, encoding="utf-8", errors="replace") as f:
        rows = [json.loads(line) for line in f if line.strip()]
    return [r for r in rows if role is None or r["role"] == role]


def fwpm(call=None, name=None):
    """The filtering platform's calls, as the stand-in fwpuclnt.dll beside the service recorded them."""
    return [r for r in records("fwpm") if (call is None or r["call"] == call)
            and (name is None or name in r.get("name", ""))]


def core_alive(record, within=1.5):
    """Whether the fake core `record` still beats: its heartbeat file changed just now."""
    beat = f"{RECORD}.{record['pid']}.alive"
    return os.path.exists(beat) and time.time() - os.path.getmtime(beat) < within


def route_script(server):
    return "; ".join([
        f"$gw = (Find-NetRoute -RemoteIPAddress '{server}' -ErrorAction SilentlyContinue | "
        "Where-Object { $_.NextHop } | Select-Object -First 1).NextHop",
        f"if ($gw) {{ route add {server} mask 255.255.255.255 $gw metric 1 | Out-Null }}",
        "$idx = $null",
        "for ($i = 0; $i -lt 30; $i++) { $idx = (Get-NetAdapter -Name 'ZavruTun' -ErrorAction "
        "SilentlyContinue).ifIndex; if ($idx) { break }; Start-Sleep -Milliseconds 500 }",
        'if ($idx -and $gw) { netsh interface ip set address name="ZavruTun" static 10.0.0.2 255.255.255.0 | '
        "Out-Null; route add 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF $idx metric 1 | Out-Null; route add 128.0.0.0 "
        "mask 128.0.0.0 0.0.0.0 IF $idx metric 1 | Out-Null }",
        "Write-Output $gw",
        "Write-Output $idx",
    ])


class Window:
    """The client's window on the virtual screen, found by its title."""

    def __init__(self, timeout):
        self.id = wait_until("the client's window", self._find, timeout, interval=1)

    @staticmethod
    def _find():
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                                capture_output=True, text=True, check=False)
        ids = result.stdout.split()
        return ids[0] if ids else None

    def origin(self):
        """The top-left corner of the client area on the screen. Without a window manager wine
        may draw the frame itself, inside the X window: equal borders, the caption on top."""
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.id], capture_output=True,
                             text=True, check=True).stdout
        values = {k: int(v) for k, v in (line.split("=", 1) for line in out.split()) if v.lstrip("-").isdigit()}
        border = max(0, (values["WIDTH"] - CLIENT_SIZE[0]) // 2)
        top = max(0, values["HEIGHT"] - CLIENT_SIZE[1] - border)
        return values["X"] + border, values["Y"] + top

    def click(self, point):
        x, y = self.origin()
        target = (x + point[0], y + point[1])
        # xdotool's --sync waits for the pointer's motion, which never comes when it is already
        # there (it gives up after 15 s).
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True,
                             check=True).stdout
        here = {k: v for k, v in (line.split("=", 1) for line in out.split())}
        if (int(here.get("X", -1)), int(here.get("Y", -1))) != target:
            subprocess.run(["xdotool", "mousemove", "--sync", str(target[0]), str(target[1])], check=True)
            time.sleep(0.2)
        subprocess.run(["xdotool", "click", "1"], check=True)

    def screenshot(self, name):
        path = os.path.join(SHOTS, name)
        subprocess.run(["import", "-window", self.id, path], check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        return path


def kill_client(proc, exe_winpath):
    """Kills the client outright (SIGKILL), with every process of this machine that runs it."""
    pids = {proc.pid} if proc and proc.poll() is None else set()
    needle = exe_winpath.encode()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if needle in f.read():
                        pids.add(int(entry))
            except OSError:
                pass
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if proc:
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            pass


results = []


def step(name):
    def wrap(fn):
        started = time.monotonic()
        try:
            fn()
            results.append((name, True))
            print(f"PASS   {name} ({time.monotonic() - started:.1f}s)", flush=True)
        except Exception as e:
            results.append((name, False))
            print(f"FAIL!  {name}: {e}", flush=True)
            traceback.print_exc()
            raise
        return fn
    return wrap


def replies(proc, timeout=120):
    """The frames the bare client printed, once it has ended, without the service's log lines."""
    out, _ = proc.communicate(timeout=timeout)
    frames = [json.loads(line) for line in out.splitlines() if line.strip()]
    return [frame for frame in frames if frame.get("ev") != "log"]


def parsed_exe(path):
    """The manifest and subsystem of an executable of the deployment folder."""
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True,
                             check=True).stdout
    subsystem = next((line.split()[1] for line in headers.splitlines() if line.split()[:1] == ["Subsystem"]), None)
    with open(path, "rb") as f:
        image = f.read()
    start = image.find(b"<assembly")
    return subsystem, image[start:image.find(b"</assembly>", start)].decode(), image


def main():
    shutil.rmtree(SHOTS, ignore_errors=True)
    os.makedirs(SHOTS)
    for old in (RECORD, WINDOW_LOG):
        if os.path.exists(old):
            os.remove(old)
    for stale in os.listdir(WORK):
        if stale.startswith("calls.jsonl."):
            os.remove(os.path.join(WORK, stale))

    wine = Wine(os.path.join(WORK, "wineprefix"))
    ctx = {}  # what one step finds and a later one checks
    emulator = None
    keeper = None
    windows = []  # every window started, killed at the end
    folder = wine.c_drive("Program Files", "Zavru VPN")
    client_env = {"QT_LOGGING_RULES": "zavru.*.debug=true"}

    live_log = wine.c_drive("users", "root", "AppData", "Local", "Zavru", TITLE, "logs", "zavru-vpn.log")

    def save_window_log():
        """The window's own log, kept before a later window starts a new one."""
        if os.path.exists(live_log):
            shutil.copy2(live_log, WINDOW_LOG)

    def window_log():
        if not os.path.exists(live_log):
            return ""
        with open(live_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def start_window(log_name):
        proc = wine.start(INSTALLED_EXE, open(os.path.join(WORK, log_name), "wb"), client_env)
        windows.append(proc)
        return proc

    def route_runs():
        return [r for r in records("powershell") if "Find-NetRoute" in r["argv"][-1]]

    def cleanups():
        expected = ("route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 1; "
                    "route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF 1; "
                    f"route delete {SERVER}")
        return [r for r in records("powershell") if r["argv"][-1] == expected]

    try:
        @step("the executables: window GUI and asInvoker, service console and asInvoker, versions")
        def executables():
            subsystem, manifest, image = parsed_exe(os.path.join(DEPLOY, "zavru-vpn.exe"))
            assert subsystem == "00000002", "the window is not a GUI-subsystem program"
            assert 'level="asInvoker"' in manifest, manifest
            assert "PerMonitorV2" in manifest, manifest
            assert "activeCodePage" not in manifest, "the code page must stay the system's"
            assert "ProductVersion".encode("utf-16-le") in image
            subsystem, manifest, image = parsed_exe(os.path.join(DEPLOY, "zavru-vpn-service.exe"))
            assert subsystem == "00000003", "the service is not a console program"
            assert 'level="asInvoker"' in manifest, manifest
            assert "ProductVersion".encode("utf-16-le") in image
            for gui in ("Qt6Gui.dll", "Qt6Quick.dll", "Qt6Qml.dll"):
                assert gui.encode() not in image, f"the service links {gui}"

        @step("wine prefix and the machine's fingerprint")
        def prefix():
            nonlocal keeper
            if not os.path.exists(os.path.join(wine.prefix, "system.reg")):
                wine.run("wineboot", "-i", timeout=600)
            # A first start on this prefix: the client registers afresh; no service is left.
            wine.run("reg", "delete", r"HKCU\Software\Zavru", "/f", check=False)
            wine.run("sc", "delete", SERVICE, check=False)
            # Services get the system's environment from the registry, read when wine starts.
            wine.run("reg", "add", r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment",
                     "/v", "ZAVRU_FAKE_RECORD", "/d", winpath(RECORD), "/f")
            # Wine has no filtering platform, and leak protection is on by default: the service
            # takes the recording stand-in beside it over wine's own library.
            wine.run("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "fwpuclnt", "/d", "native,builtin",
                     "/f")
            wine.kill_server()
            ctx["fingerprint"] = wine.reg_value(r"HKLM\SOFTWARE\Microsoft\Cryptography", "MachineGuid")
            assert ctx["fingerprint"], "wine's registry has no MachineGuid"
            # Started once the prefix is up: a console program that starts it on a screen
            # leaves the next wine process waiting.
            keeper = wine.keeper()
            time.sleep(2)

        @step("installer: per machine, both programs, the service registered (automatic, LocalSystem) and running")
        def install():
            # An earlier run's stand-in, which the test put there itself, goes first.
            if os.path.exists(os.path.join(folder, "fwpuclnt.dll")):
                os.remove(os.path.join(folder, "fwpuclnt.dll"))
            wine.run(INSTALLER, "/S", "/D=C:\\elsewhere", timeout=600)
            for part in ("zavru-vpn.exe", "zavru-vpn-service.exe", "uninstall.exe", "qt.conf",
                         os.path.join("xray", "xray.exe"), os.path.join("plugins", "platforms", "qwindows.dll")):
                assert os.path.exists(os.path.join(folder, part)), part
            assert not os.path.exists(wine.c_drive("elsewhere")), "the folder was chosen by /D"
            # The stand-in is the test's own: the installer puts none in the folder.
            assert not os.path.exists(os.path.join(folder, "fwpuclnt.dll")), "the installer shipped the stand-in"
            assert os.path.exists(wine.c_drive("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                               f"{TITLE}.lnk"))
            assert wine.reg_value(UNINSTALL_KEY, "DisplayName") == TITLE
            assert "uninstall.exe" in (wine.reg_value(UNINSTALL_KEY, "UninstallString") or "")
            assert wine.reg_value(SERVICE_KEY, "ImagePath") == f'"{INSTALLED}\\zavru-vpn-service.exe"'
            assert int(wine.reg_value(SERVICE_KEY, "Start"), 0) == 2, "not started automatically"
            assert int(wine.reg_value(SERVICE_KEY, "Type"), 0) == 0x10, "not a process of its own"
            assert wine.reg_value(SERVICE_KEY, "ObjectName") == "LocalSystem"
            assert wine.reg_value(SERVICE_KEY, "DisplayName") == TITLE
            # Its start runs the route repair: it waits for the network's store and TCP/IP. Wine's
            # sc.exe knows no "failureflag": the install goes on all the same.
            depends = wine.reg_value(SERVICE_KEY, "DependOnService") or ""
            assert "Nsi" in depends and "TcpIp" in depends, depends
            wait_until("the service running", lambda: wine.service_state() == "RUNNING", 60)

        # The stand-ins where the service and the window find them. Wine's Network List Manager
        # never ends its enumeration of the networks (IEnumNetworks::Next), so Qt's
        # network-information backend, which the window loads while connected to hear of
        # network changes, would hang it here. Without the backend the window assumes it is
        # online and hears of no changes.
        if os.path.isdir(folder):
            shutil.copy2(os.path.join(FAKES, "xray", "xray.exe"), os.path.join(folder, "xray", "xray.exe"))
            shutil.copy2(os.path.join(FAKES, "cmd", "cmd.exe"), os.path.join(folder, "cmd.exe"))
            ps_dir = wine.c_drive("windows", "system32", "WindowsPowerShell", "v1.0")
            os.makedirs(ps_dir, exist_ok=True)
            shutil.copy2(os.path.join(FAKES, "powershell", "powershell.exe"), os.path.join(ps_dir, "powershell.exe"))
            plugin = os.path.join(folder, "plugins", "networkinformation", "qnetworklistmanager.dll")
            if os.path.exists(plugin):
                os.remove(plugin)
            # The filtering platform's stand-in, which the service loads at its start: it starts again.
            shutil.copy2(os.path.join(FAKES, "fwpuclnt", "fwpuclnt.dll"), os.path.join(folder, "fwpuclnt.dll"))
            wine.run("sc", "stop", SERVICE, check=False)
            wait_until("the service stopped", lambda: wine.service_state() == "STOPPED", 60)
            wine.run("sc", "start", SERVICE, check=False)
            wait_until("the service running again", lambda: wine.service_state() == "RUNNING", 60)

        @step("the service's channel: the core is the service's child, config.json under Program Files")
        def channel_core():
            proc = wine.service_client("hello", f"startCore={CLIENT_ID}", "setUpRoutes", "cleanUp", "stopCore")
            frames = replies(proc)
            assert proc.returncode == 0, frames
            assert frames[0].get("id") == 1, frames
            core = records("xray")[-1]
            assert core["argv"][1:] == ["-c", INSTALLED_CONFIG], core
            assert core["config"] == "ok", core
            assert core["parent"].lower() == "zavru-vpn-service.exe", core
            with open(os.path.join(folder, "xray", "config.json"), encoding="utf-8") as f:
                assert CLIENT_ID in f.read()
            wait_until("the core's end", lambda: not core_alive(core), 30)

        @step("the service's pipe has the protected name, SYSTEM as owner and the service manager's process")
        def channel_pipe():
            # The bare client opens \\.\pipe\ProtectedPrefix\Administrators\ZavruVPN\service and
            # checks its server as the window does. That a standard user cannot create a name under
            # ProtectedPrefix is Windows' rule, which wine does not keep (every process here may):
            # it is left to a Windows machine.
            proc = wine.service_client("check", "hello")
            frames = replies(proc)
            assert proc.returncode == 0, frames
            assert frames[0] == {"check": "ok"}, frames

        @step("the route script reaches powershell.exe under the system folder, unchanged, from the service")
        def channel_routes():
            call = wait_until("the route script", route_runs, 30)[0]
            # PowerShell's PATH holds the system folders only, whatever the service's has.
            folders = [f.lower().rstrip("\\") for f in call["path"].split(";") if f]
            assert folders and all(f.startswith("c:\\windows") for f in folders), call["path"]
            assert call["program"].lower() == r"c:\windows\system32\windowspowershell\v1.0\powershell.exe", call
            assert call["parent"].lower() == "zavru-vpn-service.exe", call
            assert call["argv"][1:] == ["-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                        route_script(SERVER)], call["argv"]
            assert 'name=\\"ZavruTun\\"' in call["commandLine"], call["commandLine"]
            assert cleanups(), "no clean-up"

        @step("a client of the channel killed outright: the service deletes the routes, then ends the core")
        def channel_killed():
            before_cleanups = len(cleanups())
            before = len(records("xray"))
            proc = wine.service_client("hello", f"startCore={CLIENT_ID}", "setUpRoutes", hold=True)
            core = wait_until("the core's start", lambda: records("xray")[before:], 60)[0]
            wait_until("the routes", lambda: len(route_runs()) >= 2, 60)
            wait_until("the core running", lambda: core_alive(core), 30)
            kill_client(proc, "service_client.exe")
            wait_until("the clean-up", lambda: len(cleanups()) > before_cleanups, 60)
            wait_until("the core's end", lambda: not core_alive(core), 30)
            assert wine.service_state() == "RUNNING"

        @step("the service stopped by the service manager ends the session first")
        def service_stop():
            before_cleanups = len(cleanups())
            rows_before = len(fwpm("FwpmFilterAdd0", "the tunnel's interface"))
            before = len(records("xray"))
            proc = wine.service_client("hello", f"startCore={CLIENT_ID}", "setUpRoutes", hold=True)
            core = wait_until("the core's start", lambda: records("xray")[before:], 60)[0]
            wait_until("the routes", lambda: len(route_runs()) >= 3, 60)
            # The tunnel's own rows (its DNS, IPv6 blocked) hold the engine open.
            wait_until("the tunnel's rows", lambda: len(fwpm("FwpmFilterAdd0", "the tunnel's interface")) > rows_before,
                       60)
            closes = len(fwpm("FwpmEngineClose0"))
            wine.run("sc", "stop", SERVICE, check=False)
            wait_until("the engine closed at the service's stop", lambda: len(fwpm("FwpmEngineClose0")) > closes, 60)
            wait_until("the clean-up", lambda: len(cleanups()) > before_cleanups, 60)
            wait_until("the core's end", lambda: not core_alive(core), 30)
            wait_until("the service stopped", lambda: wine.service_state() == "STOPPED", 60)
            proc.stdin.close()
            proc.wait(30)
            wine.run("sc", "start", SERVICE, check=False)  # wine's sc may answer before it runs
            wait_until("the service running again", lambda: wine.service_state() == "RUNNING", 60)

        emulator = Emulator(EMULATOR, API_PORT)
        window = None

        @step("the installed window starts under wine: registration reaches the emulator with wine's MachineGuid")
        def registration():
            nonlocal window
            start_window("client.log")
            window = Window(timeout=180)
            devices = wait_until("the registration", lambda: emulator.state().get("devices"), 120)
            assert [d["device_fingerprint"] for d in devices] == [ctx["fingerprint"]], devices
            ctx["user_id"] = devices[0]["user_id"]
            stored = wait_until("the stored account id", lambda: wine.reg_value(
                r"HKCU\Software\Zavru\Zavru VPN", "userId"), 30)
            assert stored == ctx["user_id"], (stored, ctx["user_id"])
            time.sleep(3)  # the loading view gives way to the home tab
            window.screenshot("01-home.png")

        @step("connect through the service: armed before the core, the core gets exactly -c and its path, the routes are set up, then the tunnel's rows")
        def connect():
            before = len(records("xray"))
            routes_before = len(route_runs())
            blocks_before = len(fwpm("FwpmFilterAdd0", "all IPv4"))
            tunnel_before = len(fwpm("FwpmFilterAdd0", "the tunnel's interface"))
            window.click(CONNECT_BUTTON)
            core = wait_until("the core's start", lambda: records("xray")[before:], 60)[0]
            assert core["argv"][1:] == ["-c", INSTALLED_CONFIG], core
            assert core["parent"].lower() == "zavru-vpn-service.exe", core
            call = wait_until("the route script", lambda: route_runs()[routes_before:], 60)[0]
            assert call["argv"][-1] == route_script(SERVER), call["argv"]
            # Leak protection is on by default: the block is armed before the core starts, the
            # tunnel's rows come after the route script, in a session that ends with the service.
            blocks = fwpm("FwpmFilterAdd0", "all IPv4")[blocks_before:]
            assert blocks and blocks[0]["time"] <= core["time"], (blocks[:1], core["time"])
            rows = wait_until("the tunnel's rows", lambda: fwpm("FwpmFilterAdd0", "the tunnel's interface")[
                tunnel_before:], 60)
            assert rows[0]["time"] >= call["time"], (rows[0], call["time"])
            opens = fwpm("FwpmEngineOpen0")
            assert opens and opens[-1]["flags"] & 1, opens[-1:]  # FWPM_SESSION_FLAG_DYNAMIC
            # Connected: the traffic meter asks for the adapter's counters.
            wait_until("the traffic meter", lambda: [
                r for r in records("powershell") if "Get-NetAdapterStatistics" in r["argv"][-1]], 60)
            ctx["core"] = core
            time.sleep(2)
            window.screenshot("02-connected.png")

        @step("disconnect: the routes are deleted, the core ends, then the engine is closed")
        def disconnect():
            before = len(cleanups())
            closes = len(fwpm("FwpmEngineClose0"))
            window.click(CONNECT_BUTTON)
            wait_until("the clean-up", lambda: len(cleanups()) > before, 60)
            wait_until("the core's end", lambda: not core_alive(ctx["core"]), 30)
            close = wait_until("the engine closed", lambda: fwpm("FwpmEngineClose0")[closes:], 30)[0]
            assert close["time"] >= cleanups()[-1]["time"], (close, cleanups()[-1])
            time.sleep(2)
            window.screenshot("03-disconnected.png")

        @step("a squatter at the pipe's name, the service stopped: it gets no byte, the window says the service does not answer")
        def squatter():
            record = os.path.join(WORK, "squatter.jsonl")
            if os.path.exists(record):
                os.remove(record)
            wine.run("sc", "stop", SERVICE, check=False)
            wait_until("the service stopped", lambda: wine.service_state() == "STOPPED", 60)
            # Wine lets any process create the protected name; Windows lets only the administrators
            # and SYSTEM, so there the squatter could not even be here. The window's check of the
            # server is what this step shows.
            squat = subprocess.Popen(["wine", os.path.join(FAKES, "service_client", "service_client.exe"), "squat",
                                      winpath(record)], env=wine.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True)
            try:
                assert "squatting" in squat.stdout.readline(), "the squatter did not take the name"
                cores = len(records("xray"))
                window.click(CONNECT_BUTTON)

                def squatted():
                    if not os.path.exists(record):
                        return []
                    with open(record, encoding="utf-8") as f:
                        return [json.loads(line) for line in f if line.strip()]
                visits = wait_until("the window's visit", squatted, 60)
                assert all(v["received"] == "" for v in visits), visits
                wait_until("the service does not answer", lambda: "not available: служба Zavru VPN не отвечает"
                           in window_log(), 60)
                assert "not the service at its pipe" in window_log()
                time.sleep(2)
                window.screenshot("03b-squatter.png")
                assert all(v["received"] == "" for v in squatted()), squatted()
                assert len(records("xray")) == cores
            finally:
                kill_client(squat, "service_client.exe")
                wine.run("sc", "start", SERVICE, check=False)
            wait_until("the service running again", lambda: wine.service_state() == "RUNNING", 60)

        @step("top-up runs cmd /c start \"\" <link>")
        def top_up():
            window.click(NAV_ACCOUNT)
            time.sleep(2)
            window.screenshot("04-account.png")
            window.click(TOP_UP_BUTTON)
            call = wait_until("cmd", lambda: records("cmd"), 60)[0]
            assert call["argv"][1:] == ["/c", "start", "", BOT_URL], call
            assert call["commandLine"].endswith(f'/c start "" {BOT_URL}'), call["commandLine"]
            window.click(NAV_HOME)

        @step("a window killed outright: the service deletes the routes and ends the core")
        def killed():
            # The top-up's browser start may have taken the focus: the home tab is asked for again.
            window.click(NAV_HOME)
            time.sleep(2)
            window.screenshot("05-home-again.png")
            before = len(records("xray"))
            before_cleanups = len(cleanups())
            routes_before = len(route_runs())
            window.click(CONNECT_BUTTON)
            try:
                started = wait_until("the core's second start", lambda: records("xray")[before:], 20)
            except AssertionError:  # the click went to the window's activation: once more
                window.click(CONNECT_BUTTON)
                started = wait_until("the core's second start", lambda: records("xray")[before:], 60)
            core = started[0]
            wait_until("the core running", lambda: core_alive(core), 30)
            # Connected: the routes are set up (their script runs after the start check).
            wait_until("the route script", lambda: route_runs()[routes_before:], 60)
            time.sleep(2)
            closes = len(fwpm("FwpmEngineClose0"))
            for proc in windows:
                kill_client(proc, INSTALLED_EXE)
            wait_until("the engine closed", lambda: len(fwpm("FwpmEngineClose0")) > closes, 30)
            wait_until("the clean-up", lambda: len(cleanups()) > before_cleanups, 60)
            wait_until("the core's end", lambda: not core_alive(core), 30)

        save_window_log()

        @step("uninstaller: the service, the program, an earlier version's files, config.json, the route record and the user's Run value go; the account id stays")
        def uninstall():
            wine.run("reg", "add", RUN_KEY, "/v", TITLE, "/d", f'"{INSTALLED_EXE}"', "/f")
            start_window("installed.log")  # asked to quit by the uninstaller
            Window(timeout=180)
            os.remove(os.path.join(folder, "cmd.exe"))  # the test's own stand-in
            # What an earlier version left in the folder, and a route record of the service's
            # (under wine its settings are the user's, beside the account id).
            os.makedirs(os.path.join(folder, "plugins", "styles"), exist_ok=True)
            for old in ("Qt6Widgets.dll", os.path.join("plugins", "styles", "qmodernwindowsstyle.dll")):
                with open(os.path.join(folder, old), "wb") as f:
                    f.write(b"an earlier version's file")
            wine.run("reg", "add", ROUTES_KEY, "/v", "tunIfIndex", "/d", "17", "/f")
            wine.run(INSTALLED + r"\uninstall.exe", "/S", timeout=300)
            # The uninstaller runs on from a copy of itself in the temporary folder.
            wait_until("the install folder's removal", lambda: not os.path.exists(folder), 120)
            assert all(proc.poll() is not None for proc in windows), "the window did not quit"
            assert wine.reg_value(SERVICE_KEY, "ImagePath") is None, "the service is still registered"
            assert wine.service_state() is None
            assert not os.path.exists(wine.c_drive("ProgramData", "Microsoft", "Windows", "Start Menu",
                                                   "Programs", f"{TITLE}.lnk"))
            assert wine.reg_value(UNINSTALL_KEY, "DisplayName") is None
            assert wine.reg_value(RUN_KEY, TITLE) is None
            assert wine.reg_value(ROUTES_KEY, "tunIfIndex") is None, "the route record is still there"
            assert wine.reg_value(r"HKCU\Software\Zavru\Zavru VPN", "userId") == ctx["user_id"]

        @step("the service started by hand says that it is a service, in one line, and exits")
        def by_hand():
            # Wine's dispatcher waits about ten seconds for a control pipe that is not there.
            result = wine.run(os.path.join(DEPLOY, "zavru-vpn-service.exe"), check=False, timeout=120)
            assert result.returncode != 0, result
            lines = [line for line in result.stderr.splitlines() if "zavru-vpn-service" in line]
            assert len(lines) == 1 and "service" in lines[0].split(":", 1)[1], result.stderr[-2000:]
    except Exception:
        pass
    finally:
        if not os.path.exists(WINDOW_LOG):
            save_window_log()
        for proc in windows:
            kill_client(proc, INSTALLED_EXE)
        if keeper:
            keeper.kill()
        wine.kill_server()
        if emulator:
            emulator.stop()

    failed = [name for name, ok in results if not ok]
    print(f"wine client: {len(results) - len(failed)} passed, {len(failed)} failed; "
          f"screenshots in {SHOTS}, window log {WINDOW_LOG}", flush=True)
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
