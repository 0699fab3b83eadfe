"""The few X11 requests the end-to-end tests make of the client's window as a window manager
would: find it, ask it to close (WM_DELETE_WINDOW), read whether it is mapped, unmap it."""
import ctypes
import ctypes.util
import subprocess

_xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XInternAtom.restype = ctypes.c_ulong
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_xlib.XFlush.argtypes = [ctypes.c_void_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def window_of(pid, title="Zavru VPN"):
    """The id of the top-level window of process `pid` named `title`, or None."""
    out = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", f"^{title}$"],
                         capture_output=True, text=True, check=False).stdout.split()
    return int(out[0]) if out else None


def is_mapped(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=False).stdout
    return "IsViewable" in out


def unmap(window):
    subprocess.run(["xdotool", "windowunmap", str(window)], check=False)


def map_window(window):
    subprocess.run(["xdotool", "windowmap", str(window)], check=False)


def ask_to_close(window):
    """WM_PROTOCOLS / WM_DELETE_WINDOW, as a window manager sends for the title bar's close button."""
    display = _xlib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = _xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = _xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        _xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        _xlib.XFlush(display)
    finally:
        _xlib.XCloseDisplay(display)
