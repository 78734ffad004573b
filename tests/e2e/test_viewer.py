"""End-to-end tests of the viewer in a real X window, with a pseudo-terminal as the device."""

import os
import re
import resource
import shutil
import signal
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_harness import (PALETTE, PROMPT, SOURCE_ROOT, Streamer, StuckStderr,  # noqa: E402
                            Viewer, ViewerTestCase, expected_window, frame_bytes, lock_content,
                            lock_of, lock_path, matches, pattern, port_caption, read_bmp, region,
                            signal_name, stop_signals, wait_for)

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")
REPEAT = int(os.environ.get("QAVEL_E2E_REPEAT", "8"))
SNAPSHOT = "qavel_screen.bmp"
# The three a user sends most, and others of the stop signals (stop_signals()) that end the viewer
# as SIGTERM does: Ctrl+\, the user's own ones, a timer's, a real-time one.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                signal.SIGALRM, signal.SIGRTMIN + 3)


def spied(env=None):
    """The settings that preload tests/e2e/sdl_call_spy.cpp into a viewer, and the file its lines
    go to; None where the build has no spy."""
    library = os.environ.get("QAVEL_SDL_CALL_SPY_LIB")
    if not library:
        return None, None
    fd, log = tempfile.mkstemp(prefix="qavel-e2e-spy-")
    os.close(fd)
    env = dict(env or {}, LD_PRELOAD=library, QAVEL_SDL_CALL_SPY=log)
    # A sanitizer's runtime wants to be the first library; the spy comes before it here.
    env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env, log


def window_digests(frames):
    """The digest (tests/e2e/sdl_call_spy.cpp) of the window after each of frames
    [(width, height, indices)], each drawn over the last from a black window."""
    window = [0] * (320 * 240)
    digest, out = 0, []
    for width, height, indices in frames:
        for y in range(height):
            row = y * 320
            for x in range(width):
                i = row + x
                colour = PALETTE[indices[y * width + x]]
                digest += (colour - window[i]) * (2 * i + 1)
                window[i] = colour
        out.append(digest % (1 << 64))
    return out


def limit_file_size(viewer):
    """A file size limit (ulimit -f) on the running viewer, below the size of any snapshot (the
    smallest here, of a 17 x 9 frame, has 522 bytes)."""
    resource.prlimit(viewer.process.pid, resource.RLIMIT_FSIZE, (100, 100))


def streamed_frames(seed):
    return [frame_bytes(320, 240, pattern(320, 240, seed)), frame_bytes(17, 9, pattern(17, 9, 4))]


# Line settings no program would choose for the device: 9600 baud, 7 data bits, odd parity, two
# stop bits, software flow control, CR/NL mapping, reads of at least 5 bytes.
def unusual_line(settings):
    iflag, oflag, cflag, lflag, _, _, cc = settings
    iflag = termios.IXON | termios.IXOFF | termios.ICRNL
    oflag = termios.OPOST | termios.ONLCR
    cflag = (cflag & ~(termios.CSIZE | termios.CBAUD)) | termios.CS7 | termios.PARENB | \
        termios.PARODD | termios.CSTOPB | termios.CREAD | termios.HUPCL | termios.B9600
    lflag = termios.ISIG | termios.IEXTEN
    cc = list(cc)
    cc[termios.VMIN], cc[termios.VTIME] = 5, 3
    return [iflag, oflag, cflag, lflag, termios.B9600, termios.B9600, cc]


class ViewerTest(ViewerTestCase):
    def launch(self, **kwargs):
        return Viewer(VIEWER, **kwargs)

    def test_start_shows_the_prompt_and_escape_ends_with_status_0(self):
        viewer = self.start()
        self.assertEqual(viewer.caption(), PROMPT)
        geometry = viewer.window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (320, 240))
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_window_close_before_any_port_ends_with_status_0(self):
        viewer = self.start()
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)

    def test_only_the_release_of_digits_1_to_8_selects_a_port(self):
        devices = {n: self.device() for n in range(1, 9)}
        viewer = self.start(ports={n: d.path for n, d in devices.items()})
        for key in ("0", "9", "KP_1", "KP_3", "a", "Return"):
            viewer.key(key)
        viewer.key_press("3")
        time.sleep(0.3)
        self.assertEqual(viewer.caption(), PROMPT, "a digit acts on its release, not its press")
        viewer.key_release("3")
        viewer.wait_caption(port_caption(3))
        viewer.key("5")
        time.sleep(0.3)
        self.assertEqual(viewer.caption(), port_caption(3), "only the first digit of a run counts")
        changes = viewer.caption_changes()
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)
        # The only caption the worker sets after the port's is the prompt, at its end.
        self.assertGreater(viewer.caption_changes(), changes,
                           "the worker's last caption is applied before the window goes away")

    def test_frames_of_several_sizes_are_drawn_and_the_snapshot_holds_the_last(self):
        device, viewer = self.connected(2)

        full = (320, 240, pattern(320, 240, 1))
        device.send(frame_bytes(*full))
        after_full = expected_window([full])
        viewer.wait_pixels(lambda p: matches(p, after_full), "the full frame")

        small = (100, 50, pattern(100, 50, 99))
        device.send(frame_bytes(*small))
        after_small = expected_window([small], start=after_full)
        viewer.wait_pixels(lambda p: p == after_small, "the small frame over the full one")

        narrow = (10, 3, pattern(10, 3, 5))
        device.send(frame_bytes(*narrow))
        after_narrow = expected_window([narrow], start=after_small)
        viewer.wait_pixels(lambda p: p == after_narrow, "the narrow frame")

        viewer.key("space")
        bmp = os.path.join(viewer.workdir, SNAPSHOT)
        wait = lambda: os.path.exists(bmp) and os.path.getsize(bmp) == 54 + 32 * 3
        wait_for(wait, what="the snapshot file")
        width, height, pixels = read_bmp(bmp)
        self.assertEqual((width, height), (10, 3))
        self.assertEqual(pixels, [PALETTE[i] for i in narrow[2]])
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(os.listdir(viewer.workdir), [SNAPSHOT], "nothing else is left behind")

    def test_a_fast_stream_is_drawn_frame_by_frame_in_order_on_the_main_thread(self):
        # Frames of many sizes back to back, as fast as the line takes them: each is drawn once,
        # in order, with its own pixels (the window's digest after each update is the one its
        # frame gives over the one before), and no SDL call leaves the main thread.
        env, log = spied()
        if env is None:
            self.skipTest("no SDL call spy in this build")
        self.addCleanup(os.remove, log)
        sizes = [(40, 30), (7, 3), (1, 1), (0, 4), (25, 60), (320, 1), (100, 240), (5, 0),
                 (13, 17), (3, 200), (64, 48), (2, 2), (9, 9), (11, 5), (1, 240), (30, 7),
                 (17, 1), (6, 6), (50, 2), (320, 240)]
        frames = [(w, h, pattern(w, h, n)) for n, (w, h) in
                  enumerate(sizes[n % len(sizes)] for n in range(800))]
        expected = window_digests(frames)
        device, viewer = self.connected(1, env=env)

        def updates():
            with open(log) as f:
                lines = f.read().splitlines()
            return [line for line in lines if not line.startswith("update 0 0 0 0 ")]
        before = updates()
        writer = threading.Thread(target=device.send,
                                  args=(b"".join(frame_bytes(*f) for f in frames), 60))
        writer.start()
        self.addCleanup(writer.join)
        wait_for(lambda: len(updates()) >= len(before) + len(frames), timeout=60,
                 what="an update for each frame")
        time.sleep(0.3)  # nothing more may come
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        lines = updates()[len(before):]
        self.assertEqual([line for line in lines if line.startswith("off ")], [],
                         "SDL called off the main thread")
        self.assertEqual(lines, ["update 0 0 320 240 %d" % d for d in expected])

    def test_frames_beyond_320_by_240_keep_their_first_bytes_in_rows_as_the_docs_say(self):
        # The protocol page's example of a wide frame is tried as it is written, besides a frame
        # that is only too tall and one too wide and too tall.
        with open(os.path.join(SOURCE_ROOT, "docs", "protocol.md"), encoding="utf-8") as f:
            page = " ".join(f.read().split())
        example = re.search(r"a (\d+) × (\d+) frame keeps its first (\d+) × (\d+) bytes as "
                            r"(\d+) rows of (\d+)", page)
        self.assertIsNotNone(example, "docs/protocol.md says what a frame wider than 320 shows")
        width, height, kept_width, kept_height, rows, row = map(int, example.groups())
        self.assertGreater(width, 320)
        self.assertEqual((kept_width, kept_height), (row, rows))
        device, viewer = self.connected(1)
        bmp = os.path.join(viewer.workdir, SNAPSHOT)
        cases = [(width, height, row, rows), (200, 300, 200, 240), (500, 260, 320, 240)]
        for seed, (width, height, shown_width, shown_height) in enumerate(cases):
            with self.subTest(frame="%d x %d" % (width, height)):
                indices = pattern(width, height, seed)
                device.send(frame_bytes(width, height, indices))
                # The first bytes, in rows of the width kept: a wider frame's rows wrap.
                shown = [PALETTE[i] for i in indices[:shown_width * shown_height]]
                viewer.wait_pixels(lambda p: region(p, shown_width, shown_height) == shown,
                                   "the frame's first bytes in rows of %d" % shown_width)
                if os.path.exists(bmp):
                    os.remove(bmp)
                viewer.key("space")
                wait_for(lambda: os.path.exists(bmp), what="the snapshot file")
                self.assertEqual(read_bmp(bmp), (shown_width, shown_height, shown))
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_space_before_any_frame_saves_the_black_start_image(self):
        viewer = self.start()
        viewer.key("space")
        bmp = os.path.join(viewer.workdir, SNAPSHOT)
        wait_for(lambda: os.path.exists(bmp) and os.path.getsize(bmp) == 54 + 960 * 240,
                 what="the snapshot file")
        width, height, pixels = read_bmp(bmp)
        self.assertEqual((width, height), (320, 240))
        self.assertEqual(set(pixels), {0})
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_a_link_or_fifo_at_the_old_temporary_name_is_left_alone(self):
        # Earlier versions wrote through the fixed name qavel_screen.bmp.tmp: a link there sent the
        # snapshot into the link's target, a FIFO there froze the viewer for good.
        elsewhere = tempfile.mkdtemp(prefix="qavel-e2e-victim-")
        self.addCleanup(shutil.rmtree, elsewhere)
        victim = os.path.join(elsewhere, "precious")
        with open(victim, "wb") as f:
            f.write(b"keep me")
        plants = {"link": lambda at: os.symlink(victim, at), "fifo": os.mkfifo}
        for kind, plant in plants.items():
            with self.subTest(planted=kind):
                viewer = self.start()
                planted = os.path.join(viewer.workdir, SNAPSHOT + ".tmp")
                plant(planted)
                viewer.key("space")
                bmp = os.path.join(viewer.workdir, SNAPSHOT)
                wait_for(lambda: os.path.exists(bmp), what="the snapshot file")
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(timeout=10), 0, "the viewer is not frozen")
                self.assertEqual(read_bmp(bmp)[:2], (320, 240))
                self.assertEqual(sorted(os.listdir(viewer.workdir)), [SNAPSHOT, SNAPSHOT + ".tmp"])
                self.assertEqual(os.path.islink(planted), kind == "link")
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"keep me", "the link's target is untouched")

    def test_two_viewers_snapshotting_in_one_folder_both_keep_running(self):
        folder = tempfile.mkdtemp(prefix="qavel-e2e-shared-")
        self.addCleanup(shutil.rmtree, folder)
        frames = [(320, 240, pattern(320, 240, 11)), (320, 240, pattern(320, 240, 22))]
        viewers = []
        for frame in frames:
            device = self.device()
            viewer = self.start(ports={1: device.path}, cwd=folder)
            viewer.key("1")
            viewer.wait_caption(port_caption(1))
            device.send(frame_bytes(*frame))
            want = [PALETTE[i] for i in frame[2]]
            viewer.wait_pixels(lambda p: p == want, "the viewer's frame")
            viewers.append(viewer)
        # Both release Space within a few X requests of each other, so the two snapshots are
        # written at the same time.
        for round_ in range(40):
            for viewer in viewers:
                viewer.focus()
                viewer.key_press("space")
            for viewer in viewers:
                viewer.focus()
                viewer.key_release("space")
            time.sleep(0.005 * (round_ % 4))
        time.sleep(0.5)
        for n, viewer in enumerate(viewers):
            self.assertIsNone(viewer.process.poll(), "viewer %d ended: %s" % (n, viewer.stderr()))
            viewer.focus()
            viewer.key("Escape")
            self.assertEqual(viewer.wait_exit(), 0)
        width, height, pixels = read_bmp(os.path.join(folder, SNAPSHOT))
        self.assertEqual((width, height), (320, 240))
        self.assertIn(pixels, [[PALETTE[i] for i in frame[2]] for frame in frames])
        self.assertEqual(os.listdir(folder), [SNAPSHOT], "nothing else is left behind")

    def test_a_port_that_cannot_be_opened_keeps_the_prompt_and_ends_the_choice(self):
        device = self.device()
        viewer = self.start(ports={4: "/nonexistent/qavel-port", 2: device.path})
        viewer.key("4")
        time.sleep(0.3)
        self.assertEqual(viewer.caption(), PROMPT)
        viewer.key("2")
        time.sleep(0.3)
        self.assertEqual(viewer.caption(), PROMPT, "after a failed open the digits do nothing")
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)

    def test_a_standard_error_that_takes_nothing_holds_up_neither_the_window_nor_its_end(self):
        # The viewer's own lines (a port that does not open, a PNG that cannot be kept) wait for
        # a standard error that nobody reads: the window still serves its keys, and each way out
        # ends it in its usual time.
        ends = (("Escape", lambda v: v.key("Escape"), 0),
                ("window close", lambda v: v.request_close(), 0),
                ("SIGTERM", lambda v: v.process.send_signal(signal.SIGTERM),
                 128 + signal.SIGTERM))
        for kind in ("full FIFO", "terminal stopped with ^S"):
            for way, end, status in ends:
                with self.subTest(stderr=kind, way=way):
                    stuck = StuckStderr(kind)
                    self.addCleanup(stuck.close)
                    viewer = self.start(ports={4: "/nonexistent/qavel-port"},
                                        args=["--snapshot-dir", "/nonexistent/qavel-kept"],
                                        stderr=stuck.fd)
                    os.close(stuck.fd)
                    viewer.key("4")  # the open fails: its line waits
                    viewer.key("space")  # the BMP is saved; the PNG's line waits too
                    snapshot = os.path.join(viewer.workdir, SNAPSHOT)
                    deadline = time.monotonic() + 5
                    while not os.path.exists(snapshot) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    served = os.path.exists(snapshot)
                    self.assertEqual(viewer.caption(), PROMPT)
                    started = time.monotonic()
                    end(viewer)
                    self.assertEqual(viewer.wait_exit(timeout=10), status)
                    self.assertLess(time.monotonic() - started, 2.0, "ends in its usual time")
                    self.assertTrue(served, "the window served Space after the failed open")
                    if kind == "full FIFO":
                        self.assertEqual(set(stuck.unread().splitlines()),
                                         {StuckStderr.EARLIER.decode().strip()})

    def test_unplugging_the_device_brings_the_prompt_back_for_good(self):
        device, spare = self.device(), self.device()
        viewer = self.start(ports={1: device.path, 6: spare.path})
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        self.assertTrue(viewer.holds(device.path))
        device.unplug()
        viewer.wait_caption(PROMPT)
        self.assertFalse(viewer.holds(device.path), "the viewer has let go of the line")
        viewer.key("6")
        time.sleep(0.3)
        self.assertEqual(viewer.caption(), PROMPT)
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)

    def test_a_snapshot_that_cannot_be_written_while_frames_stream_ends_with_status_1(self):
        # A folder where the snapshot would go (the file cannot take its name), or a file size
        # limit below the picture's size (the write fails part way, as on a full disk).
        causes = {
            "folder at the name":
                (lambda v: os.mkdir(os.path.join(v.workdir, SNAPSHOT)), [SNAPSHOT]),
            "file size limit": (limit_file_size, []),
        }
        for cause, (prepare, left) in causes.items():
            with self.subTest(cause=cause):
                def check(viewer):
                    self.assertEqual(viewer.stderr(), "", "no message")
                    self.assertEqual(os.listdir(viewer.workdir), left, "nothing is left behind")
                    if left:
                        self.assertEqual(os.listdir(os.path.join(viewer.workdir, SNAPSHOT)), [])
                self.stream_then(lambda v: v.key("space"), streamed_frames(8),
                                 max(1, REPEAT // 4), status=1, prepare=prepare, check=check)

    def test_window_close_while_frames_stream_ends_with_status_0(self):
        self.stream_then(lambda v: v.request_close(), streamed_frames(3), REPEAT)

    def test_escape_while_frames_stream_ends_with_status_0(self):
        self.stream_then(lambda v: v.key("Escape"), streamed_frames(3), REPEAT)

    def test_a_stop_signal_ends_the_viewer_as_a_window_close_with_status_128_and_its_number(self):
        for round_ in range(2 * len(STOP_SIGNALS)):
            number = STOP_SIGNALS[round_ % len(STOP_SIGNALS)]
            streaming = round_ >= len(STOP_SIGNALS)
            with self.subTest(signal=signal_name(number), streaming=streaming):
                if streaming:
                    device, viewer = self.connected(1)
                    streamer = Streamer(device, streamed_frames(5))
                    streamer.start()
                    self.addCleanup(streamer.join)
                    self.addCleanup(streamer.stop.set)
                    time.sleep((0.0, 0.1, 0.2)[round_ % 3])
                else:
                    viewer = self.start()
                changes = viewer.caption_changes()
                viewer.process.send_signal(number)
                self.assertEqual(viewer.wait_exit(), 128 + number, viewer.stderr())
                self.assertEqual(viewer.stderr(), "", "no message")
                if streaming:
                    self.assertGreater(viewer.caption_changes(), changes,
                                       "the link was stopped: its last caption was applied")

    def test_a_stop_signal_ignored_when_the_viewer_started_stays_ignored(self):
        # As nohup (SIGHUP) or a shell's background job (SIGINT, SIGQUIT) starts it: here every
        # stop signal but SIGTERM is ignored, and each is sent before the window is up and again
        # while frames stream; the viewer goes on until SIGTERM.
        ignored = [n for n in stop_signals() if n != signal.SIGTERM]
        device = self.device(1)
        viewer = self.start(ports={1: device.path}, expect_window=False,
                            ignored_signals=ignored)
        for pause in (0.0, 0.2):  # as it starts, and once it has set its handlers up
            time.sleep(pause)
            for number in ignored:
                viewer.process.send_signal(number)
        viewer.find_window()
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        streamer = Streamer(device, streamed_frames(6))
        streamer.start()
        self.addCleanup(streamer.join)
        self.addCleanup(streamer.stop.set)
        for number in ignored:
            viewer.process.send_signal(number)
        time.sleep(0.3)
        self.assertIsNone(viewer.process.poll(), viewer.stderr())
        self.assertEqual(viewer.caption(), port_caption(1))
        viewer.process.send_signal(signal.SIGTERM)
        self.assertEqual(viewer.wait_exit(), 128 + signal.SIGTERM, viewer.stderr())

    def test_a_write_to_a_lost_x_server_fails_instead_of_killing_the_viewer(self):
        # A request written to the socket of a server that has just gone raises SIGPIPE unless it
        # is ignored; the loss below then ends the viewer by that signal, once in a few hundred
        # rounds. The disposition is what decides it, so it is read from the running viewer.
        viewer = self.start()
        with open("/proc/%d/status" % viewer.process.pid) as f:
            ignored = next(int(line.split()[1], 16) for line in f if line.startswith("SigIgn:"))
        self.assertTrue(ignored & (1 << (signal.SIGPIPE - 1)), "SIGPIPE is ignored")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_losing_the_x_server_ends_with_a_status_not_a_signal(self):
        # What the link is doing when the display goes: no port chosen, a port open and quiet,
        # frames streaming, or the line just unplugged (the worker's last caption change under
        # way). The pauses put the loss at different points of each.
        states = ("no port", "idle", "streaming", "unplugged")
        for round_ in range(3 * len(states)):
            state = states[round_ % len(states)]
            pause = (0.0, 0.003, 0.1)[round_ // len(states)]
            with self.subTest(state=state, pause=pause):
                xserver = self.private_x_server()
                device = self.device()
                viewer = self.start(ports={1: device.path}, display=xserver.display)
                streamer = None
                if state != "no port":
                    viewer.key("1")
                    viewer.wait_caption(port_caption(1))
                if state in ("streaming", "unplugged"):
                    streamer = Streamer(device, streamed_frames(6))
                    streamer.start()
                    time.sleep(0.2)
                if state == "unplugged":
                    streamer.stop.set()
                    streamer.join()
                    device.unplug()
                time.sleep(pause)
                xserver.kill()
                status = viewer.wait_exit(timeout=10)
                if streamer:
                    streamer.stop.set()
                    streamer.join()
                self.assertGreaterEqual(status, 0, "ended by signal %d: %s"
                                        % (-status, viewer.stderr()))
                self.assertEqual(status, 1, viewer.stderr())  # Xlib's status for a lost server
                viewer.close()
                xserver.close()

    # The port given back: whichever way the viewer ends, the line is left as it was found, with
    # the device's end still held: no longer exclusive (an ordinary user can open it again) and
    # with the settings it had before the viewer opened it.
    def ways_out(self):
        def snapshot_fails(viewer):
            os.mkdir(os.path.join(viewer.workdir, SNAPSHOT))
            viewer.key("space")

        def snapshot_too_large(viewer):
            limit_file_size(viewer)
            viewer.key("space")
        ways = {
            "window close": (lambda viewer, xserver: viewer.request_close(), 0),
            "Escape": (lambda viewer, xserver: viewer.key("Escape"), 0),
            "failed snapshot": (lambda viewer, xserver: snapshot_fails(viewer), 1),
            "snapshot over the file size limit":
                (lambda viewer, xserver: snapshot_too_large(viewer), 1),
            "X server lost": (lambda viewer, xserver: xserver.kill(), 1),
        }
        for number in STOP_SIGNALS:
            ways[signal_name(number)] = ((lambda n: lambda viewer, xserver: viewer.process.send_signal(n))
                                 (number), 128 + number)
        return ways

    def test_every_way_out_gives_the_port_back_as_it_was_found(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to open the line as another user")
        for way, (end, status) in self.ways_out().items():
            with self.subTest(way=way):
                xserver = self.private_x_server()
                device = self.device()
                device.set_line(unusual_line(device.line()))
                found = device.line()
                self.assertTrue(device.opens_for_an_ordinary_user(), "the probe itself works")
                viewer = self.start(ports={1: device.path}, display=xserver.display)
                viewer.key("1")
                viewer.wait_caption(port_caption(1))
                self.assertFalse(device.opens_for_an_ordinary_user(), "held exclusively")
                self.assertNotEqual(device.line(), found, "the viewer sets its own line up")
                streamer = Streamer(device, streamed_frames(7))
                streamer.start()
                time.sleep(0.1)
                end(viewer, xserver)
                got = viewer.wait_exit()
                streamer.stop.set()
                streamer.join()
                self.assertEqual(got, status, viewer.stderr())
                left = []
                if not device.opens_for_an_ordinary_user():
                    left.append("the line is still exclusive")
                if device.line() != found:
                    left.append("the line's settings %s, not %s as found" % (device.line(), found))
                if lock_of(lock_path(device.path)) == lock_content(viewer.process.pid):
                    left.append("its lock file")
                self.assertEqual(left, [], "the port is given back as it was found")
                viewer.close()
                xserver.close()
                device.close()


if __name__ == "__main__":
    unittest.main()
