"""Other applications for the Select & Read tests, each a small X client run as its own process.

usage: selection_fixtures.py MODE [TEXT]

Modes (each prints "ready <window id>" or the outcome on standard output):
  gtk TEXT            a GTK window whose focused text view has TEXT selected; it offers the
                      selection only to the accessibility tree (no primary selection, Ctrl+C copies nothing)
  primary TEXT        a plain X window that owns the primary selection with TEXT and ignores Ctrl+C
  copy TEXT           a plain X window that copies TEXT to the clipboard on Ctrl+C
  terminal [TEXT]     like copy, but its class says xterm; owns the primary selection when TEXT is given
  owner TEXT          owns the clipboard with TEXT (as text and as HTML) plus 600 kB of picture data,
                      like an application the user copied from
  read                prints the clipboard as JSON: {owner, text, html, picture_sha256}
  grab KEYS           grabs a shortcut such as ctrl+alt+s and prints "grabbed" or "refused"

Every window prints "copy" when it is sent Ctrl+C; the plain X windows print "mark" when F12 is
pressed in them, which a test presses to know that every key sent before it has arrived.
"""

from __future__ import annotations

import hashlib
import json
import os
import select
import sys
import time

PICTURE = bytes((i * 7 + 3) % 251 for i in range(600_000))


def say(*words) -> None:
    print(*words, flush=True)


# ---------------------------------------------------------------- GTK

def run_gtk(text: str) -> None:
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: F401

    window = Gtk.Window(title="Selection Fixture GTK")
    window.set_default_size(500, 200)
    view = Gtk.TextView()
    buffer = view.get_buffer()
    buffer.set_text("Before. " + text + " After.")

    def refuse_copy(widget):
        say("copy")
        widget.stop_emission_by_name("copy-clipboard")

    view.connect("copy-clipboard", refuse_copy)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    # The selection reaches Quenari only through the accessibility tree (the
    # view offers it as the primary selection from when it is realized).
    buffer.remove_selection_clipboard(view.get_clipboard(Gdk.SELECTION_PRIMARY))
    view.grab_focus()
    start = buffer.get_iter_at_offset(len("Before. "))
    end = buffer.get_iter_at_offset(len("Before. ") + len(text))
    buffer.select_range(start, end)

    def announce():
        say("ready", hex(window.get_window().get_xid()))
        return False

    GLib.idle_add(announce)
    Gtk.main()


# ---------------------------------------------------------------- plain X

class Client:
    def __init__(self) -> None:
        from Xlib import X, Xatom, display

        self.X, self.Xatom = X, Xatom
        self.display = display.Display()
        self.root = self.display.screen().root
        self.atom = self.display.intern_atom
        self.served: dict[int, dict[int, tuple[int, int, bytes]]] = {}  # selection -> target -> (type, format, data)
        self.incr: dict[tuple[int, int], tuple[int, int, bytes, int]] = {}

    def window(self, title: str, wm_class: tuple[str, str]):
        X = self.X
        w = self.root.create_window(
            20, 20, 300, 120, 0, self.display.screen().root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=self.display.screen().white_pixel,
            event_mask=X.KeyPressMask | X.KeyReleaseMask | X.PropertyChangeMask | X.StructureNotifyMask)
        w.set_wm_name(title)
        w.set_wm_class(*wm_class)
        w.change_property(self.atom("_NET_WM_PID"), self.Xatom.CARDINAL, 32, [os.getpid()])
        w.map()
        self.display.sync()
        return w

    def own(self, window, selection: int, formats: dict[int, tuple[int, int, bytes]]) -> None:
        self.served[selection] = formats
        window.set_selection_owner(selection, self.X.CurrentTime)
        self.display.sync()

    def serve(self, event) -> None:
        from Xlib.protocol import event as xevent

        X = self.X
        formats = self.served.get(event.selection, {})
        prop = event.property or event.target
        requestor = event.requestor
        if event.target == self.atom("TARGETS"):
            requestor.change_property(prop, self.Xatom.ATOM, 32, [self.atom("TARGETS"), *formats.keys()])
        elif event.target in formats:
            kind, fmt, data = formats[event.target]
            if len(data) > 100_000:
                requestor.change_attributes(event_mask=X.PropertyChangeMask)
                requestor.change_property(prop, self.atom("INCR"), 32, [len(data)])
                self.incr[(requestor.id, prop)] = (kind, fmt, data, 0)
            else:
                requestor.change_property(prop, kind, fmt, data)
        else:
            prop = X.NONE
        reply = xevent.SelectionNotify(time=event.time, requestor=requestor.id, selection=event.selection,
                                       target=event.target, property=prop)
        requestor.send_event(reply)
        self.display.flush()

    def continue_incr(self, event) -> None:
        key = (event.window.id, event.atom)
        if event.state != self.X.PropertyDelete or key not in self.incr:
            return
        kind, fmt, data, offset = self.incr[key]
        piece = data[offset:offset + 65536]
        event.window.change_property(event.atom, kind, fmt, piece)
        if piece:
            self.incr[key] = (kind, fmt, data, offset + len(piece))
        else:
            del self.incr[key]
        self.display.flush()

    def is_ctrl_c(self, event) -> bool:
        return (event.type == self.X.KeyPress and event.state & self.X.ControlMask
                and self.display.keycode_to_keysym(event.detail, 0) == ord("c"))

    def is_mark(self, event) -> bool:
        from Xlib import XK

        return event.type == self.X.KeyPress and self.display.keycode_to_keysym(event.detail, 0) == XK.XK_F12

    def loop(self, on_copy=None) -> None:
        X = self.X
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                if event.type == X.SelectionRequest:
                    self.serve(event)
                elif event.type == X.PropertyNotify:
                    self.continue_incr(event)
                elif event.type == X.SelectionClear:
                    self.served.pop(event.atom, None)
                elif event.type == X.KeyPress and self.is_ctrl_c(event):
                    say("copy")
                    if on_copy:
                        on_copy()
                elif self.is_mark(event):
                    say("mark")
            select.select([self.display.fileno()], [], [], 0.5)

    def text_formats(self, text: str) -> dict[int, tuple[int, int, bytes]]:
        utf8 = self.atom("UTF8_STRING")
        return {utf8: (utf8, 8, text.encode()), self.Xatom.STRING: (self.Xatom.STRING, 8, text.encode("latin-1", "replace"))}


def run_plain(mode: str, text: str) -> None:
    client = Client()
    wm_class = ("xterm", "XTerm") if mode == "terminal" else ("fixture", "SelectionFixture")
    window = client.window(f"Selection Fixture {mode}", wm_class)
    if mode == "primary" or (mode == "terminal" and text):
        client.own(window, client.Xatom.PRIMARY, client.text_formats(text))
    on_copy = None
    if mode in ("copy", "terminal"):
        def on_copy():
            client.own(window, client.atom("CLIPBOARD"), client.text_formats(text))
    say("ready", hex(window.id))
    client.loop(on_copy)


def run_owner(text: str) -> None:
    client = Client()
    window = client.window("Clipboard Owner", ("owner", "ClipboardOwner"))
    formats = client.text_formats(text)
    html = client.atom("text/html")
    png = client.atom("image/png")
    formats[html] = (html, 8, f"<b>{text}</b>".encode())
    formats[png] = (png, 8, PICTURE)
    client.own(window, client.atom("CLIPBOARD"), formats)
    say("ready", hex(window.id))
    client.loop()


def run_read() -> None:
    client = Client()
    X = client.X
    window = client.root.create_window(0, 0, 1, 1, 0, 0, X.InputOnly, X.CopyFromParent,
                                       event_mask=X.PropertyChangeMask)
    clipboard = client.atom("CLIPBOARD")
    owner = client.display.get_selection_owner(clipboard)

    def fetch(target: str):
        prop = client.atom("FIXTURE_READ")
        window.convert_selection(clipboard, client.atom(target), prop, X.CurrentTime)
        client.display.flush()
        deadline = time.monotonic() + 30  # the owner may be slow to answer on a busy machine
        while time.monotonic() < deadline:
            while client.display.pending_events():
                event = client.display.next_event()
                if event.type == X.SelectionNotify and event.target == client.atom(target):
                    if event.property == X.NONE:
                        return None
                    reply = window.get_full_property(prop, X.AnyPropertyType)
                    window.delete_property(prop)
                    client.display.flush()
                    if reply.property_type != client.atom("INCR"):
                        return bytes(reply.value)
                    data = b""
                    while time.monotonic() < deadline:
                        event = client.display.next_event()
                        if event.type == X.PropertyNotify and event.state == X.PropertyNewValue and event.atom == prop:
                            piece = window.get_full_property(prop, X.AnyPropertyType)
                            window.delete_property(prop)
                            client.display.flush()
                            if not piece or not piece.value:
                                return data
                            data += bytes(piece.value)
                    return None
            select.select([client.display.fileno()], [], [], 0.1)
        return None

    text = fetch("UTF8_STRING")
    html = fetch("text/html")
    picture = fetch("image/png")
    say(json.dumps({
        "owner": owner.id if owner else 0,
        "text": text.decode() if text is not None else None,
        "html": html.decode() if html is not None else None,
        "picture_sha256": hashlib.sha256(picture).hexdigest() if picture is not None else None,
    }))


def run_grab(keys: str) -> None:
    from Xlib import X, XK, display, error

    d = display.Display()
    root = d.screen().root
    mods = 0
    key = None
    for part in keys.lower().split("+"):
        mods |= {"ctrl": X.ControlMask, "alt": X.Mod1Mask, "shift": X.ShiftMask}.get(part, 0)
        if part not in ("ctrl", "alt", "shift"):
            key = d.keysym_to_keycode(XK.string_to_keysym(part))
    failures = []
    root.grab_key(key, mods, True, X.GrabModeAsync, X.GrabModeAsync, onerror=failures.append)
    d.sync()
    say("refused" if failures else "grabbed")
    while True:
        d.next_event()


if __name__ == "__main__":
    mode = sys.argv[1]
    argument = sys.argv[2] if len(sys.argv) > 2 else ""
    if mode == "gtk":
        run_gtk(argument)
    elif mode in ("primary", "copy", "terminal"):
        run_plain(mode, argument)
    elif mode == "owner":
        run_owner(argument)
    elif mode == "read":
        run_read()
    elif mode == "grab":
        run_grab(argument)
    else:
        sys.exit(f"unknown mode {mode}")
