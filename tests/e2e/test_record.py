"""--record through the real viewer in a real X window: every frame the window shows, seen whole,
also goes to the output, read back as qavel-capture's tests read theirs (Pillow, gifsicle,
pngcheck, plain bytes for raw video); every way out leaves whole files; an output that cannot be
written ends the viewer before its window, one that fails later is one line and the window goes
on. The devices: a pseudo-terminal of the test's own, and the line-rate device, which the viewer
joins in the middle of a frame."""

import fcntl
import os
import pty
import pwd
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

from PIL import Image, ImageSequence
from Xlib import X, display

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from viewer_harness import (PALETTE, PROMPT, Streamer, Viewer, ViewerTestCase,  # noqa: E402
                            frame_bytes, pattern, port_caption, region, wait_for)

sys.path.insert(0, os.path.join(os.path.dirname(HERE), "capture"))
from capture_harness import (check_bytes, gif_blocks, leftovers, read_gif_frames,  # noqa: E402
                             read_png, rgb, window_after)

sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
import line_rate_device  # noqa: E402

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")
REPEAT = int(os.environ.get("QAVEL_E2E_REPEAT", "8"))
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
IMAGE_BYTES = 320 * 240 * 3  # one raw RGB24 window image


def frame(width, height, seed):
    return (width, height, pattern(width, height, seed))


def raw_images(data):
    """The 0xRRGGBB pixels of each whole raw image in data."""
    return [[(data[at + 3 * i] << 16) | (data[at + 3 * i + 1] << 8) | data[at + 3 * i + 2]
             for i in range(320 * 240)] for at in range(0, len(data) - IMAGE_BYTES + 1,
                                                        IMAGE_BYTES)]


def windows_of(frames, count):
    """The window's indices after each of the first count frames of frames repeated."""
    window, shown = None, []
    for n in range(count):
        window = window_after([frames[n % len(frames)]], window)
        shown.append(window)
    return shown


def gif_frames(path, numbers):
    """The 0xRRGGBB pixels of the GIF's frames of these numbers (from 0), as a reader shows
    them."""
    found = {}
    with Image.open(path) as image:
        for n, shown in enumerate(ImageSequence.Iterator(image)):
            if n in numbers:
                found[n] = [(r << 16) | (g << 8) | b for r, g, b in shown.convert("RGB").getdata()]
    return found


def pipe_is_full(read_end):
    unread = struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0" * 4))[0]
    return unread >= 65536


class PipeReader(threading.Thread):
    """Reads a pipe to its end, the other end being the viewer's standard output; with pause, as
    slowly as a busy encoder, 4 KiB at a time."""

    def __init__(self, fd, pause=0.0):
        super().__init__(daemon=True)
        self.fd, self.pause, self.data = fd, pause, b""

    def run(self):
        while True:
            chunk = os.read(self.fd, 4096 if self.pause else 1 << 16)
            if not chunk:
                break
            self.data += chunk
            time.sleep(self.pause)
        os.close(self.fd)


class RecordTestCase(ViewerTestCase):
    def launch(self, **kwargs):
        return Viewer(VIEWER, **kwargs)

    def folder(self, prefix="qavel-e2e-record-"):
        folder = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def assertPixels(self, got, wanted, what):
        """Lists of pixels compared without unittest's diff of 76800 values."""
        if got == wanted:
            return
        if len(got) != len(wanted):
            self.fail("%s: %d pixels, not %d" % (what, len(got), len(wanted)))
        n = next(i for i in range(len(got)) if got[i] != wanted[i])
        self.fail("%s: pixel %d (%d, %d) is 0x%06x, not 0x%06x"
                  % (what, n, n % 320, n // 320, got[n], wanted[n]))

    def assert_gif_is(self, path, windows):
        """The GIF shows these windows (indices), one a frame, and is whole."""
        shown = read_gif_frames(path)
        self.assertEqual(len(shown), len(windows), path)
        for n, window in enumerate(windows):
            self.assertPixels(shown[n], rgb(window), "%s, frame %d" % (path, n + 1))


class RecordWhileWatchingTest(RecordTestCase):
    def test_a_gif_recorded_while_watching_is_each_frame_the_window_showed_with_its_timing(self):
        # Small frames, whose transfer takes no time worth counting beside the pauses, and
        # pauses that differ, so that a delay given to the wrong frame shows; a frame of no
        # pixels adds no image, and the one before it shows for longer.
        frames = [frame(100, 50, 1), frame(64, 48, 2), frame(30, 200, 3), frame(0, 0, 0),
                  frame(8, 8, 4)]
        pauses = [0.6, 0.15, 0.2, 0.2, 0.5]
        device, viewer = self.connected(1, args=["--record", "clip.gif"])
        windows, sent = [], []
        for (width, height, indices), pause in zip(frames, pauses):
            device.send(frame_bytes(width, height, indices))
            sent.append(time.monotonic())
            if width * height:
                want = window_after([f for f in frames[:len(sent)] if f[0] * f[1]])
                windows.append(viewer.wait_pixels(lambda p: p == rgb(want), "frame %d" % len(sent)))
            time.sleep(pause)
        self.assertNotIn("clip.gif", os.listdir(viewer.workdir), "named once the viewer ends")
        ended = time.monotonic()
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")
        self.assertEqual(leftovers(viewer.workdir), ["clip.gif"], "no temporary left")

        gif = os.path.join(viewer.workdir, "clip.gif")
        screen, loops, images = gif_blocks(gif)
        self.assertEqual(screen, (320, 240))
        self.assertTrue(loops)
        self.assertEqual([i[:4] for i in images],
                         [(0, 0, 320, 240), (0, 0, 64, 48), (0, 0, 30, 200), (0, 0, 8, 8)])
        # Each shows from its terminator to the next picture's; the last until the viewer ended.
        times = [sent[0], sent[1], sent[2], sent[4], ended]
        wanted = [round((b - a) * 100) for a, b in zip(times, times[1:])]
        delays = [i[5] for i in images]
        for got, want in zip(delays, wanted):
            self.assertAlmostEqual(got, want, delta=8, msg="%s, not about %s" % (delays, wanted))
        shown = read_gif_frames(gif)
        self.assertEqual(len(shown), 4)
        for n in range(4):
            self.assertPixels(shown[n], windows[n], "GIF frame %d against the window" % (n + 1))

    def test_the_frame_joined_in_the_middle_is_shown_but_the_recording_starts_after_it(self):
        # The line-rate device, joined at byte 300 of its frame 1 (and inside its header): the
        # window draws what the viewer made of the rest, the recording begins with frame 2 and
        # has every frame after.
        for join_at, output in ((300, "shot-%03d.png"), (300, "clip.gif"), (2, "clip.gif")):
            with self.subTest(join_at=join_at, output=output):
                device = line_rate_device.LineRateDevice("--size", "40x30", "--join-at", join_at)
                self.addCleanup(device.close)
                viewer = self.start(ports={1: device.path}, args=["--record", output])
                viewer.key("1")
                viewer.wait_caption(port_caption(1))
                # Pixels 296-299 read as a header, of a frame larger than the window: the
                # other 900 pixels fill its top rows, over the black store.
                if join_at == 300:
                    joined = line_rate_device.frame_pixels(1, 40, 30)[300:]
                    joined += [0] * (320 * 240 - len(joined))
                    viewer.wait_pixels(lambda p: p == rgb(joined), "the joined frame in the window")
                second = line_rate_device.frame_pixels(2, 40, 30)
                viewer.wait_pixels(lambda p: region(p, 40, 30) == rgb(second), "frame 2")
                time.sleep(0.8)  # about eight frames more
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.stderr(), "")
                recorded = [(40, 30, line_rate_device.frame_pixels(n, 40, 30))
                            for n in range(2, 40)]
                if output.endswith(".gif"):
                    self.assertEqual(leftovers(viewer.workdir), ["clip.gif"])
                    gif = os.path.join(viewer.workdir, "clip.gif")
                    count = len(gif_blocks(gif)[2])
                    self.assertGreaterEqual(count, 5)
                    self.assert_gif_is(gif, windows_of(recorded, count))
                    # At the line's rate a 40 x 30 frame takes 10.5 cs.
                    delays = [i[5] for i in gif_blocks(gif)[2]][:-1]
                    self.assertTrue(all(7 <= d <= 14 for d in delays), delays)
                else:
                    names = leftovers(viewer.workdir)
                    self.assertGreaterEqual(len(names), 5)
                    self.assertEqual(names, ["shot-%03d.png" % n for n in range(1, len(names) + 1)],
                                     "numbered from 1, none missing")
                    for n, name in enumerate(names):
                        self.assertEqual(read_png(os.path.join(viewer.workdir, name)),
                                         recorded[n], name)
                viewer.close()
                device.close()

    def test_raw_video_to_a_pipe_is_one_window_image_per_frame_shown(self):
        # A reader that takes each image in about 60 ms (and one that takes a second, as a busy
        # encoder may), and Escape as soon as the last frame shows: its image is then on its way
        # to the reader, and must get there whole.
        frames = [frame(320, 240, 1), frame(30, 20, 2), frame(0, 3, 0), frame(320, 240, 7)]
        for round_, pause in enumerate((0.001, 0.001, 0.001, 0.018)):
            with self.subTest(round=round_, pause=pause):
                device = self.device(1)
                read_end, write_end = os.pipe()
                reader = PipeReader(read_end, pause=pause)
                reader.start()
                viewer = self.start(ports={1: device.path}, args=["--record", "-"],
                                    stdout=write_end)
                os.close(write_end)
                viewer.key("1")
                viewer.wait_caption(port_caption(1))
                device.send(b"".join(frame_bytes(*f) for f in frames))
                viewer.wait_pixels(lambda p: p == rgb(window_after(frames)), "the last frame")
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                reader.join(10)
                self.assertEqual(len(reader.data), len(frames) * IMAGE_BYTES)
                for n, image in enumerate(raw_images(reader.data)):
                    self.assertPixels(image, rgb(window_after(frames[:n + 1])),
                                      "image %d" % (n + 1))
                self.assertEqual(leftovers(viewer.workdir), [])
                viewer.close()


class RecordAtStartTest(RecordTestCase):
    def no_window_shown(self, xserver, run):
        """run(display) runs a viewer on xserver; whether no window of any client was mapped
        meanwhile."""
        x = display.Display(xserver.display)
        self.addCleanup(x.close)
        x.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        x.sync()
        run(xserver.display)
        x.sync()
        mapped = False
        while x.pending_events():
            mapped = mapped or x.next_event().type == X.MapNotify
        return not mapped

    def test_an_output_that_cannot_be_written_ends_the_viewer_before_its_window(self):
        base = self.folder()
        os.chmod(base, 0o755)  # the user reaches the folders in it
        os.mkdir(os.path.join(base, "taken.gif"))
        theirs = os.path.join(base, "roots")
        os.mkdir(theirs, 0o755)
        cases = [  # OUTPUT, the user's prefix, the line
            (os.path.join(base, "missing", "clip.gif"), [],
             "cannot write %s/missing/clip.gif: No such file or directory" % base),
            (os.path.join(base, "missing", "shot-%d.png"), [],
             "cannot write %s/missing/shot-1.png: No such file or directory" % base),
            (os.path.join(base, "taken.gif"), [],
             "cannot write %s/taken.gif: Is a directory; it is there already and may not be "
             "replaced: name another output" % base),
        ]
        # Raw video to a standard output that takes no writes: closed, or open for reading.
        for redirect in (">&-", "1</dev/null"):
            cases.append(("-", ["sh", "-c", 'exec "$@" ' + redirect, "sh"],
                          "cannot write to standard output: Bad file descriptor; it is closed or "
                          "open for reading only: send it into a program or a file (| ffmpeg ..., "
                          "> clip.rgb)"))
        # In a folder the user may write, files the user may not replace: root's, and the user's
        # own read-only one.
        shared = os.path.join(base, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        kept = {"roots.gif": b"root's", "own.png": b"own", "shot-1.png": b"root's"}
        for name, text in kept.items():
            with open(os.path.join(shared, name), "wb") as f:
                f.write(text)
        if os.geteuid() == 0:
            cases.append((os.path.join(theirs, "clip.gif"), AS_NOBODY,
                          "cannot write %s/clip.gif: Permission denied" % theirs))
            nobody = pwd.getpwnam("nobody")
            os.chown(os.path.join(shared, "own.png"), nobody.pw_uid, nobody.pw_gid)
            os.chmod(os.path.join(shared, "own.png"), 0o444)
            for output, name in (("roots.gif", "roots.gif"), ("own.png", "own.png"),
                                 ("shot-%d.png", "shot-1.png")):
                cases.append((os.path.join(shared, output), AS_NOBODY,
                              "cannot write %s/%s: Permission denied; it is there already and may"
                              " not be replaced: name another output" % (shared, name)))
        xserver = self.private_x_server()
        for output, prefix, line in cases:
            with self.subTest(output=output, run_as=" ".join(prefix[-3:]) or "root"):
                workdir = self.folder()
                os.chmod(workdir, 0o777)
                results = []

                def run(display_name):
                    viewer = self.start(args=["--record", output], display=display_name,
                                        prefix=prefix, cwd=workdir, expect_window=False)
                    results.append((viewer.wait_exit(), viewer.stderr()))
                self.assertTrue(self.no_window_shown(xserver, run), "no window opened")
                self.assertEqual(results, [(1, "qavel-viewer: " + line + "\n")])
                self.assertEqual(os.listdir(workdir), [])
        self.assertEqual(sorted(os.listdir(base)), ["roots", "shared", "taken.gif"],
                         "nothing left")
        self.assertEqual(os.listdir(theirs), [])
        for name, text in kept.items():
            with open(os.path.join(shared, name), "rb") as f:
                self.assertEqual(f.read(), text, name)
        self.assertEqual(sorted(os.listdir(shared)), sorted(kept))

    def test_raw_video_to_a_terminal_is_refused_before_the_window(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        viewer = self.start(args=["--record", "-"], stdout=slave, expect_window=False)
        os.close(slave)
        self.assertEqual(viewer.wait_exit(), 2)
        self.assertEqual(viewer.stderr(),
                         "qavel-viewer: --record - writes raw video to standard output, which "
                         "is a terminal here; send it into a program or a file (| ffmpeg ..., "
                         "> clip.rgb)\n")


class RecordWaysOutTest(RecordTestCase):
    """Frames stream as fast as the line takes them while the viewer records, and it is ended
    at a moment that differs from round to round: the output holds every frame the window drew
    up to its end, in order, each whole, and nothing else is left."""

    STREAMED = [frame(120, 90, 3), frame(17, 9, 4), frame(60, 40, 5)]

    def ways(self):
        def unplugged(viewer, device, streamer, xserver):
            streamer.stop.set()
            streamer.join()
            device.unplug()
            viewer.wait_caption(PROMPT)
            time.sleep(0.2)
            viewer.key("Escape")

        def snapshot_fails(viewer, device, streamer, xserver):
            os.mkdir(os.path.join(viewer.workdir, "qavel_screen.bmp"))
            viewer.key("space")
        return {
            "Escape": (lambda v, d, s, x: v.key("Escape"), 0),
            "window close": (lambda v, d, s, x: v.request_close(), 0),
            "SIGTERM": (lambda v, d, s, x: v.process.send_signal(signal.SIGTERM), 143),
            "SIGINT": (lambda v, d, s, x: v.process.send_signal(signal.SIGINT), 130),
            "display lost": (lambda v, d, s, x: x.kill(), 1),
            "unplugged, then Escape": (unplugged, 0),
            "failed snapshot": (snapshot_fails, 1),
        }

    def check_output(self, output, workdir):
        """The recording the viewer left in workdir: every frame from the first, in order, the
        sizes of all and the pixels of the first and last few (a round records a thousand)."""
        streamed = self.STREAMED
        if output.endswith(".gif"):
            self.assertEqual(leftovers(workdir, keep=["qavel_screen.bmp"]), ["clip.gif"])
            gif = os.path.join(workdir, "clip.gif")
            check_bytes(gif)
            images = gif_blocks(gif)[2]
            count = len(images)
            self.assertGreater(count, 0)
            self.assertEqual([i[:4] for i in images],
                             [(0, 0, 320, 240)] + [(0, 0) + streamed[n % len(streamed)][:2]
                                                  for n in range(1, count)])
            windows = windows_of(streamed, count)
            looked_at = sorted(set(range(min(4, count))) | set(range(max(0, count - 4), count)))
            for n, shown in gif_frames(gif, looked_at).items():
                self.assertPixels(shown, rgb(windows[n]), "%s, frame %d" % (gif, n + 1))
            return
        names = leftovers(workdir, keep=["qavel_screen.bmp"])
        self.assertGreater(len(names), 0)
        self.assertEqual(names, ["s%04d.png" % n for n in range(1, len(names) + 1)])
        for n, name in enumerate(names):
            with Image.open(os.path.join(workdir, name)) as image:
                self.assertEqual(image.size, streamed[n % len(streamed)][:2], name)
        for n in sorted(set(range(min(4, len(names)))) | {len(names) - 1}):
            self.assertEqual(read_png(os.path.join(workdir, names[n])),
                             streamed[n % len(streamed)], names[n])

    def test_every_way_out_leaves_the_recording_whole_with_every_frame_up_to_it(self):
        pauses = (0.05, 0.15, 0.3)
        for way, (end, status) in self.ways().items():
            for output in ("clip.gif", "s%04d.png"):
                for round_ in range(max(1, REPEAT // 4)):
                    with self.subTest(way=way, output=output, round=round_):
                        xserver = self.private_x_server()
                        device = self.device(1)
                        viewer = self.start(ports={1: device.path}, display=xserver.display,
                                            args=["--record", output])
                        viewer.key("1")
                        viewer.wait_caption(port_caption(1))
                        streamer = Streamer(device, [frame_bytes(*f) for f in self.STREAMED])
                        streamer.start()
                        time.sleep(pauses[round_ % len(pauses)])
                        end(viewer, device, streamer, xserver)
                        got = viewer.wait_exit()
                        streamer.stop.set()
                        streamer.join()
                        self.assertEqual(got, status, viewer.stderr())
                        if way != "display lost":  # where Xlib has its say
                            self.assertEqual(viewer.stderr(), "")
                        self.check_output(output, viewer.workdir)
                        viewer.close()
                        device.close()
                        xserver.close()

    def test_after_the_line_ends_the_gifs_last_frame_shows_until_the_viewer_ends(self):
        device, viewer = self.connected(1, args=["--record", "clip.gif"])
        first, last = frame(50, 40, 1), frame(20, 10, 2)
        device.send(frame_bytes(*first))
        time.sleep(0.3)
        device.send(frame_bytes(*last))
        viewer.wait_pixels(lambda p: p == rgb(window_after([first, last])), "the last frame")
        arrived = time.monotonic()
        device.unplug()
        viewer.wait_caption(PROMPT)
        time.sleep(1.0)
        ended = time.monotonic()
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        gif = os.path.join(viewer.workdir, "clip.gif")
        delays = [i[5] for i in gif_blocks(gif)[2]]
        self.assertEqual(len(delays), 2)
        self.assertAlmostEqual(delays[1], round((ended - arrived) * 100), delta=8)
        self.assert_gif_is(gif, [window_after([first]), window_after([first, last])])

    def test_a_recording_without_a_frame_seen_whole_leaves_what_was_at_its_name(self):
        # Only a frame joined in the middle arrives: nothing is recorded, and the GIF and the
        # picture already there stay as they were, with no temporary beside them.
        for output in ("clip.gif", "shot.png"):
            with self.subTest(output=output):
                workdir = self.folder()
                with open(os.path.join(workdir, output), "wb") as f:
                    f.write(b"before")
                device, viewer = self.connected(1, args=["--record", output], cwd=workdir)
                # Read as a 5 x 2 header and 4 of its 10 cells: drawn, but not seen whole.
                device.send(bytes([0, 5, 0, 2, 7, 8, 9, 10, 0xFF]))
                viewer.wait_pixels(lambda p: p[:4] == [PALETTE[i] for i in (7, 8, 9, 10)],
                                   "the joined frame")
                time.sleep(0.3)
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.stderr(), "")
                self.assertEqual(os.listdir(workdir), [output])
                with open(os.path.join(workdir, output), "rb") as f:
                    self.assertEqual(f.read(), b"before")
                viewer.close()
                device.close()

    def test_a_reader_that_takes_nothing_holds_up_no_way_out(self):
        # Raw video into a pipe nobody reads: the frame's write waits for ever, and so does the
        # worker with it. Every way out still ends the viewer in its usual time.
        ways = {"Escape": (lambda v: v.key("Escape"), 0),
                "window close": (lambda v: v.request_close(), 0),
                "SIGTERM": (lambda v: v.process.send_signal(signal.SIGTERM), 143)}
        for way, (end, status) in ways.items():
            with self.subTest(way=way):
                device = self.device(1)
                read_end, write_end = os.pipe()
                self.addCleanup(os.close, read_end)
                viewer = self.start(ports={1: device.path}, args=["--record", "-"],
                                    stdout=write_end)
                os.close(write_end)
                viewer.key("1")
                viewer.wait_caption(port_caption(1))
                held = frame(320, 240, 1)
                device.send(frame_bytes(*held))
                viewer.wait_pixels(lambda p: p == rgb(held[2]), "the frame")
                # Its 230400 bytes wait for a pipe that holds 65536, and the worker with them.
                wait_for(lambda: pipe_is_full(read_end), 10, "the pipe to fill")
                time.sleep(0.1)
                started = time.monotonic()
                end(viewer)
                self.assertEqual(viewer.wait_exit(10), status, viewer.stderr())
                self.assertLess(time.monotonic() - started, 3.0)
                self.assertEqual(viewer.stderr(), "")
                viewer.close()


class RecordFailsLaterTest(RecordTestCase):
    """An output that stops taking frames while the viewer runs: one line on standard error,
    nothing more is recorded, what was recorded stays whole, and the window goes on."""

    def window_goes_on(self, viewer, device, seed):
        shown = frame(320, 240, seed)
        device.send(frame_bytes(*shown))
        viewer.wait_pixels(lambda p: p == rgb(shown[2]), "a frame after the failure")
        self.assertIsNone(viewer.process.poll())

    def test_a_gif_that_cannot_grow_keeps_its_frames_and_the_window_goes_on(self):
        frames = [frame(320, 240, s) for s in range(10)]
        device, viewer = self.connected(1, args=["--record", "big.gif"])
        limit = 60000  # a file size limit (ulimit -f), as a full disk
        resource.prlimit(viewer.process.pid, resource.RLIMIT_FSIZE, (limit, limit))
        for n, f in enumerate(frames):
            device.send(frame_bytes(*f))
            viewer.wait_pixels(lambda p: p == rgb(f[2]), "frame %d" % (n + 1))
            if viewer.stderr():
                break
        else:
            self.fail("the GIF never outgrew %d bytes" % limit)
        wait_for(lambda: viewer.stderr().endswith("\n"), what="the whole line")
        line = viewer.stderr()
        self.assertRegex(line, r"^qavel-viewer: cannot write big.gif: File too large; it holds "
                               r"the \d+ frames? before; nothing more is recorded\n$")
        kept = int(line.split("holds the ")[1].split()[0])
        gif = os.path.join(viewer.workdir, "big.gif")
        before = os.path.getsize(gif)
        self.assertLessEqual(before, limit)
        self.window_goes_on(viewer, device, 40)
        self.window_goes_on(viewer, device, 41)
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), line, "said once")
        self.assertEqual(leftovers(viewer.workdir), ["big.gif"])
        self.assertEqual(os.path.getsize(gif), before, "nothing more recorded")
        self.assert_gif_is(gif, [f[2] for f in frames[:kept]])

    def test_a_series_whose_folder_turns_read_only_stops_and_the_window_goes_on(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the viewer as another user")
        workdir = self.folder()
        os.chmod(workdir, 0o777)
        device = self.device(1)
        os.chmod(device.path, 0o666)
        viewer = self.start(ports={1: device.path}, args=["--record", "s%d.png"], cwd=workdir,
                            prefix=AS_NOBODY)
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        first, second = frame(30, 20, 1), frame(30, 20, 2)
        for f in (first, second):
            device.send(frame_bytes(*f))
            viewer.wait_pixels(lambda p: region(p, 30, 20) == rgb(f[2]), "a frame")
        wait_for(lambda: "s2.png" in os.listdir(workdir), what="s2.png")
        os.chmod(workdir, 0o555)
        self.addCleanup(os.chmod, workdir, 0o777)
        self.window_goes_on(viewer, device, 3)
        wait_for(viewer.stderr, what="the message")
        time.sleep(0.2)
        self.assertEqual(viewer.stderr(), "qavel-viewer: cannot write s3.png: Permission "
                                          "denied; nothing more is recorded\n")
        os.chmod(workdir, 0o777)
        self.window_goes_on(viewer, device, 4)
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(leftovers(workdir), ["s1.png", "s2.png"], "nothing more, no temporary")
        self.assertEqual(read_png(os.path.join(workdir, "s1.png")), first)
        self.assertEqual(read_png(os.path.join(workdir, "s2.png")), second)

    def test_a_gif_whose_folder_is_removed_says_its_frames_are_lost_and_names_no_file(self):
        # The temporary goes with its folder, whose name may come back empty meanwhile: the end
        # must not send the user to a file that is not there.
        for again in (False, True):
            with self.subTest(folder_made_again=again):
                workdir = self.folder()
                os.mkdir(os.path.join(workdir, "takes"))
                device, viewer = self.connected(1, args=["--record", "takes/clip.gif"],
                                                cwd=workdir)
                for seed in (1, 2):
                    self.window_goes_on(viewer, device, seed)
                shutil.rmtree(os.path.join(workdir, "takes"))
                if again:
                    os.mkdir(os.path.join(workdir, "takes"))
                self.window_goes_on(viewer, device, 3)
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.stderr(), "qavel-viewer: cannot write takes/clip.gif: No "
                                                  "such file or directory; its 3 frames are lost\n")
                self.assertEqual(os.listdir(workdir), ["takes"] if again else [])
                if again:
                    self.assertEqual(os.listdir(os.path.join(workdir, "takes")), [])
                viewer.close()
                device.close()

    def test_a_picture_on_a_full_disk_is_said_and_the_window_goes_on(self):
        probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
        if os.geteuid() != 0 or probe.returncode != 0:
            self.skipTest("needs root to mount a small file system of the viewer's own")
        full = self.folder()
        # A 64 KiB file system, filled up, in a mount namespace of the viewer's own.
        fill = ('mount -t tmpfs -o size=64k tmpfs "$0" || exit 99; '
                'cat /dev/zero > "$0/filler" 2>/dev/null; exec "$@"')
        device = self.device(1)
        viewer = self.start(ports={1: device.path}, args=["--record", full + "/last.png"],
                            prefix=["unshare", "--mount", "sh", "-c", fill, full])
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        self.window_goes_on(viewer, device, 1)
        wait_for(viewer.stderr, what="the message")
        time.sleep(0.2)
        self.assertEqual(viewer.stderr(), "qavel-viewer: cannot write %s/last.png: No space left "
                                          "on device; nothing more is recorded\n" % full)
        self.window_goes_on(viewer, device, 2)
        seen = "/proc/%d/root%s" % (viewer.process.pid, full)
        self.assertEqual(os.listdir(seen), ["filler"], "no temporary is left")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
