"""The viewer built for Windows, run under Wine in an X server: window and captions, a pty behind
the COM port, frames drawn, the snapshot, every way out, and a failed SDL start-up.

    /usr/bin/python3 tests/windows/test_viewer_under_wine.py [-v] PATH/qavel-viewer.exe

Needs DISPLAY, WINEPREFIX with COMn mapped to $QAVEL_PORTS/comn and a running wineserver
(scripts/test-windows sets all of them up), and Debian's python3-xlib.

Each case copies the program and SDL.dll into a folder of its own and runs it there, so that
stdout.txt and stderr.txt, which SDL's start-up library writes beside the program, and the
snapshot, written into the working folder, belong to that case alone. QAVEL_VIEWER_ARGS (as in
tests/e2e/viewer_harness.py) starts every viewer with those options first: scripts/test-windows
runs the cases again with --low-cpu. Under Wine every received
byte costs about half a millisecond, so the frames are small."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "capture"))
from capture_harness import gif_blocks, read_gif_frames, rgb, window_after  # noqa: E402
from viewer_harness import (HEIGHT, PALETTE, PROMPT, WIDTH, ViewerTestCase,  # noqa: E402
                            VIEWER_ARGS, ViewerWindow, frame_bytes, kept_snapshots, pattern,
                            port_caption, read_bmp, read_png, region, wait_for)

WINE_RUN = os.path.join(HERE, "wine-run")
PORTS = os.environ.get("QAVEL_PORTS", "")
RUN_LIMIT = 60          # seconds for one viewer run under Wine
REPEAT = int(os.environ.get("QAVEL_WINE_REPEAT", "3"))
VIEWER = None           # set from the command line
SDL_DLL = None


def project_version():
    with open(os.path.join(SOURCE_ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(qavel_viewer VERSION ([0-9.]+)", f.read()).group(1)


class Viewer(ViewerWindow):
    """One run of qavel-viewer.exe under Wine, in a folder of its own."""

    patience = 15.0

    def __init__(self, env=None, expect_window=True, args=()):
        self.folder = tempfile.mkdtemp(prefix="qavel-wine-")
        shutil.copy(VIEWER, self.folder)
        shutil.copy(SDL_DLL, self.folder)
        child_env = dict(os.environ, QAVEL_WINE_TIMEOUT=str(RUN_LIMIT))
        child_env.update(env or {})
        self.log_path = os.path.join(self.folder, "wine.log")
        self._log = open(self.log_path, "wb")
        process = subprocess.Popen([WINE_RUN, os.path.join(self.folder, "qavel-viewer.exe"),
                                    *VIEWER_ARGS, *args],
                                   cwd=self.folder, env=child_env, stdin=subprocess.DEVNULL,
                                   stdout=self._log, stderr=subprocess.STDOUT)
        super().__init__(process, expect_window=expect_window)

    def describe(self):
        return self.files()

    def files(self):
        """The folder's files other than those the case put there, with their text."""
        found = {}
        for name in sorted(os.listdir(self.folder)):
            if name in ("qavel-viewer.exe", "SDL.dll", "wine.log"):
                continue
            with open(os.path.join(self.folder, name), "rb") as f:
                found[name] = f.read()
        return found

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
        self.close_window_connection()
        shutil.rmtree(self.folder, ignore_errors=True)


class ViewerUnderWineTest(ViewerTestCase):
    def launch(self, ports=None, **kwargs):
        # The ports need nothing here: Wine finds COMn's line through device_link.
        return Viewer(**kwargs)

    def device_link(self, port):
        """Wine maps COMn to $QAVEL_PORTS/comn."""
        return os.path.join(PORTS, "com%d" % port)

    def test_start_shows_the_prompt_and_escape_ends_with_status_0(self):
        viewer = self.start()
        self.assertEqual(viewer.caption(), PROMPT)
        geometry = viewer.window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (WIDTH, HEIGHT))
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.files(), {}, "stdout.txt and stderr.txt are removed when empty")

    def test_a_digit_opens_the_port_frames_are_drawn_and_space_saves_the_last(self):
        device, viewer = self.connected(3)

        # Space after each frame: the first snapshot makes the file, the second replaces it.
        frames = [(24, 16, pattern(24, 16, 1)), (9, 5, pattern(9, 5, 77))]
        bmp = os.path.join(viewer.folder, "qavel_screen.bmp")
        for width, height, indices in frames:
            device.send(frame_bytes(width, height, indices))
            want = [PALETTE[i] for i in indices]
            viewer.x.sync()
            wait_for(lambda: region(viewer.pixels(), width, height) == want,
                     what="the %d x %d frame in the window" % (width, height))
            viewer.key("space")
            size = 54 + height * ((width * 3 + 3) // 4 * 4)
            wait_for(lambda: os.path.exists(bmp) and os.path.getsize(bmp) == size,
                     what="the snapshot of the %d x %d frame" % (width, height))
            self.assertEqual(read_bmp(bmp), (width, height, want))
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(sorted(viewer.files()), ["qavel_screen.bmp"], "no temporary is left")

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

    def test_a_port_given_at_start_that_does_not_exist_keeps_the_prompt_and_says_why(self):
        viewer = self.start(args=["--port", "COM200"])
        self.assertEqual(viewer.caption(), PROMPT)
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.files()["stderr.txt"].decode(errors="replace").splitlines(),
                         ['qavel-viewer: cannot open COM200: no such COM port; Device Manager '
                          'lists the ports of this computer under "Ports (COM & LPT)"'])

    def test_unplugging_the_device_brings_the_prompt_back(self):
        device, viewer = self.connected(1)
        device.unplug()
        viewer.wait_caption(PROMPT)
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)

    def stream_then_under_wine(self, end):
        big, small = (40, 30, pattern(40, 30, 3)), (17, 9, pattern(17, 9, 4))
        drawn = [PALETTE[i] for i in big[2]]

        def busy(viewer):  # the link is busy: frames are being drawn when the end comes
            wait_for(lambda: region(viewer.pixels(), 40, 30)[9 * 40:] == drawn[9 * 40:],
                     what="a streamed frame in the window")
        self.stream_then(end, [frame_bytes(*big), frame_bytes(*small)], REPEAT, port=2,
                         pauses=(0, 0.1, 0.2), ready=busy)

    def test_window_close_while_frames_stream_ends_with_status_0(self):
        self.stream_then_under_wine(lambda v: v.request_close())

    def test_escape_while_frames_stream_ends_with_status_0(self):
        self.stream_then_under_wine(lambda v: v.key("Escape"))

    def test_options_reach_main_through_sdls_start_up_library(self):
        device = self.device(3)
        viewer = self.start(args=["--scale", "2", "--port", "COM3"])
        self.assertEqual((viewer.width, viewer.height), (2 * WIDTH, 2 * HEIGHT))
        viewer.wait_caption(port_caption(3))  # with no key pressed
        width, height, indices = 12, 8, pattern(12, 8, 5)
        device.send(frame_bytes(width, height, indices))
        want = [PALETTE[indices[(y // 2) * width + x // 2]]
                for y in range(2 * height) for x in range(2 * width)]

        def top_left():
            pixels = viewer.pixels()
            return [p for y in range(2 * height)
                    for p in pixels[y * viewer.width:y * viewer.width + 2 * width]]
        wait_for(lambda: top_left() == want, what="the frame as 2 x 2 blocks")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.files(), {})

    def test_snapshot_dir_keeps_a_png_of_the_frame_and_a_folder_gone_is_reported(self):
        shots = tempfile.mkdtemp(prefix="qavel-wine-shots-")
        self.addCleanup(shutil.rmtree, shots, True)
        gone = shots + "-gone"
        self.addCleanup(shutil.rmtree, gone, True)
        folder = "Z:" + shots.replace("/", "\\")  # as a Windows user writes it, no slash at the end
        device = self.device(3)
        viewer = self.start(args=["--snapshot-dir", folder, "--port", "COM3"])
        viewer.wait_caption(port_caption(3))
        width, height, indices = 12, 8, pattern(12, 8, 6)
        device.send(frame_bytes(width, height, indices))
        want = [PALETTE[i] for i in indices]
        wait_for(lambda: region(viewer.pixels(), width, height) == want, what="the frame")
        viewer.key("space")
        wait_for(lambda: kept_snapshots(shots), what="the kept PNG")
        [name] = kept_snapshots(shots)
        self.assertEqual(os.listdir(shots), [name], "no temporary is left")
        self.assertEqual(read_png(os.path.join(shots, name)), (width, height, indices, want))

        # The folder taken away: Space still writes the BMP, the viewer says why and goes on.
        os.rename(shots, gone)
        bmp = os.path.join(viewer.folder, "qavel_screen.bmp")
        os.remove(bmp)
        viewer.key("space")
        wait_for(lambda: os.path.exists(bmp), what="the BMP")
        time.sleep(0.3)
        self.assertIsNone(viewer.process.poll(), "the viewer goes on")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(os.listdir(gone), [name])
        lines = viewer.files()["stderr.txt"].decode(errors="replace").splitlines()
        self.assertEqual(len(lines), 1, lines)
        start = "qavel-viewer: cannot keep the snapshot in %s: " % folder
        self.assertTrue(lines[0].startswith(start), lines[0])
        self.assertGreater(len(lines[0]), len(start), "the system's reason follows")

    def test_record_writes_the_frames_shown_to_a_gif_with_their_timing(self):
        device = self.device(3)
        viewer = self.start(args=["--record", "clip.gif", "--port", "COM3"])
        viewer.wait_caption(port_caption(3))
        frames = [(12, 8, pattern(12, 8, 7)), (9, 5, pattern(9, 5, 78))]
        sent = []
        for width, height, indices in frames:
            device.send(frame_bytes(width, height, indices))
            sent.append(time.monotonic())
            want = [PALETTE[i] for i in indices]
            wait_for(lambda: region(viewer.pixels(), width, height) == want,
                     what="the %d x %d frame in the window" % (width, height))
            time.sleep(0.6)
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(sorted(viewer.files()), ["clip.gif"], "no temporary is left")
        gif = os.path.join(viewer.folder, "clip.gif")
        self.assertEqual(read_gif_frames(gif), [rgb(window_after(frames[:1])),
                                                rgb(window_after(frames))])
        _, _, images = gif_blocks(gif)
        first_delay = images[0][5]  # the time from the first frame's terminator to the second's
        self.assertGreaterEqual(first_delay, 50, images)
        self.assertLessEqual(first_delay, round((sent[1] - sent[0]) * 100) + 50, images)
        self.assertGreaterEqual(images[1][5], 50, "the last shows until the viewer ended")

    def test_record_that_cannot_be_written_ends_the_viewer_before_its_window(self):
        folder = tempfile.mkdtemp(prefix="qavel-wine-record-")
        self.addCleanup(shutil.rmtree, folder, True)
        missing = "Z:" + folder.replace("/", "\\") + "\\gone\\a.gif"  # a folder that is not there
        viewer = self.start(args=["--record", missing, "--port", "COM3"], expect_window=False)
        self.assertEqual(viewer.wait_exit(), 1)
        files = viewer.files()
        self.assertEqual(sorted(files), ["stderr.txt"])
        lines = files["stderr.txt"].decode(errors="replace").splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("qavel-viewer: cannot write "), lines[0])

    def test_help_goes_into_stdout_txt_and_a_bad_option_into_stderr_txt_without_a_window(self):
        usage = "Usage: qavel-viewer [OPTIONS]"
        cases = [  # options, status, the file kept beside the program, its first lines
            (["--help"], 0, "stdout.txt", [usage]),
            (["--version"], 0, "stdout.txt", ["qavel-viewer " + project_version()]),
            (["--scale", "9"], 2, "stderr.txt",
             ["qavel-viewer: --scale takes 1, 2, 3 or 4, not '9'", usage]),
            (["--port", "/dev/ttyUSB0"], 2, "stderr.txt",
             ["qavel-viewer: --port takes COMn (n from 1 to 255) or usb:VID:PID[:SERIAL], not "
              "'/dev/ttyUSB0'", usage]),
            # The ports, from the system's records, with no window and no port opened.
            (["--list"], 0, "stdout.txt", None),
        ]
        for args, status, name, lines in cases:
            with self.subTest(args=args):
                viewer = self.start(args=args, expect_window=False)
                self.assertEqual(viewer.wait_exit(), status)
                files = viewer.files()
                self.assertEqual(sorted(files), [name], "the other file stayed empty and is gone")
                text = files[name].decode(errors="replace").splitlines()
                if lines is None:
                    self.assertTrue(text, "a port or more")
                    for line in text:
                        self.assertRegex(line, r"^COM\d+ +\\Device\\\S+ +present \(not opened")
                    continue
                self.assertEqual(text[:len(lines)], lines)
                viewer.close()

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
