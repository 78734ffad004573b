"""qavel-capture --reconnect through the real program: a device whose line ends and that comes back
on another node behind the same by-id-like link; a GIF goes on across the gap, a counted run
counts on, --timeout counts the gap as time without a frame, and the port and its lock are let go
while the run waits."""

import fcntl
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from capture_harness import (Capture, Device, frame, gif_blocks, holds,  # noqa: E402
                             leftovers, read_gif_frames, rgb, stream, wait_for, window_after)
from viewer_harness import lock_content, lock_of, lock_path  # noqa: E402


class ReconnectTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qavel-reconnect-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.link = os.path.join(self.folder, "usb-Qavel_Handheld_0001-if00")

    def device(self):
        device = Device(link=self.link)
        self.addCleanup(device.close)
        return device

    def capture(self, args, **kwargs):
        capture = Capture([self.link, "--reconnect", *args], **kwargs)
        self.addCleanup(capture.close)
        self.addCleanup(shutil.rmtree, capture.folder, True)
        return capture

    def wait_holds(self, capture, device):
        wait_for(lambda: holds(capture.process, device.path), 10, "the run to open the port")
        time.sleep(0.1)

    def unplug_then_move(self, capture, device, gap):
        """Closes the device's line, waits gap seconds and returns a new device: another node,
        made before the old one went, and the link renamed over to it (as udev moves it)."""
        new = Device()
        self.addCleanup(new.close)
        old_path = device.path
        device.close()
        wait_for(lambda: not holds(capture.process, old_path), 10, "the run to let go")
        def ours():
            try:
                return lock_of(lock_path(old_path)) == lock_content(capture.process.pid)
            except IsADirectoryError:  # another test's, its pty having had this node's number
                return False
        wait_for(lambda: not ours(), 10, "the run to let go of the port's lock while it waits")
        time.sleep(gap)
        self.assertIsNone(capture.process.poll(), capture.stderr())
        os.symlink(new.path, self.link + ".new")
        os.replace(self.link + ".new", self.link)
        new.link = self.link
        self.wait_holds(capture, new)
        return new

    def test_a_gif_goes_on_across_the_gap_with_the_gap_in_its_timing(self):
        # Counted (-n 4) and not (-n 0, ended by SIGTERM); the frame before the gap is shown for
        # the gap, as the device's screen was, and the frame joined in the middle after the
        # return is not in it.
        before = [frame(100, 50, 1), frame(64, 48, 2)]
        after = [frame(30, 200, 3), frame(8, 8, 4)]
        for count in ("4", "0"):
            with self.subTest(count=count):
                device = self.device()
                capture = self.capture(["-n", count, "-o", "clip.gif"])
                self.wait_holds(capture, device)
                for f in before:
                    device.send(stream([f]))
                    time.sleep(0.2)
                device = self.unplug_then_move(capture, device, 1.0)
                # The device was mid-frame when the port opened again: that frame's last bytes
                # are no frame of the run's.
                device.send(bytes(range(1, 38)) + b"\xff")
                wait_for(lambda: "joined the stream in the middle" in capture.stderr(), 10,
                         "the note of a frame joined in the middle")
                for f in after:
                    device.send(stream([f]))
                    time.sleep(0.2)
                if count == "0":
                    wait_for(lambda: capture.stderr().count("written to") == 4, 10, "4 frames")
                    capture.process.send_signal(signal.SIGTERM)
                    self.assertEqual(capture.wait(), 128 + signal.SIGTERM, capture.stderr())
                else:
                    self.assertEqual(capture.wait(), 0, capture.stderr())
                self.assertEqual(leftovers(capture.folder), ["clip.gif"])
                shown = read_gif_frames(capture.path("clip.gif"))
                frames = before + after
                self.assertEqual(len(shown), 4)
                for n in range(4):
                    self.assertEqual(shown[n], rgb(window_after(frames[:n + 1])),
                                     "frame %d" % (n + 1))
                delays = [i[5] for i in gif_blocks(capture.path("clip.gif"))[2]]
                self.assertGreaterEqual(delays[1], 100, delays)
                self.assertLess(delays[1], 400, delays)
                capture.close()

    def test_timeout_counts_the_gap_as_time_without_a_frame(self):
        device = self.device()
        started = time.monotonic()
        capture = self.capture(["-n", "3", "-t", "1", "-o", "t%d.png"])
        self.wait_holds(capture, device)
        device.send(stream([frame(5, 5, 1)]))
        wait_for(lambda: os.path.exists(capture.path("t1.png")), 10, "the first picture")
        device.close()  # and never back
        self.assertEqual(capture.wait(), 3, capture.stderr())
        self.assertLess(time.monotonic() - started, 8.0)
        self.assertIn("no complete frame for 1 s (the device is gone): gave up after 1 of 3 "
                      "frames", capture.stderr())

    def test_a_port_missing_at_the_start_is_waited_for(self):
        capture = self.capture(["-n", "2", "-o", "p%d.png"])
        time.sleep(0.7)
        self.assertIsNone(capture.process.poll(), capture.stderr())
        device = self.device()
        self.wait_holds(capture, device)
        device.send(stream([frame(5, 5, 1), frame(6, 6, 2)]))
        self.assertEqual(capture.wait(), 0, capture.stderr())
        self.assertEqual(leftovers(capture.folder), ["p1.png", "p2.png"])

    def test_a_port_back_but_refused_is_said_once_and_one_refused_for_a_moment_not_at_all(self):
        # Each case: what keeps the port from opening once the device is back, how long, the
        # words said of it (None: nothing may be said), and the user the run is. udev gives a new
        # node its group and mode a moment after making it: that moment must say nothing.
        cases = [("held by another program", 2.5, "Device or resource busy", None),
                 ("root's 0600 node", 2.5, "Permission denied", "nobody"),
                 ("root's 0600 node for a moment", 0.2, None, "nobody")]
        os.chmod(self.folder, 0o755)  # the link is reached by the ordinary user too
        for why, hold, words, user in cases:
            with self.subTest(why=why):
                device = self.device()
                os.chmod(device.path, 0o666)
                cwd = tempfile.mkdtemp(prefix="qavel-reconnect-run-")
                os.chmod(cwd, 0o777)
                capture = self.capture(["-n", "0", "-o", "-", "--no-config"], cwd=cwd, user=user)
                self.wait_holds(capture, device)
                device.close()
                wait_for(lambda: "waiting for the device" in capture.stderr(), 10, "the wait")
                device = self.device()
                held = None
                if why.startswith("held"):
                    held = os.open(device.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                    fcntl.flock(held, fcntl.LOCK_EX)
                    os.chmod(device.path, 0o666)
                else:
                    os.chmod(device.path, 0o600)
                time.sleep(hold)
                if held is not None:
                    os.close(held)
                os.chmod(device.path, 0o666)
                self.wait_holds(capture, device)
                said = [line for line in capture.stderr().splitlines() if "cannot open" in line]
                if words is None:
                    self.assertEqual(said, [])
                else:
                    self.assertEqual(len(said), 1, capture.stderr())
                    self.assertIn(self.link + ": " + words, said[0])
                capture.process.send_signal(signal.SIGTERM)
                self.assertEqual(capture.wait(), 128 + signal.SIGTERM, capture.stderr())
                capture.close()

    def test_without_reconnect_the_line_end_ends_a_counted_run(self):
        device = self.device()
        capture = Capture([self.link, "-n", "3", "-o", "p%d.png"])
        self.addCleanup(capture.close)
        self.wait_holds(capture, device)
        device.close()
        self.assertEqual(capture.wait(), 4, capture.stderr())


if __name__ == "__main__":
    unittest.main()
