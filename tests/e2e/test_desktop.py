"""The viewer on the desktops it meets, end to end: a window that repaints after being covered or
hidden, no display, keyboard layouts, ports that cannot be opened and UUCP lock files. The same
tests run on classic SDL 1.2 and on sdl12-compat (scripts/test's compat stage)."""

import os
import pty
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
import unittest

import pyte
from Xlib import X, XK, display

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_harness import (PALETTE, PROMPT, PrivateXServer, Streamer, Viewer,  # noqa: E402
                            ViewerTestCase, frame_bytes, lock_content, lock_of, lock_path, pattern,
                            port_caption, signal_name, wait_for)

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")
SNAPSHOT = "qavel_screen.bmp"
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def serial_devices_present():
    """How many devices the viewer counts as COM1, COM2, ... when no QAVEL_COMn is set."""
    count = 0
    for name in os.listdir("/dev"):
        family = next((f for f in ("ttyS", "ttyUSB", "ttyACM") if name.startswith(f)), None)
        if family is None or not name[len(family):].isdigit():
            continue
        if family == "ttyS":
            try:
                with open("/sys/class/tty/%s/type" % name) as f:
                    if int(f.read()) == 0:
                        continue
            except (OSError, ValueError):
                continue
        count += 1
    return count


def ended_process_id():
    """The id of a process that has ended (and been reaped): what a stale lock holds."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def full_frame(seed):
    indices = pattern(320, 240, seed)
    return frame_bytes(320, 240, indices), [PALETTE[i] for i in indices]


class DesktopTestCase(ViewerTestCase):
    def launch(self, **kwargs):
        return Viewer(VIEWER, **kwargs)

    def lock(self, device, pid, content=None):
        """A UUCP lock of device held by pid, as another serial program makes it (content, when
        given, in place of the agreed ten digits)."""
        path = lock_path(device.path)
        with open(path, "wb") as f:
            f.write(content or lock_content(pid))
        self.addCleanup(lambda: os.path.exists(path) and os.unlink(path))
        return path

    def message(self, viewer):
        """The viewer's standard error once it has said something."""
        wait_for(viewer.stderr, what="a message on standard error")
        time.sleep(0.2)  # a second line would come at once
        return viewer.stderr()


class RepaintTest(DesktopTestCase):
    """What a window manager and other windows do to the viewer's window. Each on an X server of
    its own: the windows put over the viewer must not cover another test's. The pixels are read
    from the screen (the root window), which shows what the user sees: the window's own image
    may come from a backing store the X server keeps for it."""

    def on_screen(self, x, viewer):
        root = x.screen().root
        origin = root.translate_coords(viewer.window, 0, 0)
        count = viewer.width * viewer.height
        image = root.get_image(origin.x, origin.y, viewer.width, viewer.height, X.ZPixmap,
                               0xFFFFFFFF)
        return [w & 0xFFFFFF for w in struct.unpack("<%dI" % count, image.data)]

    def wait_on_screen(self, x, viewer, predicate, what):
        wait_for(lambda: predicate(self.on_screen(x, viewer)), viewer.patience, what)

    def cover(self, x, viewer, inset):
        """Puts a white window over the viewer (override-redirect, as menus and tooltips are),
        inset pixels inside its edges (negative: beyond them), then takes it away."""
        root = x.screen().root
        origin = root.translate_coords(viewer.window, 0, 0)
        cover = root.create_window(origin.x + inset, origin.y + inset, viewer.width - 2 * inset,
                                   viewer.height - 2 * inset, 0, x.screen().root_depth,
                                   X.InputOutput, X.CopyFromParent,
                                   background_pixel=x.screen().white_pixel, override_redirect=True)
        cover.map()
        x.sync()
        wait_for(lambda: cover.get_attributes().map_state == X.IsViewable, what="the cover")
        self.wait_on_screen(x, viewer, lambda p: 0xFFFFFF in p, "the cover over the window")
        cover.destroy()
        x.sync()

    def hide_and_show(self, viewer):
        """Minimise and restore as a window manager does them: it unmaps the window on
        XIconifyWindow's request and maps it again (there is no window manager here)."""
        viewer.window.unmap()
        viewer.x.sync()
        wait_for(lambda: viewer.window.get_attributes().map_state == X.IsUnmapped,
                 what="the window to be unmapped")
        time.sleep(0.1)
        viewer.window.map()
        viewer.x.sync()
        wait_for(lambda: viewer.window.get_attributes().map_state == X.IsViewable,
                 what="the window to be mapped again")
        viewer.focus()  # lost with the unmap; a window manager gives it back on restore

    def test_the_window_shows_what_it_held_after_being_covered_uncovered_hidden_and_shown(self):
        xserver = self.private_x_server()
        x = display.Display(xserver.display)
        self.addCleanup(x.close)
        device = self.device()
        viewer = self.start(ports={1: device.path}, display=xserver.display)
        black = [0] * (viewer.width * viewer.height)

        self.cover(x, viewer, -10)
        self.wait_on_screen(x, viewer, lambda p: p == black, "black before any frame, after a cover")

        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        data, shown = full_frame(5)
        device.send(data)
        self.wait_on_screen(x, viewer, lambda p: p == shown, "the frame")
        # Nothing more arrives: whatever shows from here on comes from the viewer's repaint.
        for step, act in (("covered whole", lambda: self.cover(x, viewer, -10)),
                          ("covered in part", lambda: self.cover(x, viewer, 60)),
                          ("hidden and shown", lambda: self.hide_and_show(viewer)),
                          ("covered whole again", lambda: self.cover(x, viewer, -10))):
            with self.subTest(step=step):
                act()
                self.wait_on_screen(x, viewer, lambda p: p == shown,
                                    "the frame again after: " + step)
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")


    def test_hidden_shown_and_covered_while_frames_stream_it_shows_the_last_frame_at_scale_2(
            self):
        xserver = self.private_x_server()
        x = display.Display(xserver.display)
        self.addCleanup(x.close)
        device = self.device()
        viewer = self.start(ports={1: device.path}, display=xserver.display,
                            args=["--scale", "2"])
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        frames = [full_frame(seed) for seed in range(12)]
        data = b"".join(frame for frame, _ in frames)

        def send():  # in pieces, so that the frames take a while to arrive
            for start in range(0, len(data), 4096):
                device.send(data[start:start + 4096])
                time.sleep(0.005)
        sender = threading.Thread(target=send)
        sender.start()
        self.addCleanup(sender.join)
        cycles = 0
        while sender.is_alive() or cycles < 3:
            self.hide_and_show(viewer)
            self.cover(x, viewer, 100)
            cycles += 1
        sender.join()
        last = frames[-1][1]
        shown = [last[(y // 2) * 320 + x // 2] for y in range(480) for x in range(640)]
        self.wait_on_screen(x, viewer, lambda p: p == shown, "the last frame, at scale 2")
        # Nothing arrives any more: from here on only the viewer's repaint shows it.
        self.hide_and_show(viewer)
        self.cover(x, viewer, 100)
        self.wait_on_screen(x, viewer, lambda p: p == shown, "the last frame again")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")


class NoDisplayTest(DesktopTestCase):
    def run_on_a_terminal(self, env, timeout=10):
        """Runs the viewer with a terminal (a pty) as its standard streams, as a user would from
        a shell; returns its status, the terminal's screen as a 400-column terminal shows it at
        the end, what it left in its working folder and the bytes that reached the terminal."""
        workdir = tempfile.mkdtemp(prefix="qavel-e2e-")
        self.addCleanup(shutil.rmtree, workdir)
        master, slave = pty.openpty()
        process = subprocess.Popen([os.path.abspath(VIEWER)], cwd=workdir, env=env, stdin=slave,
                                   stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        output = b""
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.05)
                if ready:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # the last holder of the terminal has closed it
                        break
                    if not chunk:
                        break
                    output += chunk
                elif process.poll() is not None:
                    break
            try:  # the terminal closes a moment before the process has ended
                status = process.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                self.fail("the viewer still runs after %d s without a display" % timeout)
        finally:
            os.close(master)
        screen = pyte.Screen(400, 24)
        stream = pyte.ByteStream(screen)
        stream.feed(output)
        return (status, [line.rstrip() for line in screen.display if line.strip()],
                os.listdir(workdir), output)

    def no_display_env(self, runtime_folder=True, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER",
                                                               "WAYLAND_DISPLAY", "XAUTHORITY",
                                                               "XDG_RUNTIME_DIR", "CACA_DRIVER")}
        if runtime_folder:  # as a login session has
            runtime = tempfile.mkdtemp(prefix="qavel-e2e-runtime-")
            os.chmod(runtime, 0o700)
            self.addCleanup(shutil.rmtree, runtime)
            env["XDG_RUNTIME_DIR"] = runtime
        env.update(extra)
        return env

    def refusing_x_server(self):
        """An X server that lets in only clients with a cookie, which the viewer has not."""
        folder = tempfile.mkdtemp(prefix="qavel-e2e-auth-")
        self.addCleanup(shutil.rmtree, folder)
        auth = os.path.join(folder, "Xauthority")
        with open(auth, "wb") as f:  # one entry for any address and display (FamilyWild)
            for field in (b"", b"", b"MIT-MAGIC-COOKIE-1", os.urandom(16)):
                f.write((struct.pack(">H", 0xFFFF) if not f.tell() else b"") +
                        struct.pack(">H", len(field)) + field)
        xserver = PrivateXServer(auth=auth)
        self.addCleanup(xserver.close)
        return xserver

    def test_without_a_display_start_up_fails_with_the_reason_and_leaves_the_terminal_clean(self):
        unused = next(n for n in range(4321, 4400)
                      if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        refusing = self.refusing_x_server().display
        nowhere = os.path.join(tempfile.gettempdir(), "qavel-e2e-no-such-authority")
        fell_back = r' \(SDL could start only its "[a-z]+" driver, which opens no window\)'
        cases = [  # the environment, the line's pattern after "Unable to init SDL: "
            ("no DISPLAY", {}, "no display: DISPLAY is not set" + fell_back),
            ("an empty DISPLAY", {"DISPLAY": ""}, "no display: DISPLAY is not set" + fell_back),
            ("an empty SDL_VIDEODRIVER", {"SDL_VIDEODRIVER": ""},
             "no display: DISPLAY is not set" + fell_back),
            ("WAYLAND_DISPLAY without a compositor", {"WAYLAND_DISPLAY": "wayland-0"},
             "no display: DISPLAY is not set" + fell_back),
            ("no runtime folder either", {"WAYLAND_DISPLAY": "wayland-0", "runtime_folder": False},
             "no display: DISPLAY is not set" + fell_back),
            ("an X server that is not there", {"DISPLAY": ":%d" % unused},
             "no display: the X server of DISPLAY=:%d cannot be reached" % unused + fell_back),
            ("an X server that refuses", {"DISPLAY": refusing, "XAUTHORITY": nowhere},
             "no display: the X server of DISPLAY=%s refused the connection: Authorization "
             "required, but no authorization protocol specified" % refusing + fell_back),
            ("x11 asked for by name", {"SDL_VIDEODRIVER": "x11"},
             r"[^()]+ \(DISPLAY is not set\)"),
        ]
        for name, extra, line in cases:
            with self.subTest(name):
                started = time.monotonic()
                status, screen, left, output = self.run_on_a_terminal(self.no_display_env(**extra))
                self.assertLess(time.monotonic() - started, 5, "it fails at once")
                self.assertEqual(status, 1, screen)
                self.assertEqual(len(screen), 1, screen)
                self.assertRegex(screen[0], "^Unable to init SDL: " + line + "$")
                # Nothing else reached the terminal: no text-mode driver's escape sequences (a
                # title set, the screen switched), no library's own complaint.
                self.assertEqual(output, screen[0].encode() + b"\r\n")
                self.assertEqual(left, [], "nothing is written on the way out")

    def test_a_windowless_driver_asked_for_by_name_still_runs(self):
        env = self.no_display_env(SDL_VIDEODRIVER="dummy")
        with tempfile.TemporaryDirectory() as workdir:
            process = subprocess.Popen([os.path.abspath(VIEWER)], cwd=workdir, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            try:
                time.sleep(1.0)
                self.assertIsNone(process.poll(), "the viewer runs on the driver it was given")
                process.send_signal(signal.SIGTERM)
                out, err = process.communicate(timeout=20)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        self.assertEqual(process.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(err, b"")


class SilentDisplayTest(DesktopTestCase):
    """An X server that stops answering: a stopped one stands for a forwarded display whose
    connection has hung. Xlib then waits for ever; the user's ^C must still end the viewer."""

    def stopped_x_server(self):
        xserver = self.private_x_server()
        os.kill(xserver.process.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, xserver.process.pid, signal.SIGCONT)
        return xserver

    def test_a_stop_signal_ends_a_start_that_waits_for_the_x_server_at_once(self):
        xserver = self.stopped_x_server()
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                       signal.SIGRTMIN + 3):
            with self.subTest(signal=signal_name(number)):
                viewer = self.start(display=xserver.display, expect_window=False)
                time.sleep(0.5)
                self.assertIsNone(viewer.process.poll(), "SDL waits for the server's answer")
                viewer.process.send_signal(number)
                self.assertEqual(viewer.wait_exit(timeout=5), 128 + number, viewer.stderr())
                self.assertEqual(viewer.stderr(), "")

    def test_a_second_stop_signal_ends_a_viewer_whose_x_server_stopped_answering(self):
        data, _ = full_frame(4)
        for streaming in (False, True):
            with self.subTest(streaming=streaming):
                xserver = self.private_x_server()
                device = self.device()
                viewer = self.start(ports={1: device.path}, display=xserver.display)
                viewer.key("1")
                viewer.wait_caption(port_caption(1))
                if streaming:
                    streamer = Streamer(device, [data])
                    streamer.start()
                    self.addCleanup(streamer.join)
                    self.addCleanup(streamer.stop.set)
                    time.sleep(0.3)
                viewer.close_window_connection()
                os.kill(xserver.process.pid, signal.SIGSTOP)
                self.addCleanup(os.kill, xserver.process.pid, signal.SIGCONT)
                time.sleep(0.2)
                viewer.process.send_signal(signal.SIGTERM)
                if not streaming:
                    # The loop is free to stop the link: the port goes back at once, whatever
                    # SDL's end then waits for.
                    wait_for(lambda: lock_of(lock_path(device.path)) is None and
                             not viewer.holds(device.path), what="the port given back")
                time.sleep(0.5)
                if viewer.process.poll() is None:
                    viewer.process.send_signal(signal.SIGTERM)
                status = viewer.wait_exit(timeout=5)
                self.assertIn(status, (128 + signal.SIGTERM, -signal.SIGTERM))

class KeyboardTest(DesktopTestCase):
    """The number row typed on layouts where it types digits (US) and where it types symbols
    (French: & é " ' ( - è _ ç à, digits only with Shift), on an X server of the test's own."""

    def set_layout(self, xserver, layout):
        subprocess.run(["setxkbmap", "-display", xserver.display, layout], check=True,
                       timeout=30)

    def codes(self, xserver):
        """The keycodes of the US layout's keys, by the names that layout gives them."""
        self.set_layout(xserver, "us")
        x = display.Display(xserver.display)
        try:
            names = [str(n) for n in range(10)] + ["KP_1", "KP_8", "a", "q", "Shift_L"]
            return {name: x.keysym_to_keycode(XK.string_to_keysym(name)) for name in names}
        finally:
            x.close()

    def unshifted(self, xserver, code):
        x = display.Display(xserver.display)
        try:
            return x.keycode_to_keysym(code, 0)
        finally:
            x.close()

    def press(self, viewer, code, shift_code=None):
        from Xlib.ext import xtest
        if shift_code:
            xtest.fake_input(viewer.x, X.KeyPress, shift_code)
        xtest.fake_input(viewer.x, X.KeyPress, code)
        viewer.x.sync()
        time.sleep(0.02)
        xtest.fake_input(viewer.x, X.KeyRelease, code)
        if shift_code:
            xtest.fake_input(viewer.x, X.KeyRelease, shift_code)
        viewer.x.sync()

    def test_the_number_rows_nth_key_selects_comn_on_us_and_french_layouts_with_or_without_shift(
            self):
        xserver = self.private_x_server()
        codes = self.codes(xserver)
        row = [codes[str(n)] for n in range(1, 9)]
        ignored = [codes[name] for name in ("9", "0", "KP_1", "KP_8", "a", "q")]
        for number, layout in enumerate(("us", "fr")):
            self.set_layout(xserver, layout)
            if layout == "fr":
                self.assertEqual(self.unshifted(xserver, row[0]), XK.XK_ampersand,
                                 "the French layout is in force")
            for n in range(1, 9):
                shifted = (n + number) % 2 == 0
                with self.subTest(layout=layout, n=n, shift=shifted):
                    device = self.device()
                    viewer = self.start(ports={n: device.path}, display=xserver.display)
                    shift = codes["Shift_L"] if shifted else None
                    # Keys that must do nothing; a port they chose would end the choice, and
                    # the caption would never name COMn.
                    for code in ignored:
                        self.press(viewer, code, shift)
                    self.press(viewer, row[n - 1], shift)
                    viewer.wait_caption(port_caption(n))
                    self.assertEqual(viewer.stderr(), "", "no other port was tried")
                    viewer.key("Escape")
                    self.assertEqual(viewer.wait_exit(), 0)
                    viewer.close()
                    device.close()


    def test_a_key_held_when_the_window_loses_the_keyboard_counts_as_released_then(self):
        # SDL reports the release when the focus goes; classic SDL's carries no scan code.
        xserver = self.private_x_server()
        codes = self.codes(xserver)
        for layout in ("us", "fr"):
            with self.subTest(layout=layout):
                self.set_layout(xserver, layout)
                device = self.device()
                viewer = self.start(ports={3: device.path}, display=xserver.display)
                other = viewer.x.screen().root.create_window(
                    0, 0, 50, 50, 0, viewer.x.screen().root_depth, X.InputOutput,
                    X.CopyFromParent, override_redirect=True)
                other.map()
                from Xlib.ext import xtest
                xtest.fake_input(viewer.x, X.KeyPress, codes["3"])
                viewer.x.sync()
                time.sleep(0.1)
                viewer.x.set_input_focus(other, X.RevertToParent, X.CurrentTime)
                viewer.x.sync()
                viewer.wait_caption(port_caption(3))
                xtest.fake_input(viewer.x, X.KeyRelease, codes["3"])
                viewer.x.sync()
                other.destroy()
                viewer.focus()
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.stderr(), "")
                viewer.close()
                device.close()
        self.set_layout(xserver, "us")

    def fast_autorepeat(self, xserver):
        """Autorepeat on, after 100 ms and then 100 times a second: a held key goes on arriving as
        release and press pairs of one time stamp, far more of them than at a desktop's usual
        rate, so that one whose press comes in a later read than its release is likely. Returns
        how many presses an X client of the test's own got for a key held 0.5 s."""
        for setting in (["r", "on"], ["r", "rate", "100", "100"]):
            subprocess.run(["xset", "-display", xserver.display, *setting], check=True,
                           timeout=30)
        x = display.Display(xserver.display)
        try:
            root = x.screen().root
            window = root.create_window(0, 0, 10, 10, 0, x.screen().root_depth, X.InputOutput,
                                        X.CopyFromParent, override_redirect=True,
                                        event_mask=X.KeyPressMask | X.KeyReleaseMask)
            window.map()
            x.sync()
            wait_for(lambda: window.get_attributes().map_state == X.IsViewable, what="a window")
            x.set_input_focus(window, X.RevertToParent, X.CurrentTime)
            from Xlib.ext import xtest
            code = x.keysym_to_keycode(XK.XK_a)
            xtest.fake_input(x, X.KeyPress, code)
            x.sync()
            time.sleep(0.5)
            xtest.fake_input(x, X.KeyRelease, code)
            x.sync()
            time.sleep(0.1)
            presses = 0
            while x.pending_events():
                presses += x.next_event().type == X.KeyPress
            window.destroy()
            x.sync()
            return presses
        finally:
            x.close()

    def test_a_held_key_acts_once_when_released_whatever_the_autorepeat_sends_meanwhile(self):
        # Space keeps one PNG, a digit connects once, Escape quits: each only when the key comes
        # up, and once, however long it was held.
        xserver = self.private_x_server()
        self.assertGreater(self.fast_autorepeat(xserver), 20, "the X server repeats held keys")
        folder = tempfile.mkdtemp(prefix="qavel-e2e-held-")
        self.addCleanup(shutil.rmtree, folder, True)
        device = self.device()
        viewer = self.start(ports={3: device.path}, display=xserver.display,
                            args=["--snapshot-dir", folder])
        bmp = os.path.join(viewer.workdir, SNAPSHOT)

        def hold(name, seconds, unchanged):
            viewer.key_press(name)
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                self.assertTrue(unchanged(), "%s acted while held: %s" % (name, viewer.stderr()))
                time.sleep(0.05)
            viewer.key_release(name)

        for round_ in range(3):
            with self.subTest(key="space", round=round_):
                kept = os.listdir(folder)
                if os.path.exists(bmp):
                    os.remove(bmp)
                hold("space", 1.5, lambda: os.listdir(folder) == kept and
                     not os.path.exists(bmp))
                wait_for(lambda: len(os.listdir(folder)) > len(kept), what="the PNG")
                time.sleep(0.3)
                self.assertEqual(len(os.listdir(folder)), round_ + 1, "one PNG for each hold")
                self.assertTrue(os.path.exists(bmp))
        with self.subTest(key="3"):
            hold("3", 1.5, lambda: viewer.caption() == PROMPT)
            viewer.wait_caption(port_caption(3))
        with self.subTest(key="Escape"):
            hold("Escape", 1.5, lambda: viewer.process.poll() is None)
            self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")

    def test_a_key_pressed_in_another_window_and_released_in_the_viewer_does_nothing(self):
        # A desktop's shortcut that brings the viewer forward: Super+3, or a window manager's
        # Mod+3 for the viewer's workspace. The 3 is released in the viewer.
        devices = {n: self.device() for n in (3, 5)}
        viewer = self.start(ports={n: d.path for n, d in devices.items()})
        root = viewer.x.screen().root
        other = root.create_window(0, 0, 50, 50, 0, viewer.x.screen().root_depth,
                                   X.InputOutput, X.CopyFromParent, override_redirect=True)
        other.map()
        self.addCleanup(other.destroy)
        for name in ("3", "Escape"):
            with self.subTest(key=name):
                viewer.x.set_input_focus(other, X.RevertToParent, X.CurrentTime)
                viewer.x.sync()
                time.sleep(0.2)
                viewer.key_press(name)
                time.sleep(0.1)
                viewer.focus()
                time.sleep(0.2)
                viewer.key_release(name)
                time.sleep(0.3)
                self.assertIsNone(viewer.process.poll(), "the viewer runs on")
                self.assertEqual(viewer.caption(), PROMPT)
                self.assertEqual(viewer.stderr(), "")
        viewer.key("5")
        viewer.wait_caption(port_caption(5))
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)


class FailedOpenTest(DesktopTestCase):
    """Why a port did not open: one line on standard error, and the prompt stays."""

    def expect_message(self, viewer, key, expected):
        viewer.key(key)
        self.assertEqual(self.message(viewer), "qavel-viewer: " + expected + "\n")
        self.assertEqual(viewer.caption(), PROMPT)
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)

    def test_a_com_number_that_stands_for_no_device_names_the_variable_that_maps_it(self):
        if serial_devices_present() >= 8:
            self.skipTest("this machine has a serial device for COM8")
        viewer = self.start(env={"QAVEL_COM8": ""})
        self.expect_message(viewer, "8", "cannot open COM8: no serial device stands for it; set "
                            "QAVEL_COM8 to the device's path to map it, e.g. "
                            "QAVEL_COM8=/dev/ttyUSB0")

    def test_a_missing_device_says_no_such_device(self):
        gone = os.path.join(tempfile.mkdtemp(prefix="qavel-e2e-"), "ttyUSB0")
        self.addCleanup(os.rmdir, os.path.dirname(gone))
        viewer = self.start(ports={3: gone})
        self.expect_message(viewer, "3", "cannot open COM3 (%s): No such device; check that it "
                            "is plugged in" % gone)

    def test_a_port_the_user_may_not_open_says_permission_denied_with_the_dialout_hint(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the viewer as another user")
        xserver = self.private_x_server()
        device = self.device()
        shutil.chown(device.path, group="dialout")  # as Debian has a serial device: root's, and
        os.chmod(device.path, 0o660)                # its group's, which "nobody" is not in
        workdir = tempfile.mkdtemp(prefix="qavel-e2e-nobody-")
        self.addCleanup(shutil.rmtree, workdir)
        os.chmod(workdir, 0o777)
        viewer = self.start(ports={2: device.path}, display=xserver.display, cwd=workdir,
                            prefix=AS_NOBODY)
        self.expect_message(viewer, "2", "cannot open COM2 (%s): Permission denied; add yourself "
                            "to the dialout group: sudo adduser $USER dialout, then log out and "
                            "in again" % device.path)
        # Another test's viewer killed earlier on a pty of this number may have left a stale lock
        # of root's, which nobody may remove from the sticky lock folder: only ours must be gone.
        self.assertNotEqual(lock_of(lock_path(device.path)), lock_content(viewer.process.pid),
                            "no lock is left behind")

    def test_a_port_held_by_another_viewer_is_busy_and_names_its_process(self):
        device, first = self.connected(1)
        second = self.start(ports={1: device.path})
        self.expect_message(second, "1", "cannot open COM1 (%s): Device or resource busy; held "
                            "by another program (process %d); close it and try again"
                            % (device.path, first.process.pid))
        first.focus()
        first.key("Escape")
        self.assertEqual(first.wait_exit(), 0)


class PortLockTest(DesktopTestCase):
    """UUCP lock files, the agreement by which serial programs keep off each other's ports."""

    def test_a_live_programs_lock_makes_the_port_busy_and_stays(self):
        holder = subprocess.Popen(["sleep", "60"])
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        contents = {  # as serial programs write their locks
            "ten digits": lock_content(holder.pid),
            "with the program's name and user after the id": b"%10d minicom alice\n" % holder.pid,
        }
        for kind, content in contents.items():
            with self.subTest(kind=kind):
                device = self.device()
                path = self.lock(device, holder.pid, content)
                viewer = self.start(ports={1: device.path})
                viewer.key("1")
                self.assertEqual(self.message(viewer), "qavel-viewer: cannot open COM1 (%s): Device "
                                 "or resource busy; held by another program (process %d); close "
                                 "it and try again\n" % (device.path, holder.pid))
                self.assertEqual(viewer.caption(), PROMPT)
                self.assertFalse(viewer.holds(device.path), "the viewer keeps off the port")
                viewer.request_close()
                self.assertEqual(viewer.wait_exit(), 0)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), content, "the other program's lock stays")
                viewer.close()
                device.close()
                os.unlink(path)

    def test_a_lock_the_user_may_not_read_makes_the_port_busy(self):
        # An older program run by root made its lock mode 0600: not a port to open beside it.
        if os.geteuid() != 0:
            self.skipTest("needs root to run the viewer as another user")
        xserver = self.private_x_server()
        device = self.device()
        os.chmod(device.path, 0o666)
        path = self.lock(device, os.getpid())
        os.chmod(path, 0o600)
        workdir = tempfile.mkdtemp(prefix="qavel-e2e-nobody-")
        self.addCleanup(shutil.rmtree, workdir)
        os.chmod(workdir, 0o777)
        viewer = self.start(ports={1: device.path}, display=xserver.display, cwd=workdir,
                            prefix=AS_NOBODY)
        viewer.key("1")
        self.assertEqual(self.message(viewer), "qavel-viewer: cannot open COM1 (%s): Device or "
                         "resource busy; held by a program that cannot be named (its lock file %s "
                         "may not be read); close it and try again, or have root remove the lock "
                         "if no program uses the port\n" % (device.path, path))
        self.assertEqual(viewer.caption(), PROMPT)
        self.assertFalse(viewer.holds(device.path), "the viewer keeps off the port")

    def test_a_folder_at_the_locks_name_opens_the_port_and_says_so(self):
        device = self.device()
        path = lock_path(device.path)
        if os.path.lexists(path):
            os.unlink(path)  # left by an earlier holder of the pty's number
        os.mkdir(path)
        self.addCleanup(os.rmdir, path)
        viewer = self.start(ports={1: device.path})
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        self.assertEqual(self.message(viewer), "qavel-viewer: cannot check the lock of COM1 (%s): "
                         "%s is a folder, not a lock file; opened the port without a lock "
                         "(remove that folder if nothing uses it)\n" % (device.path, path))
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertTrue(os.path.isdir(path), "the folder stays")

    def test_a_stale_lock_is_replaced_by_the_viewers_own(self):
        def killed_viewer(device):
            # SIGKILL, which no program can catch, leaves the lock; as root the next viewer
            # passes the pseudo-terminal's exclusivity, which stays while the device end is open.
            viewer = self.start(ports={1: device.path})
            viewer.key("1")
            viewer.wait_caption(port_caption(1))
            viewer.process.kill()
            viewer.process.wait()
            return lock_path(device.path)
        stale = {
            "of a process that has ended": lambda device: self.lock(device, ended_process_id()),
            "of a viewer killed by SIGKILL": killed_viewer,
        }
        for kind, make in stale.items():
            with self.subTest(kind=kind):
                if make is killed_viewer and os.geteuid() != 0:
                    self.skipTest("an ordinary user cannot pass the exclusivity a killed viewer "
                                  "leaves on a pseudo-terminal (a real port's goes with its "
                                  "last close)")
                device = self.device()
                path = make(device)
                self.assertIsNotNone(lock_of(path))
                viewer = self.start(ports={1: device.path})
                viewer.key("1")
                viewer.wait_caption(port_caption(1))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), lock_content(viewer.process.pid))
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.stderr(), "")
                self.assertNotEqual(lock_of(path), lock_content(viewer.process.pid),
                                    "the viewer's lock goes with it")
                viewer.close()
                device.close()

    def test_viewers_started_together_on_a_port_with_a_stale_lock_let_one_have_it(self):
        # Rounds of four viewers started at once, as after one was killed; each opens the port as
        # it starts. One has it, with its lock; the others say it is busy.
        for round_ in range(5):
            with self.subTest(round=round_):
                device = self.device()
                path = self.lock(device, ended_process_id())
                viewers = [Viewer(VIEWER, args=["--port", device.path], expect_window=False)
                           for _ in range(4)]
                for viewer in viewers:
                    self.addCleanup(viewer.close)
                for viewer in viewers:
                    viewer.find_window()
                connected = []
                for viewer in viewers:
                    wait_for(lambda: viewer.caption() != PROMPT or viewer.stderr(),
                             what="the port opened or the reason it did not")
                    if viewer.caption() != PROMPT:
                        connected.append(viewer)
                self.assertEqual(len(connected), 1, [v.stderr() for v in viewers])
                winner = connected[0]
                self.assertEqual(lock_of(path), lock_content(winner.process.pid),
                                 "the lock is the one of the viewer that has the port")
                for viewer in viewers:
                    if viewer is not winner:
                        self.assertRegex(self.message(viewer), r"^qavel-viewer: cannot open %s: "
                                         r"Device or resource busy; held by another program"
                                         % re.escape(device.path))
                for viewer in viewers:
                    viewer.focus()
                    viewer.key("Escape")
                    self.assertEqual(viewer.wait_exit(), 0)
                self.assertNotIn(lock_of(path), [lock_content(v.process.pid) for v in viewers])
                for viewer in viewers:
                    viewer.close()
                device.close()

    def test_the_viewers_own_lock_is_gone_after_every_way_out(self):
        def snapshot_fails(viewer):
            os.mkdir(os.path.join(viewer.workdir, SNAPSHOT))
            viewer.key("space")
        ways = [  # what ends the link, whether the viewer ends, its status
            ("Escape", lambda viewer, device: viewer.key("Escape"), 0),
            ("window close", lambda viewer, device: viewer.request_close(), 0),
            ("failed snapshot", lambda viewer, device: snapshot_fails(viewer), 1),
            ("unplug", lambda viewer, device: device.unplug(), None),
        ]
        data, _ = full_frame(9)
        for way, end, status in ways:
            with self.subTest(way=way):
                device, viewer = self.connected(1)
                path = lock_path(device.path)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), lock_content(viewer.process.pid))
                streamer = None
                if way != "unplug":
                    streamer = Streamer(device, [data])
                    streamer.start()
                    time.sleep(0.2)
                end(viewer, device)
                if status is None:
                    viewer.wait_caption(PROMPT)
                    self.assertIsNone(viewer.process.poll(), "the viewer runs on")
                else:
                    self.assertEqual(viewer.wait_exit(), status, viewer.stderr())
                if streamer:
                    streamer.stop.set()
                    streamer.join()
                self.assertNotEqual(lock_of(path), lock_content(viewer.process.pid),
                                    "no lock of the viewer's is left behind")
                viewer.close()
                device.close()


if __name__ == "__main__":
    unittest.main()
