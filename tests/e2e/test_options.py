"""The viewer's command-line options, through the real program: --scale and --port in a real X
window with a pseudo-terminal as the device; --help, --version and bad options with no display
at all."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from Xlib import X

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from fake_sysfs import make_tree  # noqa: E402
from viewer_harness import (HEIGHT, PALETTE, PROMPT, WIDTH, Device, Viewer,  # noqa: E402
                            frame_bytes, pattern, port_caption, wait_for,
                            with_controlling_terminal)

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")
VERSION = os.environ.get("QAVEL_VERSION", "")
USAGE = "Usage: qavel-viewer [OPTIONS]"
FORMS = ("COMn (n from 1 to 255), a device path such as /dev/ttyUSB0 or "
         "usb:VID:PID[:SERIAL]")


def scaled_window(frames, scale):
    """The window's pixels at this scale after drawing frames [(width, height, indices)], each
    over the last; None where nothing has been drawn."""
    width = WIDTH * scale
    pixels = [None] * (width * HEIGHT * scale)
    for frame_width, frame_height, indices in frames:
        for y in range(frame_height * scale):
            row = indices[(y // scale) * frame_width:(y // scale + 1) * frame_width]
            line = [PALETTE[i] for i in row for _ in range(scale)]
            pixels[y * width:y * width + len(line)] = line
    return pixels


def without_display():
    """No X server to be had: any attempt to open SDL's video ends the viewer with status 1."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["SDL_VIDEODRIVER"] = "x11"
    return env


def run_without_display(args):
    with tempfile.TemporaryDirectory() as workdir:
        result = subprocess.run([os.path.abspath(VIEWER)] + args, cwd=workdir,
                                env=without_display(), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=30)
        left = os.listdir(workdir)
    return result, left


class OptionsTest(unittest.TestCase):
    def start(self, args, ports=None, env=None):
        viewer = Viewer(VIEWER, ports=ports, args=args, env=env)
        self.addCleanup(viewer.close)
        return viewer

    def device(self, link=None):
        device = Device(link=link)
        self.addCleanup(device.close)
        return device

    def snapshot_bytes(self, viewer):
        """Space, then the snapshot's bytes once it is complete."""
        path = os.path.join(viewer.workdir, "qavel_screen.bmp")
        viewer.key("space")
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) == 54 + 300 * 50,
                 what="the snapshot file")
        with open(path, "rb") as f:
            return f.read()

    def test_at_scales_2_and_3_every_device_pixel_is_an_exact_block_and_the_snapshot_stays_the_frame(self):
        full = (320, 240, pattern(320, 240, 1))
        small = (100, 50, pattern(100, 50, 99))
        snapshots = {}
        for scale in (1, 2, 3):
            device = self.device()
            viewer = self.start(["--scale", str(scale)], ports={1: device.path})
            self.assertEqual((viewer.width, viewer.height), (WIDTH * scale, HEIGHT * scale))
            viewer.key("1")
            viewer.wait_caption(port_caption(1))
            device.send(frame_bytes(*full))
            after_full = scaled_window([full], scale)
            viewer.wait_pixels(lambda p: p == after_full, "the full frame at scale %d" % scale)
            device.send(frame_bytes(*small))
            after_small = scaled_window([full, small], scale)
            viewer.wait_pixels(lambda p: p == after_small, "the small frame at scale %d" % scale)
            snapshots[scale] = self.snapshot_bytes(viewer)
            viewer.key("Escape")
            self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(snapshots[2], snapshots[1], "the snapshot is the frame at its own size")
        self.assertEqual(snapshots[3], snapshots[1], "the snapshot is the frame at its own size")

    def test_scale_4_draws_exact_blocks_in_a_window_larger_than_the_screen(self):
        device = self.device()
        viewer = self.start(["--scale", "4"], ports={1: device.path})
        self.assertEqual((viewer.width, viewer.height), (1280, 960))
        self.assertEqual(viewer.caption(), PROMPT)
        # The part of the window the screen shows (scripts/with-xvfb's is 1024 x 768): the X
        # server has no pixels for the rest. Where the window sits differs between SDL builds
        # (sdl12-compat centres it, partly off the screen), so the part is found on the screen.
        screen = viewer.x.screen()
        origin = screen.root.translate_coords(viewer.window, 0, 0)  # the window's (0, 0) on it
        left, top = max(0, -origin.x), max(0, -origin.y)
        right = min(viewer.width, screen.width_in_pixels - origin.x)
        bottom = min(viewer.height, screen.height_in_pixels - origin.y)
        width, height = right - left, bottom - top
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        full = (320, 240, pattern(320, 240, 5))
        small = (100, 50, pattern(100, 50, 42))
        device.send(frame_bytes(*full) + frame_bytes(*small))
        window = scaled_window([full, small], 4)
        shown = [window[y * 1280 + x] for y in range(top, bottom) for x in range(left, right)]

        def visible():
            image = screen.root.get_image(origin.x + left, origin.y + top, width, height,
                                          X.ZPixmap, 0xFFFFFFFF)
            words = struct.unpack("<%dI" % (width * height), image.data)
            return [w & 0xFFFFFF for w in words]
        wait_for(lambda: visible() == shown, what="both frames at scale 4")
        path = os.path.join(viewer.workdir, "qavel_screen.bmp")
        viewer.key("space")
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) == 54 + 300 * 50,
                 what="the snapshot of the small frame at its own size")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_a_port_given_at_start_connects_at_once_and_the_digits_then_do_nothing(self):
        long_link = os.path.join(tempfile.mkdtemp(prefix="qavel-e2e-"),
                                 "usb-Qavel_Handheld_Serial_Adapter_0123456789-if00-port0")
        self.addCleanup(lambda: os.path.isdir(os.path.dirname(long_link))
                        and os.rmdir(os.path.dirname(long_link)))
        cases = [  # what --port gets, the COM numbers to map to the device, the caption's port
            ("COM3", [3], "COM3"),
            ("com12", [12], "COM12"),  # beyond the digit keys' eight, spelt as they would
            (None, [], None),  # the device's own path
            (long_link, [], long_link),  # a path longer than the caption's old 52 characters
        ]
        for port, numbers, shown in cases:
            with self.subTest(port=port):
                device = self.device(link=long_link if port == long_link else None)
                other = self.device()
                if port is None:
                    port = shown = device.path
                ports = {n: device.path for n in numbers}
                ports[5] = other.path
                viewer = self.start(["--port", port], ports=ports)
                viewer.wait_caption("Qavel Screen Capture - " + shown)
                frame = (24, 16, pattern(24, 16, 7))
                device.send(frame_bytes(*frame))
                drawn = scaled_window([frame], 1)
                viewer.wait_pixels(lambda p: all(e is None or a == e for a, e in zip(p, drawn)),
                                   "a frame from the port given at start")
                viewer.key("5")
                time.sleep(0.3)
                self.assertEqual(viewer.caption(), "Qavel Screen Capture - " + shown,
                                 "after --port the digit keys do nothing")
                device.unplug()
                viewer.wait_caption(PROMPT)
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.stderr(), "")

    def test_options_are_read_as_typed_for_other_programs(self):
        # Long names shortened while they stay one option's, the value after "=" or next.
        folder = tempfile.mkdtemp(prefix="qavel-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        device = self.device()
        viewer = self.start(["--sc", "2", "--po=" + device.path, "--snap", folder])
        self.assertEqual((viewer.width, viewer.height), (WIDTH * 2, HEIGHT * 2))
        viewer.wait_caption("Qavel Screen Capture - " + device.path)
        viewer.key("space")
        wait_for(lambda: [n for n in os.listdir(folder) if n.endswith(".png")],
                 what="the PNG kept in the --snap folder")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")

    def test_a_port_path_that_is_not_utf8_is_captioned_with_such_bytes_escaped(self):
        # A path is bytes; a caption, in _NET_WM_NAME, is UTF-8. Classic SDL writes WM_NAME in
        # the locale's character set, which here (C) has no é: only ASCII captions are read there.
        folder = tempfile.mkdtemp(prefix="qavel-e2e-")
        self.addCleanup(os.rmdir, folder)
        cases = [  # the link's name, as the caption shows it, whether it is ASCII
            (b"\xff\xfe-port", "\\xff\\xfe-port", True),
            (b"tab\there\x1b[2J", "tab\\there\\x1b[2J", True),
            (b"caf\xc3\xa9-\xc3-port\xc2\x9b", "caf\u00e9-\\xc3-port\\xc2\\x9b", False),
        ]
        for name, shown, ascii_only in cases:
            with self.subTest(name=name):
                link = os.path.join(folder, os.fsdecode(name))
                device = self.device(link=link)
                viewer = self.start(["--port", link])
                caption = "Qavel Screen Capture - %s/%s" % (folder, shown)
                wait_for(lambda: viewer.net_caption() == caption, viewer.patience,
                         "_NET_WM_NAME %r (now %r)" % (caption, viewer.net_caption()))
                if ascii_only:
                    self.assertEqual(viewer.caption(), caption, "WM_NAME")
                device.unplug()
                wait_for(lambda: viewer.net_caption() == PROMPT, viewer.patience, "the prompt")
                viewer.wait_caption(PROMPT)
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.stderr(), "")
                device.close()

    def test_a_port_given_at_start_that_cannot_be_opened_keeps_the_prompt_and_says_why(self):
        folder = tempfile.mkdtemp(prefix="qavel-e2e-")
        self.addCleanup(os.rmdir, folder)
        no_device = ": No such device; check that it is plugged in\n"
        cases = [  # what --port gets, what the one line says
            ("/nonexistent/ttyUSB9", "qavel-viewer: cannot open /nonexistent/ttyUSB9" + no_device),
            # A folder, as a completed /dev/serial/by-id/ gives it
            (folder + "/", "qavel-viewer: cannot open %s/: not a serial device but a folder; "
             "name a serial device, e.g. /dev/ttyUSB0\n" % folder),
            ("/dev/null", "qavel-viewer: cannot open /dev/null: not a serial device but a device "
             "of another kind; name a serial device, e.g. /dev/ttyUSB0\n"),
            ("/etc/passwd", "qavel-viewer: cannot open /etc/passwd: not a serial device but a "
             "file; name a serial device, e.g. /dev/ttyUSB0\n"),
            ("/nonexistent/a\nb", "qavel-viewer: cannot open /nonexistent/a\\nb" + no_device),
        ]
        for port, message in cases:
            with self.subTest(port=port):
                device = self.device()
                viewer = self.start(["--port", port], ports={2: device.path})
                wait_for(lambda: viewer.stderr(), what="the message")
                self.assertEqual(viewer.stderr(), message)
                self.assertEqual(viewer.caption(), PROMPT)
                viewer.key("2")
                time.sleep(0.3)
                self.assertEqual(viewer.caption(), PROMPT, "the first choice ends the choice")
                viewer.request_close()
                self.assertEqual(viewer.wait_exit(), 0)

    def test_a_port_named_by_its_usb_identity_connects_and_is_captioned_as_given(self):
        # The made-up device database of tests/support, its FTDI adapter's node a pty.
        root = tempfile.mkdtemp(prefix="qavel-e2e-tree-")
        self.addCleanup(shutil.rmtree, root, True)
        device = self.device()
        make_tree(root, {"ttyUSB0": device.path})
        viewer = self.start(["--port", "usb:0403:6001:A50285BI"],
                            env={"QAVEL_TEST_ROOT": root})
        viewer.wait_caption("Qavel Screen Capture - usb:0403:6001:A50285BI")
        frame = (20, 10, pattern(20, 10, 3))
        device.send(frame_bytes(*frame))
        drawn = scaled_window([frame], 1)
        viewer.wait_pixels(lambda p: all(e is None or a == e for a, e in zip(p, drawn)),
                           "a frame from the adapter found by its identity")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")

    def test_a_usb_identity_that_no_device_has_keeps_the_prompt_and_names_those_present(self):
        root = tempfile.mkdtemp(prefix="qavel-e2e-tree-")
        self.addCleanup(shutil.rmtree, root, True)
        make_tree(root)
        viewer = self.start(["--port", "usb:0403:6001:NOSUCH"], env={"QAVEL_TEST_ROOT": root})
        wait_for(lambda: viewer.stderr(), what="the message")
        dev = root + "/dev/"
        self.assertEqual(viewer.stderr(), (
            "qavel-viewer: cannot open usb:0403:6001:NOSUCH: no USB serial device has that "
            "identity (present: usb:0403:6001:A50285BI at {0}ttyUSB0, usb:10c4:ea60:0001 at "
            "{0}ttyUSB1, usb:1a86:7523 at {0}ttyUSB2, usb:0403:6001:AB0LX3QZ at {0}ttyUSB3, "
            "usb:2341:0043:75335313437351E0D1A1 at {0}ttyACM0); plug it in, or name one of "
            "those\n").format(dev))
        self.assertEqual(viewer.caption(), PROMPT)
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)

    def test_the_users_own_terminal_is_no_port(self):
        # Started from a terminal, the viewer would set it to raw 115200 with ^C off and read
        # what is typed there as frames: refused by any of its names, as other terminals are.
        master, slave = os.openpty()
        own = os.ttyname(slave)
        os.close(slave)
        self.addCleanup(os.close, master)
        before = termios.tcgetattr(master)
        hint = "; name a serial device, e.g. /dev/ttyUSB0\n"
        cases = [("/dev/tty", "the terminal of the program that opens it"),
                 (own, "the terminal this program runs in"),
                 ("/dev/ptmx", "the multiplexer that makes a new pseudo-terminal at each open")]
        if os.path.exists("/dev/tty0"):
            cases.append(("/dev/tty0", "a virtual console (a text screen of this computer)"))
        for port, what in cases:
            with self.subTest(port=port):
                # Closed before the next one: a terminal is the controlling one of one session.
                viewer = Viewer(VIEWER, args=["--port", port],
                                prefix=with_controlling_terminal(own))
                try:
                    wait_for(lambda: viewer.stderr(), what="the message")
                    self.assertEqual(viewer.stderr(), "qavel-viewer: cannot open %s: not a serial "
                                                      "device but %s%s" % (port, what, hint))
                    self.assertEqual(viewer.caption(), PROMPT)
                    viewer.request_close()
                    self.assertEqual(viewer.wait_exit(), 0)
                finally:
                    viewer.close()
        self.assertEqual(termios.tcgetattr(master), before, "the terminal's settings changed")


class OptionsWithoutDisplayTest(unittest.TestCase):
    def test_help_and_version_print_and_end_with_status_0_without_a_display(self):
        result, left = run_without_display(["--help"])
        self.assertEqual((result.returncode, result.stderr, left), (0, "", []))
        self.assertEqual(result.stdout.splitlines()[0], USAGE)
        for option in ("--port COMn|PATH", "--scale N", "--snapshot-dir DIR", "--list", "--json",
                       "--record OUTPUT", "--resizable", "--fullscreen", "--help", "--version"):
            self.assertIn("\n  " + option, result.stdout)

        result, left = run_without_display(["--scale", "2", "--version"])
        self.assertEqual((result.returncode, result.stderr, left), (0, "", []))
        self.assertEqual(result.stdout.splitlines()[0], "qavel-viewer " + VERSION)

    def test_help_and_version_that_cannot_be_written_end_with_status_1_and_say_so(self):
        for option in ("--help", "--version"):
            with self.subTest(option=option), open("/dev/full", "w") as full:
                result = subprocess.run([os.path.abspath(VIEWER), option], env=without_display(),
                                        stdin=subprocess.DEVNULL, stdout=full,
                                        stderr=subprocess.PIPE, text=True, timeout=30)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, "qavel-viewer: cannot write to standard output: No space "
                                     "left on device\n"))

    def test_bad_options_print_the_reason_and_the_usage_and_end_with_status_2(self):
        cases = [
            (["--scale", "5"], "qavel-viewer: --scale takes 1, 2, 3 or 4, not '5'"),
            (["--scale"], "qavel-viewer: --scale needs a number: 1, 2, 3 or 4"),
            (["--port", "COM0"], "qavel-viewer: --port takes " + FORMS + ", not 'COM0'"),
            (["--port", "ttyUSB0", "--help"], "qavel-viewer: --port takes " + FORMS +
             ", not 'ttyUSB0'"),
            (["--snapshot-dir"], "qavel-viewer: --snapshot-dir needs a folder to keep the "
                                 "snapshots in"),
            (["--snapshot-dir="], "qavel-viewer: --snapshot-dir takes a folder, not ''"),
            (["--window"], "qavel-viewer: unknown option '--window'"),
            (["--record"], "qavel-viewer: --record needs an output: NAME.gif, NAME.png, "
                           "NAME.bmp, shot-%04d.png or -"),
            (["--record", "clip.mp4"], "qavel-viewer: --record takes NAME.png, NAME.bmp, "
                                       "NAME.gif, a numbered name such as shot-%04d.png, or - "
                                       "for standard output, not 'clip.mp4'"),
            (["--record=s-%d-%d.png"], "qavel-viewer: 's-%d-%d.png' has more than one number in "
                                       "it: a series has one (write %% for a '%')"),
            (["--record", "a%d.gif"], "qavel-viewer: a GIF holds every frame; 'a%d.gif' cannot "
                                      "be numbered (write %% for a '%')"),
            (["--resizable=yes"], "qavel-viewer: --resizable takes no value"),
            (["--s", "2"], "qavel-viewer: option '--s' is ambiguous: --scale, --snapshot-dir"),
            (["--sc"], "qavel-viewer: --scale needs a number: 1, 2, 3 or 4"),
            (["--help=x"], "qavel-viewer: --help takes no value"),
            (["COM1"], "qavel-viewer: unexpected argument 'COM1' (a port is given with --port)"),
            (["--", "--help"], "qavel-viewer: unexpected argument '--help' (a port is given with "
                               "--port)"),
            (["--port=COM1\nUsage: x"], "qavel-viewer: --port takes " + FORMS +
             ", not 'COM1\\nUsage: x'"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                result, left = run_without_display(args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.splitlines(), [reason, USAGE])
                self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
