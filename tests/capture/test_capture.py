"""qavel-capture end to end: the real program against a device on a pseudo-terminal (frames of
the test's own, or the real qavel-sim), every output read back by readers of its own, pixel
exact against the frames sent; the ways a run ends and their exit statuses; the errors.

    QAVEL_CAPTURE=build/qavel-capture QAVEL_SIM=build/qavel-sim \\
        /usr/bin/python3 tests/capture/test_capture.py -v
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from capture_harness import (CAPTURE, HEIGHT, SIM, WIDTH, Capture, Device,  # noqa: E402
                             OpenWatch, check_bytes, frame, gif_blocks, holds_set_up,
                             leftovers, parse_stream, read_gif_frames, read_png,
                             read_picture_rgb, rgb, rgb_of, run_capture, stream, wait_for,
                             wait_open, window_after)
from viewer_harness import (StuckStderr, lock_content, lock_path, signal_name,  # noqa: E402
                            signals_held_off, stop_signals, with_controlling_terminal)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "support"))
from line_rate_device import LineRateDevice, frame_pixels  # noqa: E402
from line_rate_device import frame_bytes as line_rate_frame  # noqa: E402
from line_rate_device import frame_number as line_rate_number  # noqa: E402

FRAME_BYTES = WIDTH * HEIGHT * 3
NOBODY_UID, NOBODY_GID = 65534, 65534

# Why a file is kept from an ordinary user, and the system's words for it.
KEPT_REASONS = {"root's file": "Permission denied", "read-only": "Permission denied",
                "immutable": "Operation not permitted",
                "root's in a sticky folder": "Operation not permitted",
                "mounted over": "Device or resource busy"}


def line_rate_picture(number, width, height, plant=None):
    """(width, height, indices) of the line-rate device's frame number."""
    return (width, height, frame_pixels(number, width, height, plant))


class CaptureTestCase(unittest.TestCase):
    def assertPixels(self, got, wanted, what=""):
        """Equal pictures, given as (width, height, pixels) or as pixels; on a difference the
        message names the first pixel that differs (unittest's diff of 76800 values takes
        minutes)."""
        if got == wanted:
            return
        if isinstance(got, tuple) and isinstance(wanted, tuple) and got[:2] != wanted[:2]:
            self.fail("%s: %s x %s, not %s x %s" % ((what,) + tuple(got[:2]) + tuple(wanted[:2])))
        a, b = (got[2], wanted[2]) if isinstance(got, tuple) else (got, wanted)
        if len(a) != len(b):
            self.fail("%s: %d pixels, not %d" % (what, len(a), len(b)))
        n = next(i for i in range(len(a)) if a[i] != b[i])
        self.fail("%s: pixel %d is %r, not %r" % (what, n, a[n], b[n]))

    @staticmethod
    def ordinary_user():
        """Whom a test of refused rights runs the capture as: "nobody" when the tests run as root,
        who may open anything; else None, the tests' own user, whose rights the test takes away
        from the owner instead."""
        return "nobody" if os.geteuid() == 0 else None

    def device(self):
        device = Device()
        self.addCleanup(device.close)
        return device

    def own_folder(self, user):
        """A folder of the user's own: nobody's when the tests run as root."""
        folder = self.folder()
        if user:
            os.chown(folder, NOBODY_UID, NOBODY_GID)
        return folder

    def make_kept(self, path, how):
        """Makes the file at path one an ordinary user may not replace: "root's file" (root's
        0644), "read-only" (the user's own 0444) or "immutable" (the user's own, chattr +i).
        "root's in a sticky folder" (root's 0666 file that the user may write, in a folder of
        root's open to all with the sticky bit, as /tmp: only its owner may replace it there),
        "mounted over" (the user's own, with another file bind-mounted on it, which the user may
        write but no rename replaces).
        Returns the reason when that cannot be done here, else None."""
        root = os.geteuid() == 0
        if how in ("root's file", "root's in a sticky folder"):
            if not root:
                return "only root can make another user's file"
            with open(path, "wb") as f:
                f.write(b"theirs")
            os.chmod(path, 0o644)
            if how == "root's in a sticky folder":
                os.chmod(path, 0o666)
                os.chown(os.path.dirname(path), 0, 0)
                os.chmod(os.path.dirname(path), 0o1777)
            return None
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(b"mine")
        if root:
            os.chown(path, NOBODY_UID, NOBODY_GID)
        if how == "read-only":
            os.chmod(path, 0o444)
            return None
        if how == "mounted over":
            if not root:
                return "only root can mount"
            other = os.path.join(self.folder(), "other")
            with open(other, "wb") as f:
                f.write(b"mounted")
            os.chmod(other, 0o666)
            result = subprocess.run(["mount", "--bind", other, path], capture_output=True,
                                    text=True)
            if result.returncode != 0:
                return "mount --bind fails here: " + result.stderr.strip()
            self.addCleanup(subprocess.run, ["umount", path], capture_output=True)
            return None
        result = subprocess.run(["chattr", "+i", path], capture_output=True, text=True)
        if result.returncode != 0:
            return "chattr +i fails here: " + result.stderr.strip()
        self.addCleanup(subprocess.run, ["chattr", "-i", path], capture_output=True)
        return None

    def folder(self):
        folder = tempfile.mkdtemp(prefix="qavel-capture-")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def capture(self, args, **kwargs):
        capture = Capture(args, **kwargs)
        self.addCleanup(capture.close)
        if "cwd" not in kwargs:
            self.addCleanup(shutil.rmtree, capture.folder, True)
        return capture

    def capture_frames(self, frames, args, device=None, pauses=None, end=None):
        """A run on a fresh device: waits until it has the line open, sends frames (with pauses[i]
        seconds after frame i), then end(device, capture) if given; returns (capture, status)."""
        device = device or self.device()
        capture = self.capture([device.path, *args])
        wait_open(capture, device)
        for i, f in enumerate(frames):
            device.send(stream([f]))
            if pauses:
                time.sleep(pauses[i])
        if end:
            end(device, capture)
        return capture, capture.wait()


class PicturesTest(CaptureTestCase):
    def test_one_png_by_default_is_the_frame_as_sent_with_the_devices_palette(self):
        sent = frame(100, 50, 3)
        capture, status = self.capture_frames([sent], [])
        self.assertEqual(status, 0, capture.stderr())
        self.assertPixels(read_png(capture.path("qavel_screen.png")), sent)
        self.assertEqual(leftovers(capture.folder), ["qavel_screen.png"])

    def test_each_frame_replaces_the_picture_and_the_last_one_stays(self):
        frames = [frame(320, 240, 1), frame(64, 32, 2), frame(17, 5, 3)]
        for name, read in (("shot.png", read_png), ("shot.bmp", read_picture_rgb)):
            with self.subTest(name=name):
                capture, status = self.capture_frames(frames, ["-n", "3", "-o", name])
                self.assertEqual(status, 0, capture.stderr())
                width, height, pixels = read(capture.path(name))
                last = frames[-1]
                expected = last[2] if read is read_png else rgb(last[2])
                self.assertPixels((width, height, pixels), (last[0], last[1], expected), name)
                self.assertEqual(leftovers(capture.folder), [name], "no temporary left behind")

    def test_a_numbered_series_from_the_simulator_is_one_exact_file_per_frame(self):
        sent = parse_stream(subprocess.run(
            [SIM, "-o", "-", "--pattern", "sizes", "--once", "--fast"], capture_output=True,
            check=True, timeout=60).stdout)
        self.assertEqual(len(sent), 8)
        for name, read in (("shot-%03d.png", read_png), ("shot-%-3u.bmp", read_picture_rgb)):
            with self.subTest(name=name):
                # A simulator of its own: it starts with the pattern's first frame.
                folder = self.folder()
                link = os.path.join(folder, "device")
                sim = subprocess.Popen([SIM, "--link", link, "--pattern", "sizes", "--fast"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                self.addCleanup(lambda sim=sim: (sim.kill(), sim.wait()))
                wait_for(lambda: os.path.lexists(link), 10, "the simulator's link")
                out = os.path.join(folder, "out")
                os.mkdir(out)
                capture = self.capture([link, "-n", "8", "-o", name], cwd=out)
                self.assertEqual(capture.wait(), 0, capture.stderr())

                def file(n):
                    return name.replace("%03d", "%03d" % n).replace("%-3u", "%-3u" % n)
                self.assertEqual(sorted(os.listdir(out)), sorted(file(n) for n in range(1, 9)))
                for n, (width, height, indices) in enumerate(sent, 1):
                    pixels = indices if read is read_png else rgb(indices)
                    self.assertPixels(read(os.path.join(out, file(n))), (width, height, pixels),
                                      file(n))

    def test_window_pictures_keep_the_earlier_pixels_around_a_smaller_frame(self):
        big, small = frame(320, 240, 5), frame(100, 50, 9)
        capture, status = self.capture_frames([big, small], ["-n", "2", "--window", "-o",
                                                             "w%d.png"])
        self.assertEqual(status, 0, capture.stderr())
        self.assertPixels(read_png(capture.path("w1.png")), (WIDTH, HEIGHT, big[2]), "w1.png")
        self.assertPixels(read_png(capture.path("w2.png")),
                          (WIDTH, HEIGHT, window_after([big, small])), "w2.png")
        # A first frame smaller than the window: black (index 0) around it.
        capture, status = self.capture_frames([small], ["--window", "-o", "first.bmp"])
        self.assertEqual(status, 0, capture.stderr())
        self.assertPixels(read_picture_rgb(capture.path("first.bmp")),
                          (WIDTH, HEIGHT, rgb(window_after([small]))), "first.bmp")

    def test_a_frame_without_pixels_is_no_picture_and_is_said_even_when_quiet(self):
        # -n counts pictures: a frame without pixels takes no number, counts for nothing and
        # keeps no timeout off; the note is not progress, so --quiet keeps it. The window's
        # pictures still show the window as it stands.
        empty, flat, a, b = frame(0, 7, 0), frame(320, 0, 0), frame(9, 4, 1), frame(5, 3, 2)
        old = b"an earlier screenshot"
        cases = (
            # args, frames sent, status, the pictures written, the notes
            (["-q", "-n", "2", "-o", "e-%d.png"], [empty, a, b], 0,
             {"e-1.png": a, "e-2.png": b}, ["a 0 x 7 frame has no picture: skipped, nothing "
                                            "written"]),
            (["-q", "-t", "1", "-o", "after-flash.png"], [flat], 3, {},
             ["a 320 x 0 frame has no picture: skipped, nothing written",
              "no complete frame for 1 s: gave up after 0 of 1 frames"]),
            (["-q", "--window", "-n", "2", "-o", "w%d.png"], [a, empty], 0,
             {"w1.png": (WIDTH, HEIGHT, window_after([a])),
              "w2.png": (WIDTH, HEIGHT, window_after([a]))}, []),
        )
        for args, frames, status, pictures, notes in cases:
            with self.subTest(args=args):
                folder = self.folder()
                with open(os.path.join(folder, "after-flash.png"), "wb") as f:
                    f.write(old)
                device = self.device()
                capture = self.capture([device.path, *args], cwd=folder)
                wait_open(capture, device)
                device.send(stream(frames))
                self.assertEqual(capture.wait(), status, capture.stderr())
                self.assertEqual(capture.stderr().splitlines(),
                                 ["qavel-capture: " + n for n in notes])
                self.assertEqual(leftovers(folder), sorted(["after-flash.png", *pictures]))
                for name, picture in pictures.items():
                    self.assertPixels(read_png(os.path.join(folder, name)), picture, name)
                with open(os.path.join(folder, "after-flash.png"), "rb") as f:
                    self.assertEqual(f.read(), old, "an earlier file stays as it was")


class GifTest(CaptureTestCase):
    def test_a_gif_shows_the_window_frame_by_frame_with_real_timing(self):
        # Small frames, whose transfer takes no time worth counting beside the pauses, and
        # pauses that differ, so that a delay given to the wrong frame shows.
        frames = [frame(100, 50, 1), frame(64, 48, 2), frame(30, 200, 3), frame(0, 0, 0),
                  frame(8, 8, 4)]
        pauses = [0.6, 0.15, 0.2, 0.2, 0]
        capture, status = self.capture_frames(frames, ["-n", "5", "-o", "clip.gif"],
                                              pauses=pauses)
        self.assertEqual(status, 0, capture.stderr())
        self.assertEqual(leftovers(capture.folder), ["clip.gif"])
        screen, loops, images = gif_blocks(capture.path("clip.gif"))
        self.assertEqual(screen, (WIDTH, HEIGHT))
        self.assertTrue(loops, "the NETSCAPE2.0 loop extension")
        # The first image is the whole window; the later ones the frames as sent; the frame of
        # no pixels adds no image, and the one before it shows for longer.
        self.assertEqual([i[:4] for i in images],
                         [(0, 0, 320, 240), (0, 0, 64, 48), (0, 0, 30, 200), (0, 0, 8, 8)])
        self.assertEqual({i[4] for i in images}, {1}, "do not dispose")
        delays = [i[5] for i in images]
        for got, wanted in zip(delays[:3], [60, 15, 40]):
            self.assertAlmostEqual(got, wanted, delta=10, msg=delays)
        self.assertEqual(delays[3], delays[2], "ended by its count: the last shows as long as "
                                               "the one before")
        shown = read_gif_frames(capture.path("clip.gif"))
        kept = [f for f in frames if f[0] * f[1] > 0]
        self.assertEqual(len(shown), 4)
        for n in range(4):
            self.assertPixels(shown[n], rgb(window_after(kept[:n + 1])), "frame %d" % (n + 1))

    def test_stopped_by_a_signal_a_gif_is_closed_with_the_frames_so_far(self):
        # Every stop signal, at a moment that differs from one to the next: status 128 + its
        # number, a whole GIF and no temporary. The link's threads hold the signals off, so that
        # they reach the main thread, which waits for them.
        frames = [frame(40, 30, s) for s in range(3)]
        for n, number in enumerate(stop_signals()):
            pause = (0.0, 0.05, 0.3)[n % 3]
            with self.subTest(signal=signal_name(number), pause=pause):
                device = self.device()
                capture = self.capture([device.path, "-n", "0", "-o", "cut.gif"])
                wait_open(capture, device)
                pid = capture.process.pid
                for tid in map(int, os.listdir("/proc/%d/task" % pid)):
                    if tid != pid:
                        self.assertLessEqual(set(stop_signals()), signals_held_off(pid, tid),
                                             "thread %d" % tid)
                device.send(stream(frames))
                wait_for(lambda: capture.stderr().count("written to") == 3, 10, "three frames")
                time.sleep(pause)
                capture.process.send_signal(number)
                self.assertEqual(capture.wait(), 128 + number, capture.stderr())
                self.assertIn("interrupted after 3 frames", capture.stderr())
                self.assertEqual(leftovers(capture.folder), ["cut.gif"])
                shown = read_gif_frames(capture.path("cut.gif"))
                self.assertEqual(len(shown), 3)
                self.assertPixels(shown[2], rgb(window_after(frames)), "the last frame")

    def test_a_stop_signal_ignored_when_the_run_started_stays_ignored(self):
        # nohup starts a program with SIGHUP ignored, so that it outlives the terminal; a shell
        # starts a background job with SIGINT and SIGQUIT ignored, so that ^C in the terminal
        # leaves it running. Here every stop signal but SIGTERM was ignored at the start: each
        # is sent, and the run goes on taking frames until SIGTERM.
        ignored = [n for n in stop_signals() if n != signal.SIGTERM]
        frames = [frame(40, 30, s) for s in range(3)]
        device = self.device()
        capture = self.capture([device.path, "-n", "0", "-o", "kept.gif"],
                               ignored_signals=ignored)
        wait_open(capture, device)
        device.send(stream(frames[:1]))
        wait_for(lambda: capture.stderr().count("written to") == 1, 10, "the first frame")
        for number in ignored:
            capture.process.send_signal(number)
        time.sleep(0.3)
        self.assertIsNone(capture.process.poll(), capture.stderr())
        device.send(stream(frames[1:]))
        wait_for(lambda: capture.stderr().count("written to") == 3, 10, "two frames more")
        capture.process.send_signal(signal.SIGTERM)
        self.assertEqual(capture.wait(), 128 + signal.SIGTERM, capture.stderr())
        self.assertEqual(leftovers(capture.folder), ["kept.gif"])
        self.assertEqual(len(read_gif_frames(capture.path("kept.gif"))), 3)

    def test_a_gif_cut_short_by_the_line_or_the_timeout_has_its_frames(self):
        frames = [frame(50, 40, 7), frame(20, 20, 8)]
        for how, args, status in (("hang-up", ["-n", "5"], 4),
                                  ("timeout", ["-n", "5", "-t", "0.5"], 3)):
            with self.subTest(how=how):
                def end(device, capture):
                    if how == "hang-up":
                        time.sleep(0.3)
                        device.unplug()
                capture, got = self.capture_frames(frames, [*args, "-o", "cut.gif"], end=end)
                self.assertEqual(got, status, capture.stderr())
                self.assertEqual(leftovers(capture.folder), ["cut.gif"])
                shown = read_gif_frames(capture.path("cut.gif"))
                self.assertEqual(len(shown), 2)
                self.assertPixels(shown[0], rgb(window_after(frames[:1])), "frame 1")
                self.assertPixels(shown[1], rgb(window_after(frames)), "frame 2")
                delays = [i[5] for i in gif_blocks(capture.path("cut.gif"))[2]]
                self.assertGreaterEqual(delays[1], 25, "the last frame shows until the end")

    def test_a_gif_that_cannot_grow_keeps_the_frames_written_before(self):
        # The file may grow no further (a full disk; here a file size limit): the run ends with
        # status 5, and the GIF is closed after its last whole frame instead of lost.
        frames = [frame(320, 240, s) for s in range(12)]
        for limit in (40000, 120000):
            with self.subTest(limit=limit):
                device = self.device()
                capture = self.capture([device.path, "-n", "0", "-o", "big.gif"],
                                       file_size_limit=limit)
                wait_open(capture, device)
                for f in frames:
                    if capture.process.poll() is not None:
                        break
                    try:
                        device.send(stream([f]), timeout=5)
                    except AssertionError:  # nobody took it: the run had ended meanwhile
                        break
                    time.sleep(0.05)
                self.assertEqual(capture.wait(), 5, capture.stderr())
                self.assertEqual(leftovers(capture.folder), ["big.gif"])
                last = capture.stderr().splitlines()[-1]
                self.assertRegex(last, r"^qavel-capture: cannot write big.gif: File too large; "
                                       r"it holds the \d+ frames? before$")
                kept = int(last.split("holds the ")[1].split()[0])
                self.assertLessEqual(os.path.getsize(capture.path("big.gif")), limit)
                shown = read_gif_frames(capture.path("big.gif"))
                self.assertEqual(len(shown), kept)
                for n in range(kept):
                    self.assertPixels(shown[n], rgb(window_after(frames[:n + 1])),
                                      "frame %d" % (n + 1))
                self.assertEqual(len(gif_blocks(capture.path("big.gif"))[2]), kept)

    def test_a_gif_that_cannot_take_its_name_at_the_end_keeps_its_frames_whole(self):
        # What the run checked before it began changes during it: its folder turns read-only, or
        # the file at the GIF's name becomes one the user may not replace. The GIF cannot take
        # its name; it stays, whole, under its temporary name, which the last line gives.
        frames = [frame(30, 20, s) for s in range(3)]
        user = self.ordinary_user()
        for how in ("the folder turns read-only", "root's file", "immutable"):
            with self.subTest(how=how):
                folder = self.own_folder(user)
                os.chmod(folder, 0o755 if user else 0o700)
                self.addCleanup(os.chmod, folder, 0o755)
                target = os.path.join(folder, "clip.gif")
                if how == "immutable":  # the user's own file, replaced as the run begins
                    with open(target, "wb") as f:
                        f.write(b"mine")
                    if user:
                        os.chown(target, NOBODY_UID, NOBODY_GID)
                device = self.device()
                os.chmod(device.path, 0o666)
                capture = self.capture([device.path, "-n", "0", "-o", "clip.gif"], cwd=folder,
                                       user=user)
                wait_open(capture, device)
                device.send(stream(frames))
                wait_for(lambda: capture.stderr().count("written to") == 3, 10, "three frames")
                if how == "the folder turns read-only":
                    os.chmod(folder, 0o555)
                    reason = "Permission denied"
                else:
                    skip = self.make_kept(target, how)
                    if skip:
                        self.skipTest(skip)
                    reason = KEPT_REASONS[how]
                with open(target, "rb") if os.path.exists(target) else open(os.devnull, "rb") as f:
                    earlier = f.read()
                device.unplug()
                self.assertEqual(capture.wait(), 5, capture.stderr())
                names = [n for n in leftovers(folder) if n != "clip.gif"]
                self.assertEqual(len(names), 1, leftovers(folder))
                self.assertRegex(names[0], r"^clip\.gif\.[a-z0-5]{6}\.tmp$")
                self.assertEqual(capture.stderr().splitlines()[-1],
                                 "qavel-capture: cannot write clip.gif: %s; its 3 frames are kept "
                                 "in %s, a whole GIF: rename it to keep it" % (reason, names[0]))
                shown = read_gif_frames(os.path.join(folder, names[0]))
                self.assertEqual(len(shown), 3)
                for n in range(3):
                    self.assertPixels(shown[n], rgb(window_after(frames[:n + 1])),
                                      "frame %d" % (n + 1))
                if os.path.exists(target):
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), earlier, "the file at the name stays")

    def test_a_percent_sign_in_a_gif_name_is_written_as_in_picture_names(self):
        capture, status = self.capture_frames([frame(30, 20, 1)], ["-o", "100%%.gif"])
        self.assertEqual(status, 0, capture.stderr())
        self.assertEqual(leftovers(capture.folder), ["100%.gif"])
        self.assertEqual(len(read_gif_frames(capture.path("100%.gif"))), 1)

    def test_no_frame_no_gif_and_an_earlier_file_stays(self):
        folder = self.folder()
        with open(os.path.join(folder, "old.gif"), "wb") as f:
            f.write(b"earlier")
        device = self.device()
        capture = self.capture([device.path, "-t", "0.3", "-o", "old.gif"], cwd=folder)
        self.assertEqual(capture.wait(), 3, capture.stderr())
        with open(os.path.join(folder, "old.gif"), "rb") as f:
            self.assertEqual(f.read(), b"earlier")
        self.assertEqual(leftovers(folder), ["old.gif"])


class RawVideoTest(CaptureTestCase):
    def test_raw_output_is_one_rgb24_window_image_per_frame(self):
        frames = [frame(320, 240, 1), frame(30, 20, 2), frame(0, 3, 0)]
        device = self.device()
        read_end, write_end = os.pipe()
        capture = self.capture([device.path, "-n", "3", "-o", "-"], stdout=write_end)
        os.close(write_end)
        wait_open(capture, device)
        device.send(stream(frames))
        data = b""
        while True:
            chunk = os.read(read_end, 1 << 16)
            if not chunk:
                break
            data += chunk
        os.close(read_end)
        self.assertEqual(capture.wait(), 0, capture.stderr())
        self.assertEqual(len(data), 3 * FRAME_BYTES)
        for n in range(3):
            image = data[n * FRAME_BYTES:(n + 1) * FRAME_BYTES]
            pixels = [(image[3 * i] << 16) | (image[3 * i + 1] << 8) | image[3 * i + 2]
                      for i in range(WIDTH * HEIGHT)]
            self.assertPixels(pixels, rgb(window_after(frames[:n + 1])), "frame %d" % (n + 1))

    def test_a_reader_that_goes_away_is_an_output_error(self):
        device = self.device()
        read_end, write_end = os.pipe()
        capture = self.capture([device.path, "-n", "0", "-o", "-"], stdout=write_end)
        os.close(write_end)
        os.close(read_end)
        wait_open(capture, device)
        device.send(stream([frame(10, 10, 1)]))
        self.assertEqual(capture.wait(), 5, capture.stderr())
        self.assertIn("cannot write to standard output: Broken pipe", capture.stderr())

    def test_a_reader_that_stops_reading_holds_up_no_end_of_the_run(self):
        # The reader (a paused encoder, a stuck script) takes nothing more: the frame's write
        # waits on a full pipe. A signal or the timeout still ends the run, at once.
        for how, args, wanted in (("SIGTERM", [], 143), ("SIGINT", [], 130),
                                  ("timeout", ["-t", "1"], 3)):
            with self.subTest(how=how):
                device = self.device()
                read_end, write_end = os.pipe()
                self.addCleanup(os.close, read_end)
                capture = self.capture([device.path, "-n", "0", "-o", "-", *args],
                                       stdout=write_end)
                os.close(write_end)
                wait_open(capture, device)
                device.send(stream([frame(320, 240, 1)]))
                # The frame is in: 230400 bytes wait for a pipe that holds 65536.
                wait_for(lambda: self.pipe_is_full(read_end), 10, "the pipe to fill")
                started = time.monotonic()
                if how != "timeout":
                    capture.process.send_signal(getattr(signal, how))
                self.assertEqual(capture.wait(10), wanted, capture.stderr())
                self.assertLess(time.monotonic() - started, 3.0)
                self.assertIn("after 0 frames", capture.stderr(), "the frame given up is not done")

    @staticmethod
    def pipe_is_full(read_end):
        unread = struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0" * 4))[0]
        return unread >= 65536

    def test_raw_output_to_a_terminal_is_refused(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        capture = self.capture(["COM1", "-o", "-"], stdout=slave)
        os.close(slave)
        self.assertEqual(capture.wait(), 2)
        self.assertIn("standard output, which is a terminal", capture.stderr())


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "needs Debian's ffmpeg")
class VideoExampleTest(CaptureTestCase):
    def test_the_readmes_ffmpeg_line_makes_a_yuv420p_clip_as_long_as_the_device_took(self):
        # The README's own line, which --help shows too.
        with open(os.path.join(SOURCE_ROOT, "README.md")) as f:
            [line] = [l.strip() for l in f if l.startswith("qavel-capture ") and "| ffmpeg" in l]
        command = line.split("  #")[0].strip()
        help_text = run_capture(["--help"])[1].decode()
        self.assertIn("  " + command + "\n", help_text)

        # The simulated device at the real line rate: it starts a frame when the port opens and
        # sends them back to back, a full one every 6.7 s.
        sim = subprocess.Popen([SIM], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: (sim.kill(), sim.wait()))
        pty_path = sim.stdout.readline().decode().strip()
        folder = self.folder()
        env = dict(os.environ, QAVEL_COM1=pty_path,
                   PATH=os.path.dirname(os.path.abspath(CAPTURE)) + ":" + os.environ["PATH"])
        env.pop("DISPLAY", None)
        started = time.monotonic()
        result = subprocess.run(["bash", "-c", line], cwd=folder, env=env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=90)
        device_time = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace")[-2000:])
        self.assertGreater(device_time, 19.0, "3 full frames at 115200 baud")

        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,pix_fmt,width,height:format=duration", "-of",
             "default=noprint_wrappers=1", os.path.join(folder, "clip.mp4")],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        fields = dict(l.split("=", 1) for l in probe.stdout.splitlines())
        self.assertEqual((fields["codec_name"], fields["pix_fmt"], fields["width"],
                          fields["height"]), ("h264", "yuv420p", "320", "240"))
        duration = float(fields["duration"])
        self.assertLess(abs(duration - device_time), 0.05 * device_time,
                        "a clip of %.1f s for %.1f s of device time" % (duration, device_time))


class BlockedStderrTest(CaptureTestCase):
    """Standard error that takes nothing more: a log collector that stalls, 2>fifo with nobody
    reading, a terminal stopped with ^S. Progress must hold up neither the worker nor the main
    thread: the timeout, ^C and the end of the line end the run in their usual time, the GIF has
    every frame, and the reason the run ended is kept wherever it can be written at all."""

    BURST = 1500  # small frames; their lines (about 50 bytes each) would overfill a 64 KiB pipe
    # A writer still blocked on standard error at exit keeps TSan's exit waiting a second for it;
    # that is the thread checker's time, not the run's.
    NO_EXIT_PAUSE = {"TSAN_OPTIONS": os.environ.get("TSAN_OPTIONS", "") + ":atexit_sleep_ms=0"}

    def stuck_stderr(self, kind):
        stuck = StuckStderr(kind)
        self.addCleanup(stuck.close)
        return stuck

    @staticmethod
    def images_in(folder):
        """The images of the GIF being written (its temporary), 0 while there is none."""
        for name in os.listdir(folder):
            if name.endswith(".tmp"):
                try:
                    return len(gif_blocks(os.path.join(folder, name))[2])
                except (AssertionError, IndexError, struct.error, OSError):
                    return 0  # caught between two writes, or just renamed
        return 0

    def test_a_standard_error_nobody_reads_holds_up_no_end_of_the_run(self):
        frames = [frame(2, 2, seed % 250) for seed in range(self.BURST)]
        ends = (  # how the run ends, its options, its status, its usual time after the burst
            ("timeout", ["-t", "2"], 3, 2.0),
            ("SIGINT", [], 130, 0.0),
            ("line end", [], 0, 0.0),
        )
        took_with_a_file = {}  # the usual time of each end in this build, with stderr a file
        for kind in ("file",) + StuckStderr.KINDS:
            for how, args, wanted, usual in ends:
                with self.subTest(stderr=kind, end=how):
                    stuck = self.stuck_stderr(kind) if kind != "file" else None
                    device = self.device()
                    capture = self.capture([device.path, "-n", "0", "-o", "clip.gif", *args],
                                           stderr_fd=stuck.fd if stuck else None,
                                           env=self.NO_EXIT_PAUSE)
                    if stuck:
                        os.close(stuck.fd)
                    wait_open(capture, device)
                    device.send(stream(frames))
                    # The run takes the burst; a worker held up by its lines takes only part. (The
                    # last frame's image waits for its delay, known when the run ends.)
                    deadline = time.monotonic() + 5
                    while (self.images_in(capture.folder) < self.BURST - 1
                           and time.monotonic() < deadline):
                        time.sleep(0.05)
                    started = time.monotonic()
                    if how == "SIGINT":
                        capture.process.send_signal(signal.SIGINT)
                    elif how == "line end":
                        device.unplug()
                    try:
                        status = capture.process.wait(usual + 10)
                    except subprocess.TimeoutExpired:
                        self.fail("the run had not ended %.0f s after its usual time "
                                  "(%d frames taken)" % (10, self.images_in(capture.folder)))
                    took = time.monotonic() - started
                    self.assertEqual(status, wanted)
                    if not stuck:
                        took_with_a_file[how] = took
                    # At most the half second for the last lines more than with a file.
                    self.assertLess(took, took_with_a_file.get(how, usual) + 1.0,
                                    "it ends in its usual time")
                    self.assertEqual(leftovers(capture.folder), ["clip.gif"])
                    gif = capture.path("clip.gif")
                    check_bytes(gif)
                    self.assertEqual(len(gif_blocks(gif)[2]), self.BURST, "every frame")
                    with Image.open(gif) as image:  # each frame is drawn over the same corner
                        image.seek(self.BURST - 1)
                        last = rgb_of(image.copy())
                    self.assertPixels(last, rgb(window_after(frames[-1:])), "the last frame")
                    if kind == "file":  # standard error takes all: no progress is lost
                        self.assertEqual(capture.stderr().count("written to"), self.BURST)
                    if not kind.endswith("FIFO"):
                        continue
                    said = stuck.unread()
                    lines = said.splitlines()
                    self.assertTrue(said == "" or said.endswith("\n"), said[-200:])
                    if kind == "full FIFO":  # nothing more got in
                        self.assertEqual(set(lines), {StuckStderr.EARLIER.decode().strip()})
                        continue
                    # Progress stopped short of a full pipe and left room for the last word
                    # (none when the line ends a run of -n 0).
                    last = {"timeout": ["no complete frame for 2 s: gave up after %d frames"],
                            "SIGINT": ["interrupted after %d frames"]}.get(how, [])
                    last = ["qavel-capture: " + text % self.BURST for text in last]
                    progress = lines[:len(lines) - len(last)]
                    self.assertEqual(lines[len(progress):], last, said[-300:])
                    self.assertGreater(len(progress), 100)
                    self.assertLess(len(said), 65536, "progress never filled the pipe")
                    for line in progress:
                        self.assertRegex(line, r"^qavel-capture: /dev/pts/\d+: frame \d+ "
                                               r"\(2 x 2\) written to clip\.gif$")


class ClosedStreamsTest(CaptureTestCase):
    def test_a_closed_standard_stream_lends_its_number_to_no_port_or_file(self):
        # Started with standard output or error closed (>&- , 2>&-): the port or a temporary
        # opened next would get that number, and the raw video or the progress lines with it.
        # Raw video to the closed standard output fails at once, before the port is opened.
        frames = [frame(20, 10, 1)]
        for out, closed, status in (("-", 1, 5), ("c.gif", 2, 0), ("c%d.png", 2, 0)):
            with self.subTest(output=out, closed=closed):
                device = self.device()
                folder = self.folder()
                err = tempfile.TemporaryFile()
                process = subprocess.Popen(
                    [os.path.abspath(CAPTURE), device.path, "-n", "1", "-o", out], cwd=folder,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL if closed != 1 else None,
                    stderr=err if closed != 2 else None,
                    preexec_fn=lambda fd=closed: os.close(fd))
                self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
                if closed == 1:
                    self.assertEqual(process.wait(10), status)
                    self.assertNotEqual(termios.tcgetattr(device.master)[4], termios.B115200,
                                        "the port was never set up")
                else:
                    wait_for(lambda: holds_set_up(process, device), 10, "the port to be opened")
                    device.send(stream(frames))
                    self.assertEqual(process.wait(10), status)
                echoed = b""
                while select.select([device.master], [], [], 0.2)[0]:
                    try:
                        chunk = os.read(device.master, 1 << 16)
                    except OSError:
                        break
                    if not chunk:
                        break
                    echoed += chunk
                self.assertEqual(echoed, b"", "nothing is sent to the device")
                if closed == 1:
                    err.seek(0)
                    self.assertEqual(err.read(), b"qavel-capture: cannot write to standard "
                                                 b"output: Bad file descriptor; it is closed or "
                                                 b"open for reading only: send it into a program "
                                                 b"or a file (| ffmpeg ..., > clip.rgb)\n")
                elif out.endswith(".gif"):
                    self.assertPixels(read_gif_frames(os.path.join(folder, out))[0],
                                      rgb(window_after(frames)), out)
                else:
                    self.assertPixels(read_png(os.path.join(folder, "c1.png")), frames[0], out)
                self.assertEqual(leftovers(folder), [] if closed == 1 else [out.replace("%d", "1")])


class EndsTest(CaptureTestCase):
    def test_count_and_the_end_of_the_line(self):
        frames = [frame(12, 12, s) for s in range(4)]
        cases = (
            # args, frames sent before the hang-up, status, frames written
            (["-n", "2"], 4, 0, 2),
            (["-n", "0"], 4, 0, 4),
            (["-n", "6"], 4, 4, 4),
        )
        for args, sent, status, written in cases:
            with self.subTest(args=args):
                def end(device, capture):
                    if status != 0 or args[1] == "0":
                        wait_for(lambda: capture.stderr().count("written to") == sent, 10,
                                 "the frames")
                        device.unplug()
                capture, got = self.capture_frames(frames[:sent], [*args, "-o", "f%d.png"],
                                                   end=end)
                self.assertEqual(got, status, capture.stderr())
                self.assertEqual(leftovers(capture.folder),
                                 ["f%d.png" % n for n in range(1, written + 1)])
                if status == 4:
                    self.assertIn("the line ended after 4 of 6 frames", capture.stderr())

    def test_without_a_count_a_line_that_ends_before_any_frame_is_status_4(self):
        # Nothing was captured: the run did not do what it was for, whatever the output. Also
        # when the only frame was one joined in the middle, which is not taken.
        joined = line_rate_frame(1, 60, 40)[1000:]
        for output in ("x.gif", "x%d.png", "-"):
            for sent in (b"", joined):
                with self.subTest(output=output, sent=len(sent)):
                    folder = self.folder()
                    with open(os.path.join(folder, "x.gif"), "wb") as f:
                        f.write(b"earlier")
                    device = self.device()
                    read_end, write_end = os.pipe()
                    self.addCleanup(os.close, read_end)
                    capture = self.capture([device.path, "-n", "0", "-o", output], cwd=folder,
                                           stdout=write_end)
                    os.close(write_end)
                    wait_open(capture, device)
                    if sent:
                        device.send(sent)
                        wait_for(lambda: "middle of a frame" in capture.stderr(), 10,
                                 "the joined frame")
                    device.unplug()
                    self.assertEqual(capture.wait(), 4, capture.stderr())
                    self.assertEqual(capture.stderr().splitlines()[-1],
                                     "qavel-capture: the line ended after 0 frames (the device "
                                     "was unplugged or closed the port)")
                    self.assertEqual(leftovers(folder), ["x.gif"])
                    with open(os.path.join(folder, "x.gif"), "rb") as f:
                        self.assertEqual(f.read(), b"earlier")
                    self.assertEqual(os.read(read_end, 1), b"", "no raw video")

    def test_timeout_counts_from_the_last_complete_frame(self):
        device = self.device()
        started = time.monotonic()
        capture = self.capture([device.path, "-n", "3", "-t", "1", "-o", "t%d.png"])
        wait_open(capture, device)
        for seed in range(2):  # frames keep the run going past the first second
            time.sleep(0.6)
            device.send(stream([frame(5, 5, seed)]))
        self.assertEqual(capture.wait(), 3, capture.stderr())
        took = time.monotonic() - started
        self.assertGreater(took, 2.0)
        self.assertLess(took, 10.0)
        self.assertIn("no complete frame for 1 s: gave up after 2 of 3 frames", capture.stderr())
        self.assertEqual(leftovers(capture.folder), ["t1.png", "t2.png"])


class JoinedStreamTest(CaptureTestCase):
    """A device that streams at the real line rate and does not start its frame when the port is
    opened (tests/support/line_rate_device.py): only frames seen from their first header byte
    are taken. Each frame carries its number, so a picture is either exactly one frame or
    wrong."""

    def line_rate_device(self, *options):
        device = LineRateDevice(*options)
        self.addCleanup(device.close)
        return device

    def assertFrame(self, path, number, width, height, plant=None):
        self.assertPixels(read_png(path), line_rate_picture(number, width, height, plant),
                          "%s as frame %d" % (os.path.basename(path), number))

    def test_joined_at_any_byte_of_a_frame_the_run_takes_the_frames_after_it(self):
        # Byte K of frame 1 is the first the run receives. Inside the header the rest of it and
        # the first pixels make a header; at the terminator, that byte and the next frame's
        # first three; a planted 2 x 3 header makes a small frame whose surplus is dropped.
        # All at once, each on a device of its own.
        cases = (
            # size, K, --after, planted header, -n, the frames written, skipped notes
            ("100x60", 0, 0, None, 2, [1, 2], 0),
            ("320x240", 0, 0.5, None, 1, [1], 0),  # idle when the port opens, then sends
            ("100x60", 1, 0, None, 2, [2, 3], 1),
            ("100x60", 2, 0, None, 2, [2, 3], 1),
            ("100x60", 3, 0, None, 2, [2, 3], 1),
            ("100x60", 4, 0, None, 2, [2, 3], 1),
            ("100x60", 3000, 0, None, 2, [2, 3], 1),
            ("100x60", 6004, 0, None, 2, [3, 4], 1),
            ("100x60", 54, 0, (50, 2, 3), 2, [2, 3], 1),
            ("320x240", 40000, 0, None, 1, [2], 1),
        )
        runs = []
        for size, at, after, plant, count, _, _ in cases:
            options = ["--size", size, "--join-at", at, "--after", after]
            if plant:
                options += ["--plant", "%d:%dx%d" % plant]
            device = self.line_rate_device(*options)
            runs.append(self.capture([device.path, "-n", str(count), "-o", "f%d.png"]))
        for (size, at, _, plant, count, written, notes), capture in zip(cases, runs):
            with self.subTest(size=size, at=at, plant=plant):
                self.assertEqual(capture.wait(60), 0, capture.stderr())
                names = ["f%d.png" % n for n in range(1, count + 1)]
                self.assertEqual(leftovers(capture.folder), names)
                width, height = (int(v) for v in size.split("x"))
                for name, number in zip(names, written):
                    self.assertFrame(capture.path(name), number, width, height, plant)
                self.assertEqual(capture.stderr().count("qavel-capture: joined the stream in the "
                                                        "middle of a frame; waiting for the "
                                                        "next\n"), notes, capture.stderr())

    def test_runs_started_at_any_moment_on_a_device_that_never_stops_take_whole_frames(self):
        device = self.line_rate_device("--free", "--size", "100x60")
        folder = self.folder()
        for run, pause in enumerate((0.13, 0.37, 0.05, 0.71, 0.29, 0.52, 0.0, 0.61)):
            with self.subTest(run=run):
                time.sleep(pause)
                capture = self.capture([device.path, "-q", "-o", "shot.png"], cwd=folder)
                self.assertEqual(capture.wait(), 0, capture.stderr())
                opened = device.lines()[-1]  # "opened in frame N at byte K"
                self.assertEqual(len(device.lines()), run + 1, device.lines())
                number = line_rate_number(read_png(os.path.join(folder, "shot.png"))[2])
                self.assertFrame(os.path.join(folder, "shot.png"), number, 100, 60)
                first = int(opened.split()[3])
                self.assertIn(number, (first, first + 1), opened)

    def test_a_frame_joined_in_the_middle_keeps_no_timeout_off(self):
        # Its terminator 1 s in, a whole frame 2.6 s in, and a timeout of 2 s: counted, the
        # joined frame would have kept the run going until the whole one.
        device = self.device()
        capture = self.capture([device.path, "-t", "2", "-o", "t.png"])
        wait_open(capture, device)
        time.sleep(1.0)
        device.send(line_rate_frame(1, 60, 40)[700:])
        time.sleep(1.6)
        try:
            device.send(line_rate_frame(2, 60, 40), timeout=1)
        except AssertionError:
            pass  # the run had ended and let go of the line
        self.assertEqual(capture.wait(), 3, capture.stderr())
        self.assertEqual(capture.stderr().splitlines(), [
            "qavel-capture: joined the stream in the middle of a frame; waiting for the next",
            "qavel-capture: no complete frame for 2 s: gave up after 0 of 1 frames"])
        self.assertEqual(leftovers(capture.folder), [])


class ProgressTest(CaptureTestCase):
    def test_on_a_terminal_one_line_is_redrawn_in_place_and_cleared_at_the_end(self):
        device = self.device()
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        capture = self.capture([device.path, "-n", "2", "-o", "p.png"], stderr_fd=slave)
        os.close(slave)
        wait_open(capture, device)
        big = stream([frame(320, 240, 1)])
        half = 4 + WIDTH * HEIGHT // 2  # the header and half the pixels
        device.send(big[:half])
        shown = b""
        deadline = time.monotonic() + 10
        while b"50%" not in shown and time.monotonic() < deadline:
            if select.select([master], [], [], 0.2)[0]:
                shown += os.read(master, 4096)
        device.send(big[half:] + stream([frame(3, 3, 2)]))
        self.assertEqual(capture.wait(), 0)
        while select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        text = shown.decode()
        self.assertIn("\r" + device.path + ": 0 of 2 frames, next [##########..........]  50%",
                      text)
        self.assertIn("B/s", text)
        self.assertNotIn("\n", text.replace("\r\n", "\n").rstrip("\n"),
                         "no line of its own on a terminal")
        self.assertTrue(text.endswith("\r"), "the line is cleared at the end: %r" % text[-80:])

    def test_a_line_wider_than_the_terminal_is_cut_to_fit_so_it_stays_one_row(self):
        # A device named by its long /dev/serial/by-id/ path: a line that wrapped would be
        # redrawn from its second row, a new row at every redraw. A name of characters of more
        # than a byte is cut between two of them.
        folder = self.folder()
        for long_name, columns in (
                ("usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0", 80),
                ("usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0", 40),
                ("\u00e9" * 30 + "\u20ac" * 20 + "-port0", 80),
                ("\u20ac" * 20 + "\u00e9" * 30 + "-port0", 80)):
            long_name = os.path.join(folder, long_name)
            device = Device(link=long_name)
            self.addCleanup(device.close)
            with self.subTest(name=os.path.basename(long_name), columns=columns):
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                capture = self.capture([long_name, "-n", "1", "-o", "p.png"], stderr_fd=slave)
                os.close(slave)
                wait_open(capture, device)
                big = stream([frame(320, 240, 1)])
                device.send(big[:4 + WIDTH * HEIGHT // 4])  # the header, a quarter
                shown = b""
                deadline = time.monotonic() + 1.5  # a dozen redraws
                while time.monotonic() < deadline:
                    if select.select([master], [], [], 0.1)[0]:
                        shown += os.read(master, 65536)
                shown.decode("utf-8")  # strict: no character cut in two
                screen = pyte.Screen(columns, 24)
                pyte.ByteStream(screen).feed(shown)
                rows = [row.rstrip() for row in screen.display if row.strip()]
                self.assertEqual(len(rows), 1, rows)
                self.assertLess(len(rows[0]), columns, rows)
                self.assertIn("25%", rows[0])
                if columns == 80 and long_name.isascii():
                    self.assertRegex(rows[0], r"^\.\.\.[-\w.]*port0: 0 of 1 frames, next "
                                              r"\[#####\.+\]  25%, [\d.]+ k?B/s$")
                device.send(big[4 + WIDTH * HEIGHT // 4:])
                self.assertEqual(capture.wait(), 0, capture.stderr())

    def test_quiet_prints_nothing_and_errors_still_print(self):
        capture, status = self.capture_frames([frame(4, 4, 1)], ["-q"])
        self.assertEqual((status, capture.stderr()), (0, ""))
        status, _, err = run_capture(["-q", "COM200"])
        self.assertEqual(status, 1)
        self.assertEqual(len(err.splitlines()), 1, err)


class ErrorsTest(CaptureTestCase):
    def assert_one_line(self, status, err, wanted_status, *parts):
        self.assertEqual(status, wanted_status, err)
        line = err.splitlines()[0]
        self.assertTrue(line.startswith("qavel-capture: "), err)
        for part in parts:
            self.assertIn(part, line)

    def test_ports_that_do_not_open_end_with_status_1_and_say_why(self):
        folder = self.folder()
        status, _, err = run_capture(["COM200"], cwd=folder, env={"QAVEL_COM200": ""})
        self.assert_one_line(status, err, 1, "cannot open COM200: no serial device stands for "
                             "it; set QAVEL_COM200 to the device's path")
        status, _, err = run_capture(["COM3"], cwd=folder,
                                     env={"QAVEL_COM3": "/dev/ttyUSB-qavel-missing"})
        self.assert_one_line(status, err, 1, "cannot open COM3 (/dev/ttyUSB-qavel-missing): No "
                             "such device; check that it is plugged in")
        status, _, err = run_capture(["/dev/ttyUSB-qavel-missing"], cwd=folder)
        self.assert_one_line(status, err, 1, "cannot open /dev/ttyUSB-qavel-missing: No such "
                             "device")
        device = self.device()
        holder = self.capture([device.path, "-n", "0", "-o", "h.png"])
        wait_open(holder, device)
        status, _, err = run_capture([device.path], cwd=folder)
        self.assert_one_line(status, err, 1, "cannot open " + device.path,
                             "Device or resource busy; held by another program")
        self.assertEqual(leftovers(folder), [], "nothing written")

    def test_permission_denied_for_an_ordinary_user_names_the_group_that_would_let_them_in(self):
        # The device's own group, when it may use the device; when none may, joining a group is
        # no help. Nobody is in nogroup (the primary group the user database gives), but a run
        # with another group has not got it: as a session that began before the user joined.
        user = self.ordinary_user()
        only_owner = ("Permission denied; only its owner, root, may open it (mode 0600, group "
                      "root): have root give the dialout group read and write to it (chgrp "
                      "dialout, chmod g+rw)")
        cases = (  # the device's group and mode, the run's group, the reason
            ("dialout", 0o660, "nogroup", "Permission denied; add yourself to the dialout group: "
                                          "sudo adduser $USER dialout, then log out and in again"),
            ("root", 0o600, "nogroup", only_owner),
            ("nogroup", 0o660, "dialout", "Permission denied; you are in the nogroup group, but "
                                          "this session began before you joined it: log out and "
                                          "in again, or run newgrp nogroup for a shell that is "
                                          "in it"),
        ) if user else ((None, 0o000, None, "Permission denied; its mode, 0000, keeps out even "
                                            "its owner, you: give yourself read and write to it "
                                            "(chmod u+rw)"),)
        folder = self.folder()
        os.chmod(folder, 0o777)
        for group, mode, run_group, reason in cases:
            with self.subTest(group=group, mode=oct(mode), run_group=run_group):
                device = self.device()
                if group:
                    shutil.chown(device.path, group=group)
                os.chmod(device.path, mode)
                capture = self.capture([device.path], cwd=folder, user=user, group=run_group)
                self.assertEqual(capture.wait(), 1, capture.stderr())
                self.assertEqual(capture.stderr(), "qavel-capture: cannot open %s: %s\n"
                                 % (device.path, reason))

    def test_an_output_folder_that_cannot_be_written_ends_with_status_5_at_once(self):
        folder = self.folder()
        user = self.ordinary_user()
        os.chmod(folder, 0o755 if user else 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        device = self.device()
        os.chmod(device.path, 0o666)
        for output in ("shot.png", "s%d.bmp", "clip.gif"):
            with self.subTest(output=output, who=user):
                capture = self.capture([device.path, "-o", output], cwd=folder, user=user)
                self.assertEqual(capture.wait(), 5, capture.stderr())
                self.assertIn("cannot write %s: Permission denied"
                              % output.replace("%d", "1"), capture.stderr())
                self.assertFalse(holds(capture.process, device.path))
        status, _, err = run_capture([device.path, "-o", "/nonexistent-qavel/x.png"])
        self.assert_one_line(status, err, 5, "cannot write /nonexistent-qavel/x.png: No such "
                             "file or directory")
        self.assertEqual(leftovers(folder), [])

    def test_a_folder_where_no_name_can_be_given_fails_before_the_port_is_opened(self):
        # An append-only folder (chattr +a) takes new files but lets none of them be renamed or
        # removed, root's included: every temporary would stay there, and no output would ever
        # take its name.
        folder = self.folder()
        result = subprocess.run(["chattr", "+a", folder], capture_output=True, text=True)
        if result.returncode != 0:
            self.skipTest("chattr +a fails here: " + result.stderr.strip())
        self.addCleanup(subprocess.run, ["chattr", "-a", folder], capture_output=True)
        device = self.device()
        watch = OpenWatch(device.path)
        self.addCleanup(watch.close)
        for output in ("shot.png", "s%d.bmp", "clip.gif"):
            with self.subTest(output=output):
                capture = self.capture([device.path, "-n", "0", "-t", "3", "-o", output],
                                       cwd=folder)
                self.assertEqual(capture.wait(), 5, capture.stderr())
                self.assertEqual(capture.stderr(),
                                 "qavel-capture: cannot write %s: Operation not permitted\n"
                                 % output.replace("%d", "1"))
                self.assertEqual(watch.opens(), 0, "the port was never opened")
                self.assertEqual(os.listdir(folder), [])

    def test_an_output_the_user_may_not_replace_fails_before_the_port_is_opened(self):
        # The viewer's snapshot keeps a file its user may not write; the run keeps it too, and
        # says so before it opens the port, not after hours of frames that could never take the
        # name. A series checks each of its files that is there, from the first on.
        user = self.ordinary_user()
        kinds = (("bug.gif", "bug.gif", ()), ("shot.png", "shot.png", ()),
                 ("s-%02d.bmp", "s-03.bmp", ("s-01.bmp", "s-02.bmp")))
        for output, kept, earlier in kinds:
            for how, reason in KEPT_REASONS.items():
                with self.subTest(output=output, how=how, who=user):
                    folder = self.own_folder(user)
                    for name in earlier:  # the user's own, which could be replaced
                        with open(os.path.join(folder, name), "wb") as f:
                            f.write(b"mine")
                        if user:
                            os.chown(os.path.join(folder, name), NOBODY_UID, NOBODY_GID)
                    skip = self.make_kept(os.path.join(folder, kept), how)
                    if skip:
                        self.skipTest(skip)
                    device = self.device()
                    os.chmod(device.path, 0o666)
                    watch = OpenWatch(device.path)
                    self.addCleanup(watch.close)
                    capture = self.capture([device.path, "-n", "0", "-t", "3", "-o", output],
                                           cwd=folder, user=user)
                    self.assertEqual(capture.wait(), 5, capture.stderr())
                    self.assertEqual(capture.stderr(),
                                     "qavel-capture: cannot write %s: %s; it is there already "
                                     "and may not be replaced: name another output\n"
                                     % (kept, reason))
                    self.assertEqual(watch.opens(), 0, "the port was never opened")
                    self.assertEqual(leftovers(folder), sorted((kept,) + earlier))

    def test_names_as_long_as_the_folder_takes_work_for_every_output(self):
        # The temporary a file is written under is cut to fit beside the longest name the folder
        # takes (255 bytes here), never inside a character; a name the folder does not take
        # fails before the port is opened.
        frames = [frame(30, 20, 1), frame(20, 10, 2)]
        for length in (241, 248, 255):
            names = {"picture": ("n" * (length - 4) + ".png", ["n" * (length - 4) + ".png"]),
                     "gif": ("g" * (length - 4) + ".gif", ["g" * (length - 4) + ".gif"]),
                     "series": ("s" * (length - 6) + "%02d.bmp",
                                ["s" * (length - 6) + "%02d.bmp" % n for n in (1, 2)])}
            for kind, (output, files) in names.items():
                with self.subTest(kind=kind, length=length):
                    self.assertEqual({len(f) for f in files}, {length})
                    capture, status = self.capture_frames(frames, ["-n", "2", "-o", output])
                    self.assertEqual(status, 0, capture.stderr())
                    self.assertEqual(leftovers(capture.folder), sorted(files))
                    if kind == "gif":
                        self.assertEqual(len(read_gif_frames(capture.path(files[0]))), 2)
                    elif kind == "picture":
                        self.assertEqual(read_png(capture.path(files[0]))[:2], (20, 10))
                    else:
                        for f, (width, height, _) in zip(files, frames):
                            self.assertEqual(read_picture_rgb(capture.path(f))[:2],
                                             (width, height))
        # 255 bytes of two-byte characters: the temporary, there all through a GIF's run.
        name = "a" + "\u00e9" * 125 + ".gif"
        self.assertEqual(len(os.fsencode(name)), 255)
        device = self.device()
        capture = self.capture([device.path, "-n", "1", "-o", name])
        wait_open(capture, device)
        temporaries = [n for n in os.listdir(capture.folder) if n.endswith(".tmp")]
        self.assertEqual(len(temporaries), 1, os.listdir(capture.folder))
        self.assertLessEqual(len(os.fsencode(temporaries[0])), 255)
        temporaries[0].encode("utf-8")  # strict: no character cut in two
        self.assertTrue(name.startswith(temporaries[0][:-11]), temporaries[0])
        device.send(stream(frames[:1]))
        self.assertEqual(capture.wait(), 0, capture.stderr())
        self.assertEqual(leftovers(capture.folder), [name])
        # One byte more than the folder takes.
        device = self.device()
        watch = OpenWatch(device.path)
        self.addCleanup(watch.close)
        capture = self.capture([device.path, "-o", "n" * 252 + ".png"])
        self.assertEqual(capture.wait(), 5, capture.stderr())
        self.assertIn("cannot write %s.png: File name too long" % ("n" * 252), capture.stderr())
        self.assertEqual(watch.opens(), 0, "the port was never opened")

    def test_a_folder_at_the_outputs_name_fails_at_once(self):
        # Else a GIF would be written the whole run, and lost when it could not take the name.
        folder = self.folder()
        for output, taken in (("x.gif", "x.gif"), ("x.png", "x.png"), ("s%d.bmp", "s1.bmp")):
            with self.subTest(output=output):
                os.mkdir(os.path.join(folder, taken))
                status, _, err = run_capture(["/dev/ttyUSB-qavel-missing", "-o", output],
                                             cwd=folder)
                self.assert_one_line(status, err, 5, "cannot write %s: Is a directory" % taken)
                self.assertEqual(os.listdir(os.path.join(folder, taken)), [])
        self.assertEqual(leftovers(folder), ["s1.bmp", "x.gif", "x.png"])

    def test_bad_options_and_values_are_usage_errors(self):
        cases = (
            (["--frobnicate", "COM1"], "unknown option '--frobnicate'"),
            ([], "which port?"),
            (["COM1", "COM2"], "one port only"),
            (["nonsense"], "the port is COMn"),
            (["COM1", "-n", "many"], "--count takes a number of frames"),
            (["COM1", "-n", "-1"], "--count takes"),
            (["COM1", "--count"], "--count needs a value"),
            (["COM1", "-qn"], "-n needs a value"),
            (["COM1", "-qx"], "unknown option '-x'"),
            (["COM1", "--quiet=yes"], "--quiet takes no value"),
            (["COM1", "-t", "0"], "--timeout takes a number of seconds above 0"),
            (["COM1", "--timeout=soon"], "--timeout takes"),
            (["COM1", "-t", "1e3"], "--timeout takes"),
            (["COM1", "-o", "shot.jpg"], "--output takes NAME.png, NAME.bmp, NAME.gif"),
            (["COM1", "-o", "shot-%s.png"], "has a '%' that is not a number"),
            (["COM1", "-o", "%n%d.png"], "has a '%' that is not a number"),
            (["COM1", "-o", "a%d-%d.png"], "more than one number"),
            (["COM1", "-o", "clip-%d.gif"], "cannot be numbered (write %% for a '%')"),
            (["COM1", "-o", "100%.gif"], "has a '%' that is not a number"),
            (["COM1", "-o", "x%0999d.png"], "wider than"),
        )
        folder = self.folder()
        for args, reason in cases:
            with self.subTest(args=args):
                status, out, err = run_capture(args, cwd=folder)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, b"")
                lines = err.splitlines()
                self.assertTrue(lines[0].startswith("qavel-capture: "), err)
                self.assertIn(reason, lines[0])
                self.assertTrue(lines[1].startswith("Usage: qavel-capture"), err)
        self.assertEqual(leftovers(folder), [])


    def test_names_with_control_characters_are_quoted_as_escapes_on_one_line(self):
        # A name is whatever the user (or a script's variable) gave: its line breaks and escape
        # sequences must neither split the message nor reach the terminal.
        folder = self.folder()
        cases = (
            (["COM1", "-o", "a\nb\x1b[2J.jpg"], {}, 2, "not 'a\\nb\\x1b[2J.jpg'"),
            (["COM1", "-n", "1\r2"], {}, 2, "not '1\\r2'"),
            (["--bad\toption", "COM1"], {}, 2, "unknown option '--bad\\toption'"),
            (["/dev/tty\x1b]0;owned\x07\nUSB9"], {}, 1,
             "cannot open /dev/tty\\x1b]0;owned\\x07\\nUSB9: No such device"),
            (["COM5", "-o", "no\nfolder/x.png"], {"QAVEL_COM5": "/dev/ttyUSB-qavel-missing"}, 5,
             "cannot write no\\nfolder/x.png: No such file or directory"),
            # CSI as a C1 control, which a terminal obeys as it obeys ESC [
            (["/dev/x\u009b2J\u00e9"], {}, 1, "cannot open /dev/x\\xc2\\x9b2J\u00e9: No such device"),
        )
        for args, env, wanted, text in cases:
            with self.subTest(args=args):
                status, _, err = run_capture(args, cwd=folder, env=env)
                self.assertEqual(status, wanted, err)
                self.assertIn(text, err.splitlines()[0])
                self.assertNotIn("\x1b", err)
                self.assertNotIn("\u009b", err)
                self.assertEqual(len(err.splitlines()), 3 if wanted == 2 else 1, err)
        # No device of the computer's own: the mapping's line, and the one that names it.
        status, out, _ = run_capture(["--list"], env={"QAVEL_COM2": "/dev/x\n\x1b[31mred",
                                                      "QAVEL_TEST_ROOT": folder})
        self.assertEqual(status, 0)
        self.assertEqual(len(out.decode().splitlines()), 2, out)
        self.assertIn(b"COM2  /dev/x\\n\\x1b[31mred  cannot be opened", out)
        self.assertIn(b"reached as COM2 (QAVEL_COM2=/dev/x\\n\\x1b[31mred)", out)
        self.assertNotIn(b"\x1b", out)

class CommandLineTest(CaptureTestCase):
    def test_help_and_version_need_no_display_and_name_every_option(self):
        status, out, err = run_capture(["--help"], env={"SDL_VIDEODRIVER": "x11"})
        self.assertEqual((status, err), (0, ""))
        text = out.decode()
        self.assertTrue(text.startswith("Usage: qavel-capture [OPTIONS] PORT\n"))
        for option in ("-o, --output FILE", "-n, --count N", "-t, --timeout SECS", "--window",
                       "-q, --quiet", "--list", "-h, --help", "--version", "Exit status:",
                       "-f rawvideo -pix_fmt rgb24 -s 320x240 -i -", "--timeout 30",
                       "shot-%04d.png", "bug.gif", "130"):
            self.assertIn(option, text)
        status, out, _ = run_capture(["--version"])
        self.assertEqual(status, 0)
        self.assertEqual(out.decode().splitlines()[0],
                         "qavel-capture " + os.environ.get("QAVEL_VERSION", "1.1.0"))

    def test_options_are_read_as_typed_for_other_programs(self):
        # Short options bundled with their value joined or next, long ones with "=" or shortened,
        # the port before, between or after them, and after "--".
        frames = [frame(8, 6, 1), frame(5, 4, 2)]
        cases = (
            (["PORT", "-qn", "2", "--out=x.png"], "x.png"),
            (["-qn2", "PORT", "--out", "y.png"], "y.png"),
            (["--qu", "--co=2", "-o", "z.png", "--", "PORT"], "z.png"),
        )
        for args, name in cases:
            with self.subTest(args=args):
                device = self.device()
                capture = self.capture([device.path if a == "PORT" else a for a in args])
                wait_open(capture, device)
                device.send(stream(frames))
                self.assertEqual((capture.wait(), capture.stderr()), (0, ""), "quiet, 2 frames")
                self.assertEqual(leftovers(capture.folder), [name])
                self.assertPixels(read_png(capture.path(name)), frames[1], name)

    def test_help_version_and_list_that_cannot_be_written_are_an_output_error(self):
        # A script reading a lost --list must not take it for "no ports".
        for args in (["--help"], ["--version"], ["--list"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                status, _, err = run_capture(args, stdout=full)
                self.assertEqual(status, 5, err)
                self.assertEqual(err, "qavel-capture: cannot write to standard output: No space "
                                      "left on device\n")

    def test_the_program_links_no_sdl(self):
        needed = subprocess.run(["objdump", "-p", CAPTURE], capture_output=True, text=True,
                                check=True).stdout
        libraries = [line.split()[1] for line in needed.splitlines() if "NEEDED" in line]
        self.assertTrue(libraries, needed[:200])
        self.assertFalse([lib for lib in libraries if "SDL" in lib.upper()], libraries)

    def test_list_names_each_ports_device_and_whether_it_opens(self):
        free, held = self.device(), self.device()
        holder = self.capture([held.path, "-n", "0", "-o", "h.png"])
        wait_open(holder, held)
        env = {"QAVEL_COM2": free.path, "QAVEL_COM3": "/dev/ttyUSB-qavel-missing",
               "QAVEL_COM4": held.path, "QAVEL_TEST_ROOT": self.folder()}  # none of its own
        status, out, err = run_capture(["--list"], env=env)
        self.assertEqual((status, err), (0, ""))
        lines = {line.split()[0]: line for line in out.decode().splitlines()
                 if line.startswith("COM")}
        self.assertEqual(sorted(lines), ["COM2", "COM3", "COM4"])
        self.assertRegex(lines["COM2"], r"^COM2  %s +can be opened$" % free.path)
        self.assertRegex(lines["COM3"], r"^COM3  /dev/ttyUSB-qavel-missing +cannot be opened: "
                                        r"No such device; check that it is plugged in$")
        self.assertRegex(lines["COM4"], r"^COM4  %s +cannot be opened: Device or resource busy; "
                                        r"held by another program \(process %d\)"
                                        % (held.path, holder.process.pid))
        # The listing left the free port as it was: a run opens it.
        capture, status = self.capture_frames([frame(2, 2, 1)], [], device=free)
        self.assertEqual(status, 0, capture.stderr())


class PortsTest(CaptureTestCase):
    """What the capture says of a port that is no serial device, that another program holds or
    whose lock it cannot read, and what --list does to a port in use (nothing)."""

    def terminal(self):
        """A pty to run the capture in, as a user's terminal: (master, slave path)."""
        master, slave = os.openpty()
        path = os.ttyname(slave)
        os.close(slave)
        self.addCleanup(os.close, master)
        return master, path

    def run_in_terminal(self, terminal, args, **kwargs):
        """Runs the capture to its end with the pty at terminal as its controlling terminal."""
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(kwargs.pop("env", {}))
        result = subprocess.run(
            [*with_controlling_terminal(terminal), os.path.abspath(CAPTURE), *args], env=env,
            stdin=subprocess.DEVNULL, capture_output=True, timeout=30, **kwargs)
        return result.returncode, result.stdout, result.stderr.decode(errors="replace")

    def unreadable_lock(self, device):
        """A lock of a live process that an ordinary user may not read (an older program run by
        root made it mode 0600) on device, for as long as the test runs."""
        path = lock_path(device.path)
        with open(path, "wb") as f:
            f.write(lock_content(os.getpid()))
        os.chmod(path, 0o600 if os.geteuid() == 0 else 0o000)
        self.addCleanup(lambda: os.path.exists(path) and os.unlink(path))
        return path

    def test_paths_that_are_no_serial_device_are_named_for_what_they_are(self):
        # The same words as the viewer's, from the same code; the user's own terminal too, by any
        # name, which the capture would set to raw 115200 and read typed text from as frames.
        master, own = self.terminal()
        before = termios.tcgetattr(master)
        folder = self.folder()
        link = os.path.join(folder, "ttyUSB0")
        os.symlink(own, link)
        hint = "; name a serial device, e.g. /dev/ttyUSB0"
        cases = [("/tmp", "a folder"), ("/etc/passwd", "a file"),
                 ("/dev/null", "a device of another kind"),
                 ("/dev/tty", "the terminal of the program that opens it"),
                 ("/dev/ptmx", "the multiplexer that makes a new pseudo-terminal at each open"),
                 (own, "the terminal this program runs in"),
                 (link, "the terminal this program runs in")]
        if os.path.exists("/dev/tty0"):
            cases.append(("/dev/tty0", "a virtual console (a text screen of this computer)"))
        for port, what in cases:
            with self.subTest(port=port):
                status, _, err = self.run_in_terminal(own, [port, "-t", "2"], cwd=folder)
                self.assertEqual((status, err), (1, "qavel-capture: cannot open %s: not a serial "
                                                    "device but %s%s\n" % (port, what, hint)))
        self.assertEqual(termios.tcgetattr(master), before, "the terminal's settings changed")
        self.assertEqual(leftovers(folder, keep=("ttyUSB0",)), [])

    def test_list_leaves_the_line_of_a_program_using_the_port_alone(self):
        # Another program reads the port at its own settings and has 38 bytes it has not read
        # yet. Listing must not open the port: an open empties its buffers, and on a real port
        # raises DTR and RTS, which resets boards that wire DTR to their reset.
        device = self.device()
        reader = os.open(device.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        settings = termios.tcgetattr(reader)
        settings[4] = settings[5] = termios.B9600
        settings[2] |= termios.CSTOPB
        termios.tcsetattr(reader, termios.TCSANOW, settings)
        settings = termios.tcgetattr(reader)
        unread = bytes(range(38))
        device.send(unread)
        queued = lambda: struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"\0" * 4))[0]
        wait_for(lambda: queued() == 38, 10, "the bytes to reach the port's end")
        status, out, err = run_capture(["--list"], env={"QAVEL_COM2": device.path})
        self.assertEqual((status, err), (0, ""))
        self.assertIn("COM2  %s" % device.path, out.decode())
        self.assertRegex(out.decode(), r"COM2  %s +can be opened\n" % device.path)
        self.assertEqual(queued(), 38, "bytes the program had not read were thrown away")
        self.assertEqual(os.read(reader, 100), unread)
        self.assertEqual(termios.tcgetattr(reader), settings, "the line's settings changed")

    def test_list_tells_an_ordinary_user_what_the_open_would_meet(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to make a port and a lock another user may not use")
        denied, locked = self.device(), self.device()
        shutil.chown(denied.path, group="dialout")  # as Debian has a serial device
        os.chmod(denied.path, 0o660)
        os.chmod(locked.path, 0o666)
        lock = self.unreadable_lock(locked)
        status, out, err = run_capture(["--list"], user="nobody", group="nogroup",
                                       extra_groups=[],
                                       env={"QAVEL_COM3": denied.path, "QAVEL_COM4": locked.path})
        self.assertEqual((status, err), (0, ""))
        lines = {line.split()[0]: line for line in out.decode().splitlines()}
        self.assertRegex(lines["COM3"], r"^COM3  %s +cannot be opened: Permission denied; add "
                                        r"yourself to the dialout group" % denied.path)
        self.assertRegex(lines["COM4"], r"^COM4  %s +cannot be opened: Device or resource busy; "
                                        r"held by a program that cannot be named \(its lock file "
                                        r"%s may not be read\)" % (locked.path, lock))

    def test_a_lock_that_may_not_be_read_makes_the_port_busy(self):
        # Not a port opened without a lock, beside the program that holds it.
        if os.geteuid() != 0:
            self.skipTest("needs root to make a lock another user may not read")
        device = self.device()
        os.chmod(device.path, 0o666)
        lock = self.unreadable_lock(device)
        folder = self.folder()
        os.chmod(folder, 0o777)
        capture = self.capture([device.path, "-t", "2"], cwd=folder, user="nobody")
        self.assertEqual(capture.wait(), 1, capture.stderr())
        self.assertEqual(capture.stderr(),
                         "qavel-capture: cannot open %s: Device or resource busy; held by a "
                         "program that cannot be named (its lock file %s may not be read); close "
                         "it and try again, or have root remove the lock if no program uses the "
                         "port\n" % (device.path, lock))
        with open(lock, "rb") as f:
            self.assertEqual(f.read(), lock_content(os.getpid()))

    def test_a_lock_that_cannot_be_checked_opens_the_port_and_says_so(self):
        # A folder or a FIFO at the lock's name is no lock and not ours to remove; a FIFO nobody
        # writes to must not hold the open up.
        for kind, make in (("folder", os.mkdir), ("FIFO", os.mkfifo)):
            with self.subTest(kind=kind):
                device = self.device()
                lock = lock_path(device.path)
                if os.path.lexists(lock) and not os.path.isdir(lock):
                    os.unlink(lock)  # left by an earlier holder of the pty's number
                make(lock)
                self.addCleanup(lambda lock=lock: os.path.lexists(lock) and (
                    os.rmdir(lock) if os.path.isdir(lock) else os.unlink(lock)))
                capture, status = self.capture_frames([frame(3, 2, 1)], ["-q"], device=device)
                self.assertEqual(status, 0, capture.stderr())
                self.assertEqual(capture.stderr(),
                                 "qavel-capture: cannot check the lock of %s: %s is a %s, not a "
                                 "lock file; opened the port without a lock (remove that %s if "
                                 "nothing uses it)\n" % (device.path, lock, kind, kind))
                self.assertTrue(os.path.isdir(lock) if kind == "folder"
                                else stat.S_ISFIFO(os.lstat(lock).st_mode), "left as it was")
                self.assertEqual(read_png(capture.path("qavel_screen.png"))[:2], (3, 2))


from capture_harness import holds  # noqa: E402

if __name__ == "__main__":
    unittest.main()
