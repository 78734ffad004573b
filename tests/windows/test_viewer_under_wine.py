"""The viewer built for Windows, run under Wine in an X server: window and captions, a pty behind
the COM port, frames drawn, the snapshot, every way out, and a failed SDL start-up.

    /usr/bin/python3 tests/windows/test_viewer_under_wine.py [-v] PATH/qavel-viewer.exe

Needs DISPLAY, WINEPREFIX with COMn mapped to $QAVEL_PORTS/comn and a running wineserver
(scripts/test-windows sets all of them up), and Debian's python3-xlib.

Each case copies the program and SDL.dll into a folder of its own and runs it there, so that
stdout.txt and stderr.txt, which SDL's start-up library writes beside the program, and the
snapshot, written into the working folder, belong to that case alone. Under Wine every received
byte costs about half a millisecond, so the frames are small."""

import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(HERE, "wine-run")
PORTS = os.environ.get("QAVEL_PORTS", "")
PROMPT = "Selected Com Port (1-8)"
WIDTH, HEIGHT = 320, 240
RUN_LIMIT = 60          # seconds for one viewer run under Wine
REPEAT = int(os.environ.get("QAVEL_WINE_REPEAT", "3"))
VIEWER = None           # set from the command line
SDL_DLL = None


def load_palette():
    """The device's palette, read from the program's own table."""
    with open(os.path.join(SOURCE_ROOT, "image", "palette.cpp")) as f:
        text = f.read()
    entries = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{6})", text[text.index("{"):])]
    assert len(entries) == 256, len(entries)
    return entries


PALETTE = load_palette()


def port_caption(n):
    return "Qavel Screen Capture - COM%d" % n


def pattern(width, height, seed):
    """A picture with no two neighbouring pixels alike and no 0xFF (the terminator)."""
    return [(x * 7 + y * 13 + seed) % 255 for y in range(height) for x in range(width)]


def frame_bytes(width, height, indices):
    return struct.pack(">HH", width, height) + bytes(indices) + b"\xff"


def read_bmp(path):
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


def wait_for(predicate, timeout=15.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


class Device:
    """The device's end of a pty; COMn under Wine is linked to the other end."""

    def __init__(self, port):
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(slave)
        self.link = os.path.join(PORTS, "com%d" % port)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(slave), self.link)
        os.close(slave)

    def send(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.master, view):]

    def unplug(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def close(self):
        self.unplug()
        if os.path.lexists(self.link):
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


class Viewer:
    """One run of qavel-viewer.exe under Wine, in a folder of its own."""

    def __init__(self, env=None, expect_window=True):
        self.folder = tempfile.mkdtemp(prefix="qavel-wine-")
        shutil.copy(VIEWER, self.folder)
        shutil.copy(SDL_DLL, self.folder)
        child_env = dict(os.environ, QAVEL_WINE_TIMEOUT=str(RUN_LIMIT))
        child_env.update(env or {})
        self.log_path = os.path.join(self.folder, "wine.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen([WINE_RUN, os.path.join(self.folder, "qavel-viewer.exe")],
                                        cwd=self.folder, env=child_env, stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT)
        self.x = display.Display()
        self.window = None
        if expect_window:
            self.window = wait_for(self._find_window, what="the viewer's window")
            wait_for(self._viewable, what="the window to be mapped")
            # No window manager here to give it focus.
            self.x.set_input_focus(self.window, X.RevertToParent, X.CurrentTime)
            self.x.sync()

    def _find_window(self):
        if self.process.poll() is not None:
            raise AssertionError("viewer ended early with status %s: %s"
                                 % (self.process.returncode, self.files()))
        pending = [self.x.screen().root]
        while pending:
            w = pending.pop()
            try:
                name = w.get_wm_name() or ""
                if name == PROMPT or name.startswith("Qavel Screen Capture"):
                    return w
                pending.extend(w.query_tree().children)
            except Exception:  # a window that went away meanwhile
                continue
        return None

    def _viewable(self):
        return self.window.get_attributes().map_state == X.IsViewable

    def files(self):
        """The folder's files other than those the case put there, with their text."""
        found = {}
        for name in sorted(os.listdir(self.folder)):
            if name in ("qavel-viewer.exe", "SDL.dll", "wine.log"):
                continue
            with open(os.path.join(self.folder, name), "rb") as f:
                found[name] = f.read()
        return found

    def caption(self):
        return self.window.get_wm_name()

    def wait_caption(self, text, timeout=15.0):
        wait_for(lambda: self.caption() == text, timeout, "caption %r (now %r)" % (text, self.caption()))

    def key(self, name):
        code = self.x.keysym_to_keycode(XK.string_to_keysym(name))
        assert code, name
        xtest.fake_input(self.x, X.KeyPress, code)
        self.x.sync()
        time.sleep(0.02)
        xtest.fake_input(self.x, X.KeyRelease, code)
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
        words = struct.unpack("<%dI" % (WIDTH * HEIGHT), image.data)
        return [w & 0xFFFFFF for w in words]

    def wait_exit(self, timeout=30.0):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(15)
            raise AssertionError("the viewer did not end within %.0f s (hang)" % timeout)
        if status == 124:
            raise AssertionError("the viewer overstayed its %d s under Wine (hang)" % RUN_LIMIT)
        return status

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)  # wine-run's timeout hands it on
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
        try:
            self.x.close()
        except Exception:
            pass
        shutil.rmtree(self.folder, ignore_errors=True)


def region(pixels, width, height):
    """The top-left width x height corner of a window's pixels."""
    return [pixels[y * WIDTH + x] for y in range(height) for x in range(width)]


class ViewerUnderWineTest(unittest.TestCase):
    def start(self, **kwargs):
        viewer = Viewer(**kwargs)
        self.addCleanup(viewer.close)
        return viewer

    def device(self, port):
        device = Device(port)
        self.addCleanup(device.close)
        return device

    def test_start_shows_the_prompt_and_escape_ends_with_status_0(self):
        viewer = self.start()
        self.assertEqual(viewer.caption(), PROMPT)
        geometry = viewer.window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (WIDTH, HEIGHT))
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.files(), {}, "stdout.txt and stderr.txt are removed when empty")

    def test_a_digit_opens_the_port_frames_are_drawn_and_space_saves_the_last(self):
        device = self.device(3)
        viewer = self.start()
        viewer.key("3")
        viewer.wait_caption(port_caption(3))

        frames = [(24, 16, pattern(24, 16, 1)), (9, 5, pattern(9, 5, 77))]
        for width, height, indices in frames:
            device.send(frame_bytes(width, height, indices))
            want = [PALETTE[i] for i in indices]
            viewer.x.sync()
            wait_for(lambda: region(viewer.pixels(), width, height) == want,
                     what="the %d x %d frame in the window" % (width, height))

        viewer.key("space")
        bmp = os.path.join(viewer.folder, "qavel_screen.bmp")
        wait_for(lambda: os.path.exists(bmp) and os.path.getsize(bmp) == 54 + 5 * 28,
                 what="the snapshot file")
        width, height, pixels = read_bmp(bmp)
        self.assertEqual((width, height), (9, 5))
        self.assertEqual(pixels, [PALETTE[i] for i in frames[-1][2]])
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(sorted(viewer.files()), ["qavel_screen.bmp"])

    def test_a_port_that_cannot_be_opened_keeps_the_prompt_and_ends_the_choice(self):
        # COM5 has no line behind it. (Under Wine a COM port known to Wine always opens, and its
        # line set-up is what fails; either way the link does not start.)
        device = self.device(2)
        viewer = self.start()
        viewer.key("5")
        time.sleep(0.5)
        self.assertEqual(viewer.caption(), PROMPT)
        viewer.key("2")
        time.sleep(0.5)
        self.assertEqual(viewer.caption(), PROMPT, "after a failed open the digits do nothing")
        device.send(frame_bytes(8, 8, pattern(8, 8, 9)))
        time.sleep(0.3)
        self.assertEqual(viewer.caption(), PROMPT)
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)

    def test_unplugging_the_device_brings_the_prompt_back(self):
        device = self.device(1)
        viewer = self.start()
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        device.unplug()
        viewer.wait_caption(PROMPT)
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)

    def stream_then(self, end, what):
        big, small = (40, 30, pattern(40, 30, 3)), (17, 9, pattern(17, 9, 4))
        frames = [frame_bytes(*big), frame_bytes(*small)]
        drawn = [PALETTE[i] for i in big[2]]
        for round_ in range(REPEAT):
            device = self.device(2)
            viewer = self.start()
            viewer.key("2")
            viewer.wait_caption(port_caption(2))
            streamer = Streamer(device, frames)
            streamer.start()
            # The link is busy: frames are being drawn when the end comes.
            wait_for(lambda: region(viewer.pixels(), 40, 30)[9 * 40:] == drawn[9 * 40:],
                     what="a streamed frame in the window")
            time.sleep(0.1 * (round_ % 3))
            end(viewer)
            status = viewer.wait_exit()
            streamer.stop.set()
            streamer.join()
            self.assertEqual(status, 0, "%s, round %d: %s" % (what, round_, viewer.files()))
            viewer.close()
            device.close()

    def test_window_close_while_frames_stream_ends_with_status_0(self):
        self.stream_then(lambda v: v.request_close(), "window close")

    def test_escape_while_frames_stream_ends_with_status_0(self):
        self.stream_then(lambda v: v.key("Escape"), "Escape")

    def test_a_failed_sdl_start_writes_its_message_into_stderr_txt_with_status_1(self):
        viewer = self.start(env={"SDL_VIDEODRIVER": "no-such-driver"}, expect_window=False)
        self.assertEqual(viewer.wait_exit(), 1)
        files = viewer.files()
        self.assertEqual(sorted(files), ["stderr.txt"], "stdout.txt stayed empty and is gone")
        lines = files["stderr.txt"].decode(errors="replace").splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("Unable to init SDL: "), lines[0])
        self.assertGreater(len(lines[0]), len("Unable to init SDL: "), "SDL's reason follows")


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.endswith(".exe")]
    programs = [a for a in sys.argv[1:] if a.endswith(".exe")]
    if len(programs) != 1 or not PORTS or "DISPLAY" not in os.environ:
        sys.exit("usage: test_viewer_under_wine.py [-v] PATH/qavel-viewer.exe, with DISPLAY and "
                 "QAVEL_PORTS set (scripts/test-windows does that)")
    VIEWER = os.path.abspath(programs[0])
    SDL_DLL = os.environ.get("QAVEL_SDL_DLL",
                             os.path.join(SOURCE_ROOT, "build-windows", "sdl", "bin", "SDL.dll"))
    unittest.main(argv=[sys.argv[0]] + args)
