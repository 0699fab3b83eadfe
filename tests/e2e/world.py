"""The world around one run of the real client: the service emulator on loopback, the client's
own folder, its preference store, and screenshots of its window."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Emulator:
    def __init__(self, exe, api_port, latency_port=8443, args=()):
        self.api_port = api_port
        self.log = tempfile.NamedTemporaryFile(prefix="zavru-emulator-", suffix=".log", delete=False)
        self.proc = subprocess.Popen([exe, "--port", str(api_port), "--latency-port", str(latency_port), *args],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(self.log.name) as f:
                if "service API on" in f.read():
                    return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        with open(self.log.name) as f:
            raise RuntimeError("the service emulator did not start:\n" + f.read())

    def url(self, path):
        return f"http://127.0.0.1:{self.api_port}{path}"

    def state(self):
        with urllib.request.urlopen(self.url("/admin/state"), timeout=5) as r:
            return json.load(r)

    def post(self, path):
        req = urllib.request.Request(self.url(path), data=b"{}", method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=5) as r:
            return json.load(r)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class App:
    """The real client executable, started with its own home folder (preference store and
    single-instance key) and, optionally, from a folder of its own with another core beside it."""

    def __init__(self, exe, core=None, extra_env=None):
        self.home = tempfile.mkdtemp(prefix="zavru-home-")
        if core:
            folder = tempfile.mkdtemp(prefix="zavru-app-")
            os.makedirs(os.path.join(folder, "xray"))
            shutil.copy2(exe, folder)
            # The service the window starts from beside itself, which runs the core.
            service = os.path.join(os.path.dirname(exe), "zavru-vpn-service")
            if os.path.exists(service):
                shutil.copy2(service, folder)
            shutil.copy2(core, os.path.join(folder, "xray", "xray"))
            exe = os.path.join(folder, os.path.basename(exe))
        self.exe = exe
        self.folder = os.path.dirname(exe)
        env = dict(os.environ)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "FONTCONFIG_FILE": os.path.join(ROOT, "tests", "support", "fonts.conf")})
        env.update(extra_env or {})
        self.log = tempfile.NamedTemporaryFile(prefix="zavru-client-", suffix=".log", delete=False)
        self.proc = subprocess.Popen([exe], env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def screenshot(self, path):
        """Saves the client's window (top-left 430 × 860 of the virtual screen) as PNG."""
        subprocess.run(["import", "-window", "root", "-crop", "430x860+0+0", "+repage", path],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def log_text(self):
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def report_failure(self, ui):
        """After a failed step: what the window showed (when it could be read) and the end of
        the client's log, on standard error."""
        if ui is not None:
            try:
                print("showing:", ui.texts(), file=sys.stderr)
            except Exception:
                pass
        print(self.log_text()[-4000:], file=sys.stderr)

    def stop(self, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode
