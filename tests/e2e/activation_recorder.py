"""A stand-in window manager that only records activation requests.

It announces on the X server that a window manager supporting
_NET_ACTIVE_WINDOW runs (as one with focus-stealing prevention does), then
prints one JSON line per _NET_ACTIVE_WINDOW request sent to the root window:
{"window": id, "source": 1 for an application, "time": the request's timestamp}.
The first line, {"ready": server time}, comes once it listens. It manages no
window: they map as without a window manager. Run it with Debian's python3;
it needs nothing but libX11.
"""

from __future__ import annotations

import ctypes
import json
import sys

X = ctypes.CDLL("libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XCreateSimpleWindow.restype = ctypes.c_ulong
X.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + [ctypes.c_uint] + [ctypes.c_ulong] * 2
X.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
X.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
X.XFlush.argtypes = [ctypes.c_void_p]

XA_ATOM, XA_WINDOW = 4, 33
PROP_MODE_REPLACE = 0
SUBSTRUCTURE_NOTIFY_MASK, PROPERTY_CHANGE_MASK = 1 << 19, 1 << 22
CLIENT_MESSAGE, PROPERTY_NOTIFY = 33, 28


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("longs", ctypes.c_long * 24)]


def set_property(display, window, name: bytes, kind: int, values: list[int]) -> None:
    data = (ctypes.c_ulong * len(values))(*values)
    X.XChangeProperty(display, window, X.XInternAtom(display, name, 0), kind, 32, PROP_MODE_REPLACE,
                      ctypes.cast(data, ctypes.c_void_p), len(values))


def emit(value: dict) -> None:
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def main() -> int:
    display = X.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    root = X.XDefaultRootWindow(display)
    active = X.XInternAtom(display, b"_NET_ACTIVE_WINDOW", 0)
    check = X.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    set_property(display, check, b"_NET_SUPPORTING_WM_CHECK", XA_WINDOW, [check])
    set_property(display, root, b"_NET_SUPPORTED", XA_ATOM, [active])
    X.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
    X.XSelectInput(display, check, PROPERTY_CHANGE_MASK)
    set_property(display, root, b"_NET_SUPPORTING_WM_CHECK", XA_WINDOW, [check])
    # A property change on our own window tells the server's current time.
    set_property(display, check, b"_QUENARI_TEST_TIME", XA_ATOM, [0])
    X.XFlush(display)

    event = Event()
    while True:
        X.XNextEvent(display, ctypes.byref(event))
        # Both events: type, serial, send_event, display, window, then the fields below (longs).
        if event.type == PROPERTY_NOTIFY and event.longs[4] == check:
            emit({"ready": event.longs[6] & 0xFFFFFFFF})  # atom, then time
        elif event.type == CLIENT_MESSAGE and event.longs[5] == active:
            # message_type, format, then data.l[0] (source) and data.l[1] (timestamp).
            emit({"window": event.longs[4], "source": event.longs[7], "time": event.longs[8] & 0xFFFFFFFF})


if __name__ == "__main__":
    sys.exit(main())
