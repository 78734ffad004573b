"""--reconnect through the real viewer: a device whose line ends (socat's pty closed and made again,
a by-id-like link moved to a new pty) is waited for with the window and its last frame kept, then
shown again; keys, the close button and stop signals act while it waits; the port and its lock
are let go meanwhile."""

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_harness import (PALETTE, Device, Viewer, ViewerTestCase,  # noqa: E402
                            expected_window, frame_bytes, kept_snapshots, lock_content, lock_of,
                            lock_path, matches, pattern, read_png,
                            port_caption, read_bmp, wait_for)

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")
WAITING = " (waiting for the device)"


class SocatDevice:
    """A device behind socat: two ptys joined, the viewer's end at link, the test's end at
    link + ".dev". close() ends socat, and both ptys go, as a USB adapter's port does."""

    def __init__(self, link):
        self.link = link
        self.process = subprocess.Popen(
            ["socat", "PTY,raw,echo=0,link=" + link, "PTY,raw,echo=0,link=" + link + ".dev"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(link) and os.path.exists(link + ".dev"), 10,
                 "socat's ptys")
        self.path = os.path.realpath(link)
        self.fd = os.open(link + ".dev", os.O_RDWR | os.O_NOCTTY)

    def send(self, data):
        os.write(self.fd, data)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


class ReconnectTest(ViewerTestCase):
    def launch(self, **kwargs):
        return Viewer(VIEWER, **kwargs)

    def folder(self):
        folder = tempfile.mkdtemp(prefix="qavel-reconnect-")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def plug(self, kind, link):
        # "by-id": a pty behind a symlink, as /dev/serial/by-id/... is; each new one another node.
        device = SocatDevice(link) if kind == "socat" else Device(link=link)
        self.addCleanup(device.close)
        return device

    def assert_let_go(self, viewer, path, what):
        self.assertFalse(viewer.holds(path), what + ": the old node is still open")
        try:
            lock = lock_of(lock_path(path))
        except IsADirectoryError:  # another test's, its pty having had this node's number
            lock = None
        self.assertNotEqual(lock, lock_content(viewer.process.pid),
                            what + ": the lock is still held")

    def test_the_device_comes_back_on_another_node_and_its_frames_show(self):
        # How the port is named (a path through --port, or a digit's QAVEL_COMn mapping to it),
        # and how the device goes and comes back: socat's ptys end and are made again under the
        # same link, or the link is moved to a pty of its own (a by-id name after a reset). The
        # gaps differ, so that the viewer's looks meet the device at several moments.
        cases = [("socat", "--port", 0.3), ("socat", "digit", 1.7), ("by-id", "--port", 0.0),
                 ("by-id", "digit", 1.1)]
        for kind, naming, gap in cases:
            with self.subTest(kind=kind, naming=naming, gap=gap):
                folder = self.folder()
                by_id = os.path.join(folder, "by-id")
                os.mkdir(by_id)
                link = os.path.join(by_id, "usb-Qavel_Handheld_0001-if00")
                device = self.plug(kind, link)
                if naming == "--port":
                    viewer = self.start(args=["--reconnect", "--port", link])
                    caption = "Qavel Screen Capture - " + link
                else:
                    viewer = self.start(args=["--reconnect"], ports={1: link})
                    viewer.key("1")
                    caption = port_caption(1)
                viewer.wait_caption(caption)
                first = (60, 40, pattern(60, 40, 1))
                device.send(frame_bytes(*first))
                want = expected_window([first])
                viewer.wait_pixels(lambda p: matches(p, want), "the first frame")
                old_path = device.path
                if kind == "by-id":
                    # The device's next node exists before its old one goes, so the two differ.
                    new = Device()
                    self.addCleanup(new.close)
                device.close()
                viewer.wait_caption(caption + WAITING)
                time.sleep(gap)
                self.assertTrue(matches(viewer.pixels(), want),
                                "the last frame stays while it waits")
                self.assert_let_go(viewer, old_path, "while waiting")
                if kind == "by-id":
                    # Moved as udev moves it: a new link renamed over the place of the old.
                    os.symlink(new.path, link + ".new")
                    os.replace(link + ".new", link)
                    device, new.link = new, link
                    self.assertNotEqual(device.path, old_path, "a new node")
                else:
                    device = self.plug(kind, link)
                back = time.monotonic()
                viewer.wait_caption(caption)
                second = (30, 90, pattern(30, 90, 2))
                device.send(frame_bytes(*second))
                want = expected_window([first, second])
                viewer.wait_pixels(lambda p: matches(p, want), "a frame after the return")
                self.assertLess(time.monotonic() - back, 3.0, "back within a few looks")
                self.assertTrue(viewer.holds(device.path))
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0, viewer.stderr())
                self.assertEqual(viewer.stderr(), "", "the wait is told in the caption only")
                viewer.close()
                device.close()

    def test_a_port_missing_at_the_start_is_waited_for_and_a_digit_names_one(self):
        folder = self.folder()
        link = os.path.join(folder, "ttyQavel")
        viewer = self.start(args=["--reconnect"], ports={2: link})
        viewer.key("2")
        viewer.wait_caption(port_caption(2) + WAITING)
        time.sleep(0.6)
        device = self.plug("by-id", link)
        viewer.wait_caption(port_caption(2))
        frame = (8, 8, pattern(8, 8, 3))
        device.send(frame_bytes(*frame))
        viewer.wait_pixels(lambda p: matches(p, expected_window([frame])), "the frame")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_while_it_waits_space_escape_the_close_button_and_signals_act_as_usual(self):
        ends = [("Space then Escape", 0), ("Escape", 0), ("close button", 0),
                ("SIGTERM", 128 + signal.SIGTERM), ("SIGINT", 128 + signal.SIGINT),
                ("SIGHUP", 128 + signal.SIGHUP)]
        for end, status in ends:
            with self.subTest(end=end):
                link = os.path.join(self.folder(), "ttyQavel")
                device = self.plug("by-id", link)
                viewer = self.start(args=["--reconnect", "--port", link])
                caption = "Qavel Screen Capture - " + link
                viewer.wait_caption(caption)
                frame = (17, 9, pattern(17, 9, 4))
                device.send(frame_bytes(*frame))
                want = expected_window([frame])
                viewer.wait_pixels(lambda p: matches(p, want), "the frame")
                device.close()
                viewer.wait_caption(caption + WAITING)
                time.sleep(0.3)
                if end.startswith("Space"):
                    viewer.key("space")
                    snapshot = os.path.join(viewer.workdir, "qavel_screen.bmp")
                    wait_for(lambda: os.path.exists(snapshot), 10, "the snapshot")
                    width, height, pixels = read_bmp(snapshot)
                    self.assertEqual((width, height), (17, 9))
                    self.assertEqual(pixels, [want[y * 320 + x] for y in range(9)
                                              for x in range(17)])
                    viewer.key("Escape")
                elif end == "Escape":
                    viewer.key("Escape")
                elif end == "close button":
                    viewer.request_close()
                else:
                    viewer.process.send_signal(getattr(signal, end))
                self.assertEqual(viewer.wait_exit(5), status, viewer.stderr())
                viewer.close()

    def test_after_a_return_the_kept_frame_is_the_last_one_seen_whole(self):
        # The device does not know when the port opens again: what arrives before its next
        # header is the end of a frame joined in the middle. The window draws it, as specified,
        # but --snapshot-dir keeps the last frame seen whole: the one before the gap, until a whole
        # one follows.
        folder = self.folder()
        kept = os.path.join(folder, "kept")
        os.mkdir(kept)
        link = os.path.join(folder, "ttyQavel")
        device = self.plug("by-id", link)
        viewer = self.start(args=["--reconnect", "--port", link, "--snapshot-dir", kept])
        caption = "Qavel Screen Capture - " + link
        viewer.wait_caption(caption)
        before = (20, 10, pattern(20, 10, 5))
        device.send(frame_bytes(*before))
        viewer.wait_pixels(lambda p: matches(p, expected_window([before])), "the first frame")
        device.close()
        viewer.wait_caption(caption + WAITING)
        device = self.plug("by-id", link)
        viewer.wait_caption(caption)
        tail = bytes(pattern(37, 1, 9)) + b"\xff"  # a frame's last 37 pixels and its terminator
        device.send(tail)
        # Its first 4 bytes taken as a header, the other 33 as the first row's pixels.
        drawn = [PALETTE[i] for i in tail[4:-1]]
        self.assertNotEqual(drawn[:20], [PALETTE[i] for i in before[2][:20]])
        viewer.wait_pixels(lambda p: p[:33] == drawn, "the joined frame drawn")
        after = (6, 4, pattern(6, 4, 6))

        def space_keeps(frame, n):
            viewer.key("space")
            wait_for(lambda: len(kept_snapshots(kept)) == n, 10, "kept PNG %d" % n)
            width, height, indices, _ = read_png(os.path.join(kept, kept_snapshots(kept)[-1]))
            self.assertEqual((width, height, indices), frame)
        space_keeps(before, 1)
        device.send(frame_bytes(*after))
        viewer.wait_pixels(lambda p: matches(p, expected_window([after], viewer.pixels())),
                           "the whole frame")
        space_keeps(after, 2)
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0, viewer.stderr())

    def test_a_port_back_but_refused_is_said_once_on_standard_error(self):
        # What is at the port's name once the device is back, and the words said of it: the
        # caption keeps waiting, and the line comes once however many looks fail.
        cases = [("held by another program", "Device or resource busy; held by another program"),
                 ("a FIFO", "not a serial device but a FIFO")]
        for what, words in cases:
            with self.subTest(what=what):
                link = os.path.join(self.folder(), "ttyQavel")
                device = self.plug("by-id", link)
                viewer = self.start(args=["--reconnect", "--port", link])
                caption = "Qavel Screen Capture - " + link
                viewer.wait_caption(caption)
                device.close()
                viewer.wait_caption(caption + WAITING)
                held = None
                if what == "a FIFO":
                    os.mkfifo(link)
                else:
                    device = self.plug("by-id", link)
                    held = os.open(device.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                    fcntl.flock(held, fcntl.LOCK_EX)
                wait_for(lambda: words in viewer.stderr(), 10, "the reason: " + words)
                time.sleep(1.5)
                self.assertEqual(viewer.caption(), caption + WAITING)
                said = viewer.stderr().splitlines()
                self.assertEqual(len(said), 1, said)
                self.assertIn("qavel-viewer: cannot open " + link + ": ", said[0])
                if held is not None:
                    os.close(held)
                else:
                    os.unlink(link)
                    device = self.plug("by-id", link)
                viewer.wait_caption(caption)
                self.assertTrue(viewer.holds(device.path))
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0, viewer.stderr())
                viewer.close()

    def test_without_reconnect_the_line_end_brings_back_the_prompt(self):
        link = os.path.join(self.folder(), "ttyQavel")
        device = self.plug("by-id", link)
        viewer = self.start(args=["--port", link])
        viewer.wait_caption("Qavel Screen Capture - " + link)
        device.close()
        viewer.wait_caption("Selected Com Port (1-8)")
        device = self.plug("by-id", link)
        time.sleep(1.0)
        self.assertEqual(viewer.caption(), "Selected Com Port (1-8)")
        self.assertFalse(viewer.holds(device.path))
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
