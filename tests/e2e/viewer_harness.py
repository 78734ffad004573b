"""Drives a real viewer process under X: a pseudo-terminal stands in for the device's line, keys
go in through the XTEST extension, captions and pixels come back from the X server.

Needs DISPLAY (scripts/with-xvfb) and Debian's python3-xlib; run with /usr/bin/python3."""

import os
import re
import signal
import struct
import subprocess
import tempfile
import termios
import time
import tty

from Xlib import X, XK, Xatom, display, protocol
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
PROMPT = "Selected Com Port (1-8)"
WIDTH, HEIGHT = 320, 240


def load_palette():
    """The device's palette, read from the program's own table so the two cannot drift apart."""
    with open(os.path.join(SOURCE_ROOT, "image", "palette.cpp")) as f:
        text = f.read()
    body = text[text.index("{"):]
    entries = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{6})", body)]
    assert len(entries) == 256, len(entries)
    return entries


PALETTE = load_palette()


def frame_bytes(width, height, indices):
    assert len(indices) == width * height and 0xFF not in indices
    return struct.pack(">HH", width, height) + bytes(indices) + b"\xff"


class Device:
    """The device's end of a pseudo-terminal; the viewer opens the other end as its COM port."""

    def __init__(self):
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        os.close(slave)

    def send(self, data):
        view = memoryview(data)
        while view:
            written = os.write(self.master, view)
            view = view[written:]

    def unplug(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None

    close = unplug


def wait_for(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.005)


class Viewer:
    """One viewer process with its window."""

    def __init__(self, binary, ports=None, env=None, cwd=None):
        self.workdir = cwd or tempfile.mkdtemp(prefix="qavel-e2e-")
        child_env = dict(os.environ)
        child_env["SDL_VIDEODRIVER"] = "x11"
        for n, path in (ports or {}).items():
            child_env["QAVEL_COM%d" % n] = path
        child_env.update(env or {})
        self.stderr_path = os.path.join(self.workdir, "viewer.stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([os.path.abspath(binary)], cwd=self.workdir, env=child_env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self._stderr)
        self.x = display.Display()
        self.window = wait_for(self._find_window, what="the viewer's window")
        # Keys go to the focused window; there is no window manager to give it focus.
        wait_for(self._viewable, what="the window to be mapped")
        self.x.set_input_focus(self.window, X.RevertToParent, X.CurrentTime)
        # Caption changes are counted from here on, so that those made just before the window
        # goes away can still be told.
        self.window.change_attributes(event_mask=X.PropertyChangeMask)
        self.x.sync()
        self._caption_changes = 0

    def _find_window(self):
        if self.process.poll() is not None:
            raise AssertionError("viewer exited early with %s: %s" % (self.process.returncode, self.stderr()))
        pending = [self.x.screen().root]
        while pending:
            w = pending.pop()
            try:
                name = w.get_wm_name()
                if name in (PROMPT,) or (name or "").startswith("Qavel Screen Capture"):
                    pid = self._window_pid(w)
                    if pid in (None, self.process.pid):
                        return w
                pending.extend(w.query_tree().children)
            except Exception:  # a window that went away meanwhile
                continue
        return None

    def _window_pid(self, w):
        prop = w.get_full_property(self.x.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
        return prop.value[0] if prop else None

    def _viewable(self):
        return self.window.get_attributes().map_state == X.IsViewable

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def caption(self):
        return self.window.get_wm_name()

    def caption_changes(self):
        """How many times the caption has been set since the window was found."""
        self.x.sync()
        while self.x.pending_events():
            event = self.x.next_event()
            if event.type == X.PropertyNotify and event.atom == Xatom.WM_NAME:
                self._caption_changes += 1
        return self._caption_changes

    def wait_caption(self, text, timeout=10.0):
        wait_for(lambda: self.caption() == text, timeout, "caption %r (now %r)" % (text, self.caption()))

    def key(self, name, hold=0.0):
        code = self.x.keysym_to_keycode(XK.string_to_keysym(name))
        assert code, name
        xtest.fake_input(self.x, X.KeyPress, code)
        self.x.sync()
        if hold:
            time.sleep(hold)
        xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()

    def key_press(self, name):
        xtest.fake_input(self.x, X.KeyPress, self.x.keysym_to_keycode(XK.string_to_keysym(name)))
        self.x.sync()

    def key_release(self, name):
        xtest.fake_input(self.x, X.KeyRelease, self.x.keysym_to_keycode(XK.string_to_keysym(name)))
        self.x.sync()

    def request_close(self):
        """What a window manager sends when the user closes the window."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event)
        self.x.sync()

    def pixels(self):
        """The window's 320 x 240 pixels as 0xRRGGBB values, row by row."""
        image = self.window.get_image(0, 0, WIDTH, HEIGHT, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        assert len(data) == WIDTH * HEIGHT * 4, len(data)
        words = struct.unpack("<%dI" % (WIDTH * HEIGHT), data)
        return [w & 0xFFFFFF for w in words]

    def wait_pixels(self, predicate, timeout=10.0, what="pixels"):
        return wait_for(lambda: (lambda p: p if predicate(p) else None)(self.pixels()), timeout, what)

    def wait_exit(self, timeout=20.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGABRT)
            self.process.wait(5)
            raise AssertionError("viewer did not end within %.0f s (hang)" % timeout)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._stderr.close()
        try:
            self.x.close()
        except Exception:
            pass


def expected_window(frames, start=None):
    """The window's pixels after drawing frames [(width, height, indices)] over start."""
    pixels = list(start) if start is not None else None
    for width, height, indices in frames:
        if pixels is None:
            pixels = [None] * (WIDTH * HEIGHT)
        for y in range(height):
            for x in range(width):
                pixels[y * WIDTH + x] = PALETTE[indices[y * width + x]]
    return pixels


def matches(pixels, expected):
    return all(e is None or p == e for p, e in zip(pixels, expected))
