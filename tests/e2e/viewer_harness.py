"""Drives a real viewer process under X: a pseudo-terminal stands in for the device's line, keys
go in through the XTEST extension, captions and pixels come back from the X server. The native
end-to-end tests and the Windows build's tests under Wine share it.

Needs DISPLAY (scripts/with-xvfb) and Debian's python3-xlib; run with /usr/bin/python3."""

import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

from Xlib import X, XK, Xatom, display, protocol
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
PROMPT = "Selected Com Port (1-8)"
# Options every native viewer of a suite starts with, before its own: the e2e suites run again
# with QAVEL_VIEWER_ARGS=--low-cpu (tests/e2e/CMakeLists.txt).
VIEWER_ARGS = os.environ.get("QAVEL_VIEWER_ARGS", "").split()
WIDTH, HEIGHT = 320, 240


def load_palette():
    """The device's palette, read from the program's own table so the two cannot drift apart."""
    with open(os.path.join(SOURCE_ROOT, "protocol", "palette.cpp")) as f:
        text = f.read()
    entries = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{6})", text[text.index("{"):])]
    assert len(entries) == 256, len(entries)
    return entries


PALETTE = load_palette()


def port_caption(n):
    return "Qavel Screen Capture - COM%d" % n


def pattern(width, height, seed):
    """An asymmetric picture: no two neighbouring pixels alike, never 0xFF (the terminator)."""
    return [(x * 7 + y * 13 + seed) % 255 for y in range(height) for x in range(width)]


def frame_bytes(width, height, indices):
    assert len(indices) == width * height and 0xFF not in indices
    return struct.pack(">HH", width, height) + bytes(indices) + b"\xff"


def read_bmp(path):
    """Width, height and 0xRRGGBB pixels (top row first) of a 24-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"BM", data[:2]
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    assert bits == 24, bits
    row = (width * 3 + 3) // 4 * 4
    pixels = []
    for y in range(height):
        base = offset + (height - 1 - y) * row
        for x in range(width):
            b, g, r = data[base + 3 * x:base + 3 * x + 3]
            pixels.append((r << 16) | (g << 8) | b)
    return width, height, pixels


KEPT_NAME = re.compile(r"qavel-(\d{8}-\d{6})-(\d{3})(-[2-9]|-[1-9]\d+)?\.png$")


def kept_snapshots(folder):
    """The names of the PNGs kept in folder (--snapshot-dir), oldest first: by their time, then
    their suffix. Temporaries and anything else are left out."""
    def order(name):
        match = KEPT_NAME.match(name)
        return match.group(1), match.group(2), int((match.group(3) or "-1")[1:])
    return sorted((n for n in os.listdir(folder) if KEPT_NAME.match(n)), key=order)


def read_png(path):
    """Width, height, palette indices and 0xRRGGBB pixels (top row first) of a palette PNG, read
    with Pillow (Debian's python3-pil)."""
    from PIL import Image
    with Image.open(path) as image:
        assert image.format == "PNG" and image.mode == "P", (image.format, image.mode)
        indices = list(image.getdata())
        palette = image.getpalette()
        colours = [(palette[3 * i] << 16) | (palette[3 * i + 1] << 8) | palette[3 * i + 2]
                   for i in indices]
        return image.width, image.height, indices, colours


def wait_for(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.005)


def expected_window(frames, start=None):
    """The window's pixels after drawing frames [(width, height, indices)] over start; None
    where nothing has been drawn."""
    pixels = list(start) if start is not None else [None] * (WIDTH * HEIGHT)
    for width, height, indices in frames:
        for y in range(height):
            for x in range(width):
                pixels[y * WIDTH + x] = PALETTE[indices[y * width + x]]
    return pixels


def matches(pixels, expected):
    return all(e is None or p == e for p, e in zip(pixels, expected))


def region(pixels, width, height):
    """The top-left width x height corner of a window's pixels."""
    return [pixels[y * WIDTH + x] for y in range(height) for x in range(width)]


def lock_folder():
    return "/run/lock" if os.path.isdir("/run/lock") else "/var/lock"


def lock_path(device_path):
    """The UUCP lock file of a device: LCK..pts_3 for /dev/pts/3."""
    real = os.path.realpath(device_path)
    name = real[len("/dev/"):] if real.startswith("/dev/") else real.lstrip("/")
    return os.path.join(lock_folder(), "LCK.." + name.replace("/", "_"))


def lock_content(pid):
    return b"%10d\n" % pid


def lock_of(path):
    """A lock file's content, None when there is none. Once our pty is gone, its number may be
    another test's, with a lock of its own under the same name."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


_CONTROLLING_TERMINAL = (
    "import fcntl, os, sys, termios; os.setsid(); fd = os.open(sys.argv[1], os.O_RDWR); "
    "fcntl.ioctl(fd, termios.TIOCSCTTY, 0); os.close(fd); os.execv(sys.argv[2], sys.argv[2:])")


def with_controlling_terminal(path):
    """A command prefix that runs a program in a session of its own with the pty at path as its
    controlling terminal, as a program started in a terminal has it (and its /dev/tty is it)."""
    return [sys.executable, "-c", _CONTROLLING_TERMINAL, path]


def stop_signals():
    """Every signal whose default ends the process and that a program can catch, but the faults
    (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS: the program itself went wrong) and
    SIGPIPE and SIGXFSZ, which the programs ignore: each ends them in order, as SIGTERM does."""
    named = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1,
             signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU,
             signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT]
    return [int(n) for n in named] + list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


def signal_name(number):
    if signal.SIGRTMIN < number <= signal.SIGRTMAX:
        return "SIGRTMIN+%d" % (number - signal.SIGRTMIN)
    return signal.Signals(number).name


def signals_held_off(pid, tid):
    """The signals a thread of process pid holds off (blocks), from /proc."""
    with open("/proc/%d/task/%d/status" % (pid, tid)) as f:
        mask = next(int(line.split()[1], 16) for line in f if line.startswith("SigBlk:"))
    return {n for n in range(1, 65) if mask & (1 << (n - 1))}


class Device:
    """The device's end of a pseudo-terminal; the viewer opens the other end as its COM port.
    With link, that path becomes a symlink to the viewer's end (removed at close)."""

    def __init__(self, link=None):
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(slave)
        os.set_blocking(self.master, False)  # a send that nobody takes ends at its timeout
        self.path = os.ttyname(slave)
        os.close(slave)
        self.link = link
        if link:
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(self.path, link)

    def set_line(self, settings):
        """Sets the line up (a list as termios.tcsetattr takes it), as another program would."""
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            termios.tcsetattr(fd, termios.TCSANOW, settings)
        finally:
            os.close(fd)

    def line(self):
        """The line's settings as termios.tcgetattr gives them, read by root."""
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def opens_for_an_ordinary_user(self):
        """Whether a user who is not root ("nobody") can open the viewer's end: not while someone
        holds it exclusively. Makes the end readable and writable for everyone first."""
        os.chmod(self.path, 0o666)
        probe = ("import os, sys; "
                 "os.close(os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))")
        result = subprocess.run([sys.executable, "-c", probe, self.path], user="nobody",
                                group="nogroup", extra_groups=[], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=30)
        return result.returncode == 0

    def send(self, data, timeout=10.0):
        """Writes all of data, waiting while the line's buffer is full (nobody reading)."""
        view = memoryview(data)
        deadline = time.monotonic() + timeout
        while view:
            if not select.select([], [self.master], [], max(0, deadline - time.monotonic()))[1]:
                raise AssertionError("nobody takes the bytes sent to %s" % self.path)
            try:
                view = view[os.write(self.master, view):]
            except BlockingIOError:
                continue

    def unplug(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def close(self):
        self.unplug()
        if self.link and os.path.lexists(self.link):
            os.unlink(self.link)


class Streamer(threading.Thread):
    """Sends frames to the device's end as fast as the line takes them, until stopped."""

    def __init__(self, device, frames):
        super().__init__(daemon=True)
        self.device, self.data, self.stop = device, b"".join(frames), threading.Event()
        os.set_blocking(device.master, False)

    def run(self):
        view = memoryview(self.data)
        while not self.stop.is_set():
            _, writable, _ = select.select([], [self.device.master], [], 0.05)
            if not writable:
                continue
            try:
                written = os.write(self.device.master, view)
            except BlockingIOError:
                continue
            except OSError:  # the viewer has let go of the line
                return
            view = view[written:] or memoryview(self.data)


class StuckStderr:
    """A standard error that takes nothing more, for a program under test (a log collector that
    stalls, 2>fifo with nobody reading, a terminal stopped with ^S). kind is "FIFO" (held open by
    the test and not read until unread()), "full FIFO" (already full of another program's lines)
    or "terminal stopped with ^S". fd is the end to give the program, blocking as a shell gives
    it; close it once the program has it."""

    KINDS = ("FIFO", "full FIFO", "terminal stopped with ^S")
    EARLIER = b"an earlier line that nobody has read\n"

    def __init__(self, kind):
        self.kind, self._reader, self._master, self._folder = kind, None, None, None
        if kind == "terminal stopped with ^S":
            self._master, self.fd = os.openpty()
            termios.tcflow(self.fd, termios.TCOOFF)
            return
        self._folder = tempfile.mkdtemp(prefix="qavel-stderr-")
        path = os.path.join(self._folder, "stderr")
        os.mkfifo(path)
        self._reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.fd = os.open(path, os.O_WRONLY)
        if kind == "full FIFO":
            filler = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            try:
                while True:
                    os.write(filler, self.EARLIER)
            except BlockingIOError:
                pass
            os.close(filler)

    def unread(self):
        """What the FIFO holds (the earlier lines, then the program's), read now."""
        data = b""
        while True:
            try:
                chunk = os.read(self._reader, 1 << 16)
            except BlockingIOError:
                chunk = b""
            if not chunk:
                return data.decode(errors="replace")
            data += chunk

    def close(self):
        for fd in (self._reader, self._master):
            if fd is not None:
                os.close(fd)
        self._reader = self._master = None
        if self._folder:
            shutil.rmtree(self._folder, True)
            self._folder = None


class PrivateXServer:
    """An X server of a test's own (Xvfb), for a viewer whose display is to be taken away. With
    auth (an authority file's path) it lets in only clients that show that file's cookie; screen
    is its screen's size and depth."""

    def __init__(self, auth=None, screen="640x480x24"):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten",
             "tcp", "-noreset", *(["-auth", auth] if auth else [])], pass_fds=[write_end],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], 30)
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    self.close()
                    raise AssertionError("Xvfb did not start")
                number += chunk
        finally:
            os.close(read_end)
        self.number = int(number)
        self.display = ":%d" % self.number

    def kill(self):
        """Takes the server away at once, as a crash would. Its socket file stays behind; the
        next server of that number replaces it."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class ViewerWindow:
    """The X side of a running viewer, given its process: its window, caption, keys and pixels.
    The window is looked for at once unless expect_window is false."""

    patience = 10.0  # seconds to wait for the window, a caption or pixels
    _taken = {}  # (display, window id) -> the process that shows it, so that each finds its own

    def __init__(self, process, display_name=None, expect_window=True):
        self.process = process
        self.display_name = display_name
        self.x = self.window = None
        self._caption_changes = 0
        if expect_window:
            self.find_window()

    def find_window(self):
        """Waits for the viewer's window (done at once unless expect_window was false)."""
        self.x = display.Display(self.display_name)
        self.window = wait_for(self._find_window, self.patience, "the viewer's window")
        ViewerWindow._taken[self._key()] = self.process
        wait_for(self._viewable, self.patience, "the window to be mapped")
        geometry = self.window.get_geometry()
        self.width, self.height = geometry.width, geometry.height  # 320N x 240N at --scale N
        self.focus()
        # Caption changes are counted from here on, so that those made just before the window
        # goes away can still be told.
        self.window.change_attributes(event_mask=X.PropertyChangeMask)
        self.x.sync()
        self._caption_changes = 0

    def _key(self):
        return (self.x.get_display_name(), self.window.id)

    def describe(self):
        """What the viewer left to explain how it ended, for failure messages."""
        return ""

    def focus(self):
        """Keys go to the focused window; there is no window manager to give it focus."""
        self.x.set_input_focus(self.window, X.RevertToParent, X.CurrentTime)
        self.x.sync()

    def _find_window(self):
        if self.process.poll() is not None:
            raise AssertionError("viewer ended early with status %s: %s"
                                 % (self.process.returncode, self.describe()))
        pending = [self.x.screen().root]
        while pending:
            w = pending.pop()
            try:
                name = w.get_wm_name() or ""
                if (name == PROMPT or name.startswith("Qavel Screen Capture")) and \
                        not self._taken_by_another(w) and self._may_be_ours(w):
                    return w
                pending.extend(w.query_tree().children)
            except Exception:  # a window that went away meanwhile
                continue
        return None

    def _taken_by_another(self, window):
        # An ended viewer's window may be gone and its id given to a new one.
        owner = ViewerWindow._taken.get((self.x.get_display_name(), window.id))
        return owner is not None and owner is not self.process and owner.poll() is None

    def _may_be_ours(self, window):
        """Whether window may be the process's own, for viewers started together."""
        return True

    def _viewable(self):
        return self.window.get_attributes().map_state == X.IsViewable

    def caption(self):
        # In one request: read in pieces (python-xlib's default for more than 40 bytes), a long
        # caption that changes to a shorter one between the pieces makes the second a BadValue.
        return self.window.get_full_text_property(Xatom.WM_NAME, Xatom.STRING, sizehint=1024)

    def net_caption(self):
        """The caption as desktops show it, _NET_WM_NAME in UTF-8 (None while there is none)."""
        return self.window.get_full_text_property(
            self.x.intern_atom("_NET_WM_NAME"), self.x.intern_atom("UTF8_STRING"), sizehint=1024)

    def caption_changes(self):
        """How many times the caption has been set since the window was found."""
        self.x.sync()
        while self.x.pending_events():
            event = self.x.next_event()
            if event.type == X.PropertyNotify and event.atom == Xatom.WM_NAME:
                self._caption_changes += 1
        return self._caption_changes

    def wait_caption(self, text):
        wait_for(lambda: self.caption() == text, self.patience,
                 "caption %r (now %r)" % (text, self.caption()))

    def _fake_key(self, name, kind):
        code = self.x.keysym_to_keycode(XK.string_to_keysym(name))
        assert code, name
        xtest.fake_input(self.x, kind, code)
        self.x.sync()

    def key_press(self, name):
        self._fake_key(name, X.KeyPress)

    def key_release(self, name):
        self._fake_key(name, X.KeyRelease)

    def key(self, name):
        self.key_press(name)
        time.sleep(0.02)
        self.key_release(name)

    def request_close(self):
        """What a window manager sends when the user closes the window."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event)
        self.x.sync()

    def pixels(self):
        """The window's pixels (320 x 240 at scale 1) as 0xRRGGBB values, row by row."""
        count = self.width * self.height
        image = self.window.get_image(0, 0, self.width, self.height, X.ZPixmap, 0xFFFFFFFF)
        assert len(image.data) == count * 4, len(image.data)
        words = struct.unpack("<%dI" % count, image.data)
        return [w & 0xFFFFFF for w in words]

    def wait_pixels(self, predicate, what="pixels"):
        return wait_for(lambda: (lambda p: p if predicate(p) else None)(self.pixels()),
                        self.patience, what)

    def close_window_connection(self):
        if self.x is None:
            return
        ViewerWindow._taken.pop(self._key(), None)
        try:
            self.x.close()
        except Exception:  # the server has gone
            pass
        self.x = None


class Viewer(ViewerWindow):
    """One native viewer process with its window, in a working folder of its own unless cwd names
    one; display names an X server other than $DISPLAY; args are its command-line options; prefix
    is a command that runs it (setpriv, to run it as another user). Without expect_window it is
    started without waiting for its window (find_window then waits), so that several start at
    once. Its standard error goes to a file (stderr()) unless stderr names a descriptor, its
    standard output nowhere unless stdout names one. ignored_signals are ignored when it starts,
    as nohup or a shell's background job starts it."""

    def __init__(self, binary, ports=None, env=None, cwd=None, display=None, args=(), prefix=(),
                 expect_window=True, stderr=None, ignored_signals=(), stdout=None):
        self.workdir = cwd or tempfile.mkdtemp(prefix="qavel-e2e-")
        child_env = dict(os.environ)
        child_env["SDL_VIDEODRIVER"] = "x11"
        if display:
            child_env["DISPLAY"] = display
        for n, path in (ports or {}).items():
            child_env["QAVEL_COM%d" % n] = path
        child_env.update(env or {})
        # Outside the working folder, which holds only what the viewer writes itself.
        stderr_fd, self.stderr_path = tempfile.mkstemp(prefix="qavel-e2e-stderr-")
        self._stderr = os.fdopen(stderr_fd, "wb")
        process = subprocess.Popen([*prefix, os.path.abspath(binary), *VIEWER_ARGS, *args],
                                   cwd=self.workdir,
                                   env=child_env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL if stdout is None else stdout,
                                   stderr=self._stderr if stderr is None else stderr,
                                   preexec_fn=(lambda: [signal.signal(n, signal.SIG_IGN)
                                                        for n in ignored_signals])
                                   if ignored_signals else None)
        super().__init__(process, display_name=display, expect_window=expect_window)

    def _may_be_ours(self, window):
        # SDL names the process of its window (both SDL builds do).
        pid = window.get_full_property(self.x.intern_atom("_NET_WM_PID"), Xatom.CARDINAL)
        return pid is None or pid.value[0] == self.process.pid

    def describe(self):
        return self.stderr()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def holds(self, path):
        """Whether the process has path open."""
        fds = "/proc/%d/fd" % self.process.pid
        for name in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, name))
            except OSError:  # closed meanwhile
                continue
            if target == path or target == path + " (deleted)":
                return True
        return False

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
        self.close_window_connection()
        if os.path.exists(self.stderr_path):
            os.unlink(self.stderr_path)


class ViewerTestCase(unittest.TestCase):
    """The start-up steps of a suite of viewer runs. A suite says how it starts a viewer (launch,
    which takes ports={n: device path} and the suite's own options) and where a device for COMn
    must appear (device_link); every viewer and device is closed when its test ends."""

    def launch(self, **kwargs):
        raise NotImplementedError

    def device_link(self, port):
        return None

    def start(self, **kwargs):
        viewer = self.launch(**kwargs)
        self.addCleanup(viewer.close)
        return viewer

    def private_x_server(self, **kwargs):
        xserver = PrivateXServer(**kwargs)
        self.addCleanup(xserver.close)
        return xserver

    def device(self, port=None):
        device = Device(link=self.device_link(port) if port is not None else None)
        self.addCleanup(device.close)
        return device

    def connected(self, port, **kwargs):
        """A device behind COMn and a viewer that has opened it (the digit released, the caption
        naming the port)."""
        device = self.device(port)
        viewer = self.start(ports={port: device.path}, **kwargs)
        viewer.key(str(port))
        viewer.wait_caption(port_caption(port))
        return device, viewer

    def stream_then(self, end, frames, rounds, status=0, port=1, pauses=(0.05, 0.15, 0.25, 0.35),
                    prepare=None, ready=None, check=None):
        """Rounds of: a connected viewer (prepare(viewer) first), frames streaming to it
        (ready(viewer) waits until it is busy), a pause that differs from round to round, then
        end(viewer); the viewer must end with status, and check(viewer) looks at what it left."""
        for round_ in range(rounds):
            device = self.device(port)
            viewer = self.start(ports={port: device.path})
            if prepare:
                prepare(viewer)
            viewer.key(str(port))
            viewer.wait_caption(port_caption(port))
            streamer = Streamer(device, frames)
            streamer.start()
            if ready:
                ready(viewer)
            time.sleep(pauses[round_ % len(pauses)])
            end(viewer)
            got = viewer.wait_exit()
            streamer.stop.set()
            streamer.join()
            self.assertEqual(got, status, "round %d: %s" % (round_, viewer.describe()))
            if check:
                check(viewer)
            viewer.close()
            device.close()
