"""Drives a running client through the accessibility tree (AT-SPI), as an assistive tool would.

Used by the whole-client test; needs Debian's python3-pyatspi and a session bus with the AT-SPI
bus running (see run_e2e.sh).
"""
import subprocess
import time

import pyatspi


class Timeout(AssertionError):
    pass


def _showing(acc):
    try:
        states = acc.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


class Client:
    """The accessibility tree of one application, looked up by its name."""

    def __init__(self, app_name="Zavru VPN", timeout=30.0, process=None):
        """Waits for the application to show itself; `process` (a Popen) ends the wait early,
        with its exit status, when the program has ended instead."""
        self.app = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process is not None and process.poll() is not None:
                raise Timeout(f"{app_name!r} ended (exit status {process.returncode}) before it "
                              "showed itself on the accessibility bus")
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == app_name:
                    self.app = app
                    return
            time.sleep(0.2)
        raise Timeout(f"no application named {app_name!r} on the accessibility bus")

    # --- lookups -------------------------------------------------------------------------------
    def nodes(self, showing_only=True, root=None):
        """Every node below `root` (the application when None)."""
        out = []
        stack = [root or self.app]
        while stack:
            acc = stack.pop()
            try:
                count = acc.childCount
            except Exception:
                continue
            for i in range(count):
                try:
                    child = acc.getChildAtIndex(i)
                except Exception:
                    continue
                if child is None:
                    continue
                stack.append(child)
                if not showing_only or _showing(child):
                    out.append(child)
        return out

    def find(self, name=None, role=None, contains=None, showing_only=True):
        for acc in self.nodes(showing_only):
            try:
                acc_name = acc.name or ""
                if name is not None and acc_name != name:
                    continue
                if contains is not None and contains not in acc_name:
                    continue
                if role is not None and acc.getRoleName() != role:
                    continue
                return acc
            except Exception:
                continue
        return None

    def subtree_names(self, root):
        """The names of the showing nodes below `root` (a dialog, say)."""
        return [acc.name for acc in self.nodes(root=root) if acc.name]

    def texts(self):
        """The names of every showing node, for assertions and failure messages."""
        names = []
        for acc in self.nodes():
            try:
                if acc.name:
                    names.append(acc.name)
            except Exception:
                pass
        return names

    def wait_for(self, timeout=20.0, **query):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            acc = self.find(**query)
            if acc is not None:
                return acc
            time.sleep(0.1)
        raise Timeout(f"nothing matching {query} within {timeout}s; showing: {self.texts()}")

    def wait_gone(self, timeout=20.0, **query):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.find(**query) is None:
                return
            time.sleep(0.1)
        raise Timeout(f"{query} still showing after {timeout}s")

    # --- actions -------------------------------------------------------------------------------
    def press(self, timeout=20.0, **query):
        return self.press_node(self.wait_for(timeout=timeout, **query), query)

    @staticmethod
    def press_node(acc, query=None):
        """Runs the press action of a node, also one found earlier that no longer shows."""
        action = acc.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("press", "Press", "click", "activate", "SetFocus") and action.getName(i) != "SetFocus":
                action.doAction(i)
                return acc
        if action.nActions:
            action.doAction(0)
            return acc
        raise AssertionError(f"{query or acc.name} has no action")

    def type_text(self, text, timeout=20.0, **query):
        """Types into a text field: through its editable-text interface where the toolkit
        offers one, otherwise by focusing it and sending the keystrokes."""
        acc = self.wait_for(timeout=timeout, **query)
        try:
            acc.queryEditableText().setTextContents(text)
            return acc
        except (NotImplementedError, AttributeError):
            pass
        # No window manager gives the window the keyboard: focus it, click into the field, type.
        # A field on a sheet that is still rising moves under the pointer, so check and retry.
        for _ in range(5):
            time.sleep(0.5)
            x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            subprocess.run(["xdotool", "search", "--name", self.app.name, "windowfocus"], check=False)
            subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
            time.sleep(0.2)
            subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=False)
            subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
            time.sleep(0.2)
            try:
                typed = acc.queryText().getText(0, -1)
            except Exception:
                typed = text  # no text interface: trust the keystrokes
            if typed == text:
                break
        return acc
