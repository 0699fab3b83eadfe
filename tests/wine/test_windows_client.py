#!/usr/bin/env python3
"""The real Windows client under wine: the cross-built zavru-vpn.exe from its deployment folder,
on a virtual screen, beside the service emulator on loopback, with Windows stand-ins for
xray.exe, powershell.exe and cmd.exe in its folder (where Windows looks first for a program
started by name). Driven with the pointer (xdotool); screenshots go to WORK_DIR/screenshots.
Then the installer: a silent install, the installed program's start, and the uninstaller.

Run on a virtual screen (scripts/virtual-screen.sh). Usage:
  test_windows_client.py DEPLOY_DIR FAKES_DIR EMULATOR API_PORT INSTALLER WORK_DIR
"""
import json
import os
import shutil
import signal
import subprocess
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
APP = os.path.join(WORK, "app")
RECORD = os.path.join(WORK, "calls.jsonl")

SERVER = "127.0.0.1"  # the build's server address
BOT_URL = "https://example.org/zavru-bot"  # the build's bot link
TITLE = "Zavru VPN"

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
        result = subprocess.run(["wine", *args], env=self.env, capture_output=True, timeout=timeout,
                                errors="replace")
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

    def kill_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=60)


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
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + point[0]), str(y + point[1])], check=True)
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


def main():
    shutil.rmtree(APP, ignore_errors=True)
    shutil.rmtree(SHOTS, ignore_errors=True)
    os.makedirs(SHOTS)
    if os.path.exists(RECORD):
        os.remove(RECORD)
    for stale in os.listdir(WORK):
        if stale.startswith("calls.jsonl."):
            os.remove(os.path.join(WORK, stale))

    wine = Wine(os.path.join(WORK, "wineprefix"))
    ctx = {}  # what one step finds and a later one checks
    emulator = None
    client = None
    installed = None
    exe = winpath(os.path.join(APP, "zavru-vpn.exe"))
    client_env = {"ZAVRU_FAKE_RECORD": winpath(RECORD), "QT_FORCE_STDERR_LOGGING": "1",
                  "QT_LOGGING_RULES": "zavru.*.debug=true"}
    try:
        @step("the executable: GUI subsystem, manifest, version resource")
        def executable():
            headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(DEPLOY, "zavru-vpn.exe")],
                                     capture_output=True, text=True, check=True).stdout
            assert any(line.split()[:2] == ["Subsystem", "00000002"] for line in headers.splitlines()), \
                "not a GUI-subsystem program"
            with open(os.path.join(DEPLOY, "zavru-vpn.exe"), "rb") as f:
                image = f.read()
            start = image.find(b"<assembly")
            manifest = image[start:image.find(b"</assembly>", start)].decode()
            assert 'level="requireAdministrator"' in manifest, manifest
            assert "PerMonitorV2" in manifest, manifest
            assert "activeCodePage" not in manifest, "the code page must stay the system's"
            assert "ProductVersion".encode("utf-16-le") in image

        @step("wine prefix and the machine's fingerprint")
        def prefix():
            if not os.path.exists(os.path.join(wine.prefix, "system.reg")):
                wine.run("wineboot", "-i", timeout=600)
            # A first start on this prefix: the client registers afresh.
            wine.run("reg", "delete", r"HKCU\Software\Zavru", "/f", check=False)
            ctx["fingerprint"] = wine.reg_value(r"HKLM\SOFTWARE\Microsoft\Cryptography", "MachineGuid")
            assert ctx["fingerprint"], "wine's registry has no MachineGuid"

        # The deployment folder, with the stand-ins where Windows finds them first.
        shutil.copytree(DEPLOY, APP)
        shutil.copy2(os.path.join(FAKES, "xray", "xray.exe"), os.path.join(APP, "xray", "xray.exe"))
        shutil.copy2(os.path.join(FAKES, "powershell", "powershell.exe"), APP)
        shutil.copy2(os.path.join(FAKES, "cmd", "cmd.exe"), APP)
        # Wine's Network List Manager never ends its enumeration of the networks
        # (IEnumNetworks::Next), so Qt's network-information backend, which the client loads
        # while connected to hear of network changes, would hang it here. Without the backend
        # the client assumes it is online and hears of no changes.
        os.remove(os.path.join(APP, "plugins", "networkinformation", "qnetworklistmanager.dll"))

        emulator = Emulator(EMULATOR, API_PORT)
        client_log = open(os.path.join(WORK, "client.log"), "wb")
        client = wine.start(exe, client_log, client_env)
        window = None

        @step("start under wine: registration reaches the emulator with wine's MachineGuid")
        def registration():
            nonlocal window
            window = Window(timeout=180)
            devices = wait_until("the registration", lambda: emulator.state().get("devices"), 120)
            assert [d["device_fingerprint"] for d in devices] == [ctx["fingerprint"]], devices
            ctx["user_id"] = devices[0]["user_id"]
            stored = wait_until("the stored account id", lambda: wine.reg_value(
                r"HKCU\Software\Zavru\Zavru VPN", "userId"), 30)
            assert stored == ctx["user_id"], (stored, ctx["user_id"])
            time.sleep(3)  # the loading view gives way to the home tab
            window.screenshot("01-home.png")

        @step("connect: config.json beside the exe, the core gets exactly -c and its path")
        def connect():
            window.click(CONNECT_BUTTON)
            core = wait_until("the core's start", lambda: records("xray"), 60)[0]
            config = winpath(os.path.join(APP, "xray", "config.json"))
            assert core["argv"][1:] == ["-c", config], core
            assert core["config"] == "ok", core
            with open(os.path.join(APP, "xray", "config.json"), encoding="utf-8") as f:
                assert json.load(f)["inbounds"][0]["settings"]["name"] == "ZavruTun"
            ctx["core"] = core

        @step("route script reaches powershell.exe unchanged through Windows quoting")
        def routes():
            calls = wait_until("the route script", lambda: [
                r for r in records("powershell") if "Find-NetRoute" in r["argv"][-1]], 60)
            call = calls[0]
            assert call["argv"][1:] == ["-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                        route_script(SERVER)], call["argv"]
            assert 'name=\\"ZavruTun\\"' in call["commandLine"], call["commandLine"]
            # Connected: the traffic meter asks for the adapter's counters.
            wait_until("the traffic meter", lambda: [
                r for r in records("powershell") if "Get-NetAdapterStatistics" in r["argv"][-1]], 60)
            time.sleep(2)
            window.screenshot("02-connected.png")

        @step("disconnect: the routes are deleted and the core ends")
        def disconnect():
            window.click(CONNECT_BUTTON)
            expected = ("route delete 0.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; "
                        "route delete 128.0.0.0 mask 128.0.0.0 0.0.0.0 IF 17; "
                        f"route delete {SERVER}")
            wait_until("the clean-up", lambda: [
                r for r in records("powershell") if r["argv"][-1] == expected], 60)
            wait_until("the core's end", lambda: not core_alive(ctx["core"]), 30)
            time.sleep(2)
            window.screenshot("03-disconnected.png")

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

        @step("a client killed outright takes its core with it")
        def killed():
            time.sleep(2)
            before = len(records("xray"))
            window.click(CONNECT_BUTTON)
            core = wait_until("the core's second start", lambda: records("xray")[before:], 60)[0]
            wait_until("the core running", lambda: core_alive(core), 30)
            kill_client(client, exe)
            wait_until("the core's end with the client", lambda: not core_alive(core), 30)

        @step("installer: silent install per machine, shortcut, installed-programs entry")
        def install():
            wine.run(INSTALLER, "/S", timeout=600)
            folder = wine.c_drive("Program Files", "Zavru VPN")
            for part in ("zavru-vpn.exe", "uninstall.exe", "qt.conf", os.path.join("xray", "xray.exe"),
                         os.path.join("plugins", "platforms", "qwindows.dll")):
                assert os.path.exists(os.path.join(folder, part)), part
            assert os.path.exists(wine.c_drive("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                               f"{TITLE}.lnk"))
            key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZavruVPN"
            assert wine.reg_value(key, "DisplayName") == TITLE
            assert "uninstall.exe" in (wine.reg_value(key, "UninstallString") or "")

        @step("the installed program starts and reaches the emulator")
        def run_installed():
            nonlocal installed
            seen = len(open(emulator.log.name, errors="replace").read().split("/api/device/register"))
            log = open(os.path.join(WORK, "installed.log"), "wb")
            installed = wine.start(r"C:\Program Files\Zavru VPN\zavru-vpn.exe", log)
            shown = Window(timeout=180)
            wait_until("its registration", lambda: len(
                open(emulator.log.name, errors="replace").read().split("/api/device/register")) > seen, 120)
            time.sleep(3)
            shown.screenshot("05-installed.png")
            kill_client(installed, r"C:\Program Files\Zavru VPN\zavru-vpn.exe")

        @step("uninstaller removes the program and keeps the account id")
        def uninstall():
            folder = wine.c_drive("Program Files", "Zavru VPN")
            wine.run(r"C:\Program Files\Zavru VPN\uninstall.exe", "/S", timeout=300)
            # The uninstaller runs on from a copy of itself in the temporary folder.
            wait_until("the install folder's removal", lambda: not os.path.exists(folder), 120)
            assert not os.path.exists(wine.c_drive("ProgramData", "Microsoft", "Windows", "Start Menu",
                                                   "Programs", f"{TITLE}.lnk"))
            key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZavruVPN"
            assert wine.reg_value(key, "DisplayName") is None
            assert wine.reg_value(r"HKCU\Software\Zavru\Zavru VPN", "userId") == ctx["user_id"]
    except Exception:
        pass
    finally:
        kill_client(client, exe)
        kill_client(installed, r"C:\Program Files\Zavru VPN\zavru-vpn.exe")
        wine.kill_server()
        if emulator:
            emulator.stop()

    failed = [name for name, ok in results if not ok]
    print(f"wine client: {len(results) - len(failed)} passed, {len(failed)} failed; "
          f"screenshots in {SHOTS}, client log {os.path.join(WORK, 'client.log')}", flush=True)
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
