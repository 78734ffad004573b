"""--snapshot-dir through the real viewer in a real X window, a pseudo-terminal as the device: each
Space keeps a PNG of the last complete frame at its own size under a name of its own, while
qavel_screen.bmp stays the store as before; a folder that cannot take the PNG is reported and the
viewer goes on. The PNGs are read back with Pillow."""

import calendar
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_harness import (KEPT_NAME, PALETTE, WIDTH, Device, Viewer, expected_window,  # noqa: E402
                            frame_bytes, kept_snapshots, pattern, port_caption, read_bmp,
                            read_png, region, wait_for)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
import line_rate_device  # noqa: E402

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")
SNAPSHOT = "qavel_screen.bmp"
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def colours(indices):
    return [PALETTE[i] for i in indices]


def window_block_corners(pixels, scale, width, height):
    """The frame as the window shows it at this scale, one pixel a block: each block must be one
    colour throughout, else None."""
    row = WIDTH * scale
    shown = []
    for y in range(height):
        for x in range(width):
            block = {pixels[(y * scale + dy) * row + x * scale + dx]
                     for dy in range(scale) for dx in range(scale)}
            if len(block) != 1:
                return None
            shown.append(block.pop())
    return shown


class KeptSnapshotsTest(unittest.TestCase):
    def folder(self, prefix="qavel-e2e-kept-"):
        folder = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def device(self):
        device = Device()
        self.addCleanup(device.close)
        return device

    def start(self, args, ports=None, **kwargs):
        viewer = Viewer(VIEWER, ports=ports, args=args, **kwargs)
        self.addCleanup(viewer.close)
        return viewer

    def connected(self, args):
        device = self.device()
        viewer = self.start(args, ports={1: device.path})
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        return device, viewer

    def space_keeps(self, viewer, folder, count=1):
        """Space, then the PNGs it added to folder (count of them, once they are all there)."""
        before = kept_snapshots(folder)
        bmp = os.path.join(viewer.workdir, SNAPSHOT)
        if os.path.exists(bmp):
            os.remove(bmp)
        viewer.key("space")
        wait_for(lambda: len(kept_snapshots(folder)) >= len(before) + count,
                 what="the kept PNG (%s)" % viewer.stderr())
        wait_for(lambda: os.path.exists(bmp), what="qavel_screen.bmp, written after the PNG")
        added = [n for n in kept_snapshots(folder) if n not in before]
        self.assertEqual(len(added), count, added)
        return added

    def assert_png_is(self, path, frame):
        """The PNG is the frame, indices and colours; else the message names the first pixel
        that differs (unittest's diff of 76800 values takes minutes)."""
        width, height, indices = frame
        got = read_png(path)
        if got == (width, height, indices, colours(indices)):
            return
        if got[:2] != (width, height):
            self.fail("%s is %d x %d, not %d x %d" % ((path,) + got[:2] + (width, height)))
        n = next(i for i in range(len(indices))
                 if (got[2][i], got[3][i]) != (indices[i], PALETTE[indices[i]]))
        self.fail("%s: pixel %d is index %d (0x%06x), not %d" % (path, n, got[2][n], got[3][n],
                                                                 indices[n]))

    def test_space_keeps_the_frame_the_window_shows_at_its_own_size_at_scale_1_and_2(self):
        full = (320, 240, pattern(320, 240, 1))
        small = (100, 50, pattern(100, 50, 99))
        for scale in (1, 2):
            with self.subTest(scale=scale):
                folder = self.folder()
                started = time.time()
                # The names are in local time; here 3 hours east of UTC.
                device = self.device()
                viewer = self.start(["--scale", str(scale), "--snapshot-dir", folder],
                                    ports={1: device.path}, env={"TZ": "XYZ-3"})
                # Before any frame: the window's 320 x 240 of black.
                [first] = self.space_keeps(viewer, folder)
                self.assert_png_is(os.path.join(folder, first), (320, 240, [0] * (320 * 240)))

                viewer.key("1")
                viewer.wait_caption(port_caption(1))
                for frame in (full, small):
                    device.send(frame_bytes(*frame))
                    want = colours(frame[2])
                    pixels = viewer.wait_pixels(
                        lambda p: window_block_corners(p, scale, frame[0], frame[1]) == want,
                        "the %d x %d frame at scale %d" % (frame[0], frame[1], scale))
                    [kept] = self.space_keeps(viewer, folder)
                    path = os.path.join(folder, kept)
                    self.assert_png_is(path, frame)
                    self.assertEqual(read_png(path)[3],
                                     window_block_corners(pixels, scale, frame[0], frame[1]),
                                     "the PNG is what the window shows")
                    self.assertEqual(read_bmp(os.path.join(viewer.workdir, SNAPSHOT)),
                                     (frame[0], frame[1], want), "the BMP is as before")
                ended = time.time()
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.stderr(), "")
                self.assertEqual(os.listdir(viewer.workdir), [SNAPSHOT])

                names = kept_snapshots(folder)
                self.assertEqual(sorted(os.listdir(folder)), sorted(names), "nothing else is left")
                self.assertEqual(len(names), 3)
                for name in names:
                    match = KEPT_NAME.match(name)
                    self.assertIsNone(match.group(3), "no suffix for Spaces far apart: " + name)
                    local = calendar.timegm(time.strptime(match.group(1), "%Y%m%d-%H%M%S"))
                    at = local - 3 * 3600 + int(match.group(2)) / 1000
                    self.assertTrue(started - 1 <= at <= ended + 1,
                                    "%s is the local time of the Space (%.3f to %.3f UTC)"
                                    % (name, started, ended))

    def test_space_while_a_frame_arrives_keeps_the_last_complete_one_and_the_bmp_is_the_store(self):
        folder = self.folder()
        device, viewer = self.connected(["--snapshot-dir", folder])
        earlier = (100, 50, pattern(100, 50, 3))
        device.send(frame_bytes(*earlier))
        viewer.wait_pixels(lambda p: region(p, 100, 50) == colours(earlier[2]), "the first frame")

        # The next frame's header and half its pixels: the store is half new, half old.
        later = (60, 40, pattern(60, 40, 8))
        data = frame_bytes(*later)
        half = 60 * 40 // 2
        device.send(data[:4 + half])
        store = later[2][:half] + earlier[2][half:60 * 40]
        bmp = os.path.join(viewer.workdir, SNAPSHOT)
        kept = []
        for attempt in range(50):  # until the viewer has taken every byte sent
            kept += self.space_keeps(viewer, folder)
            if read_bmp(bmp) == (60, 40, colours(store)):
                break
            time.sleep(0.05)
        else:
            self.fail("the BMP never showed the half-received frame")
        for name in kept:
            self.assert_png_is(os.path.join(folder, name), earlier)

        device.send(data[4 + half:])
        viewer.wait_pixels(lambda p: region(p, 60, 40) == colours(later[2]), "the second frame")
        [last] = self.space_keeps(viewer, folder)
        self.assert_png_is(os.path.join(folder, last), later)
        self.assertEqual(read_bmp(bmp), (60, 40, colours(later[2])))
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")

    def test_spaces_in_quick_succession_each_keep_a_png_of_their_own(self):
        folder = self.folder()
        device, viewer = self.connected(["--snapshot-dir", folder])
        frame = (40, 30, pattern(40, 30, 5))
        device.send(frame_bytes(*frame))
        viewer.wait_pixels(lambda p: region(p, 40, 30) == colours(frame[2]), "the frame")
        # As quick as SDL lets a key be typed again: a release followed within 2 ms of the X
        # server's clock by a press of the same key is auto-repeat to SDL, which drops both.
        # (Two snapshots in one millisecond are kept_snapshots_test's.)
        spaces = 12
        for _ in range(spaces):
            viewer.key_press("space")
            viewer.key_release("space")
            time.sleep(0.003)
        wait_for(lambda: len(kept_snapshots(folder)) == spaces,
                 what="%d PNGs (%s)" % (spaces, viewer.stderr()))
        time.sleep(0.2)
        names = kept_snapshots(folder)
        self.assertEqual(sorted(os.listdir(folder)), sorted(names), "nothing else is left")
        self.assertEqual(len(names), spaces, names)
        for name in names:
            self.assert_png_is(os.path.join(folder, name), frame)
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")

    def test_a_bmp_that_cannot_be_written_still_ends_the_viewer_but_after_the_png_is_kept(self):
        # A folder where the BMP would go stops root too; an ordinary user may not replace root's
        # file in a folder of their own.
        def folder_at_the_name(workdir):
            os.mkdir(os.path.join(workdir, SNAPSHOT))

        def roots_file(workdir):
            with open(os.path.join(workdir, SNAPSHOT), "wb") as f:
                f.write(b"root's")
            os.chmod(os.path.join(workdir, SNAPSHOT), 0o644)

        cases = [("folder at the name", folder_at_the_name, [])]
        if os.geteuid() == 0:
            cases.append(("root's file, as an ordinary user", roots_file, AS_NOBODY))
        for cause, prepare, prefix in cases:
            with self.subTest(cause=cause):
                folder = self.folder()
                workdir = self.folder("qavel-e2e-work-")
                os.chmod(folder, 0o777)
                os.chmod(workdir, 0o777)
                prepare(workdir)
                device = self.device()
                os.chmod(device.path, 0o666)
                viewer = self.start(["--snapshot-dir", folder], ports={1: device.path},
                                    cwd=workdir, prefix=prefix)
                viewer.key("1")
                viewer.wait_caption(port_caption(1))
                frame = (30, 20, pattern(30, 20, 6))
                device.send(frame_bytes(*frame))
                viewer.wait_pixels(lambda p: region(p, 30, 20) == colours(frame[2]), "the frame")
                viewer.key("space")
                self.assertEqual(viewer.wait_exit(), 1, viewer.stderr())
                self.assertEqual(viewer.stderr(), "", "it ends without a word")
                names = kept_snapshots(folder)
                self.assertEqual(len(names), 1, "the PNG is kept before the viewer ends")
                [kept] = names
                self.assertEqual(os.listdir(folder), [kept], "nothing else is left")
                self.assert_png_is(os.path.join(folder, kept), frame)
                self.assertEqual(os.listdir(workdir), [SNAPSHOT], "nothing else is left")
                bmp = os.path.join(workdir, SNAPSHOT)
                if os.path.isfile(bmp):
                    with open(bmp, "rb") as f:
                        self.assertEqual(f.read(), b"root's", "the old BMP stays as it was")

    def test_a_frame_joined_in_the_middle_is_drawn_but_never_kept(self):
        # A device that streams at the line rate, joined at byte 70000 of its frame 1: the
        # viewer takes its last 6800 pixels for a frame of their own, and draws it, but the PNG
        # keeps only frames seen whole: black until frame 2 is in.
        folder = self.folder()
        device = line_rate_device.LineRateDevice("--size", "320x240", "--join-at", 70000)
        self.addCleanup(device.close)
        viewer = self.start(["--snapshot-dir", folder], ports={1: device.path})
        viewer.patience = 20.0  # a full frame takes 6.7 s
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        first = line_rate_device.frame_pixels(1, 320, 240)
        joined = first[70000:] + [0] * 70000  # the store was black
        viewer.wait_pixels(lambda p: p == expected_window([(320, 240, joined)]),
                           "the joined frame in the window")
        [kept] = self.space_keeps(viewer, folder)
        self.assert_png_is(os.path.join(folder, kept), (320, 240, [0] * (320 * 240)))

        second = line_rate_device.frame_pixels(2, 320, 240)
        viewer.wait_pixels(lambda p: p == colours(second), "frame 2 in the window")
        [kept] = self.space_keeps(viewer, folder)
        self.assert_png_is(os.path.join(folder, kept), (320, 240, second))
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")

    def check_reported_and_goes_on(self, viewer, folder, reason, device=None, before_exit=None):
        """Space twice, with a frame before each when there is a device: each writes the BMP, says
        in one line why the PNG could not be kept, and the viewer goes on (before_exit() looks at
        it once more)."""
        message = "qavel-viewer: cannot keep the snapshot in %s: %s\n" % (folder, reason)
        bmp = os.path.join(viewer.workdir, SNAPSHOT)
        for n in (1, 2):
            if device is not None:
                frame = (16, 8, pattern(16, 8, n))
                device.send(frame_bytes(*frame))
                viewer.wait_pixels(lambda p: region(p, 16, 8) == colours(frame[2]), "a frame")
            if os.path.exists(bmp):
                os.remove(bmp)
            viewer.key("space")
            wait_for(lambda: viewer.stderr().count("\n") >= n, what="the message")
            self.assertEqual(viewer.stderr(), message * n)
            wait_for(lambda: os.path.exists(bmp), what="the BMP, written after the message")
            self.assertIsNone(viewer.process.poll(), "the viewer goes on")
        if before_exit:
            before_exit()
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_a_folder_that_cannot_take_the_png_is_reported_and_the_viewer_goes_on(self):
        base = self.folder()
        a_file = os.path.join(base, "a-file")
        with open(a_file, "wb"):
            pass
        cases = [  # DIR, the reason
            (os.path.join(base, "missing"), "No such file or directory"),
            (a_file, "Not a directory"),
        ]
        for folder, reason in cases:
            with self.subTest(folder=folder):
                device, viewer = self.connected(["--snapshot-dir", folder])
                self.check_reported_and_goes_on(viewer, folder, reason, device)
        self.assertEqual(os.listdir(base), ["a-file"])

    def test_a_folder_an_ordinary_user_may_not_write_is_reported_and_the_viewer_goes_on(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the viewer as another user")
        theirs = self.folder("qavel-e2e-root-")  # root's, mode 0700
        os.chmod(theirs, 0o755)
        workdir = self.folder("qavel-e2e-nobody-")
        os.chmod(workdir, 0o777)
        viewer = self.start(["--snapshot-dir", theirs], cwd=workdir, prefix=AS_NOBODY)
        self.check_reported_and_goes_on(viewer, theirs, "Permission denied")
        self.assertEqual(os.listdir(theirs), [])

    def test_a_full_folder_is_reported_and_the_viewer_goes_on(self):
        probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
        if os.geteuid() != 0 or probe.returncode != 0:
            self.skipTest("needs root to mount a small file system of the viewer's own")
        full = self.folder()
        # A 64 KiB file system, filled up, in a mount namespace of the viewer's own.
        fill = ('mount -t tmpfs -o size=64k tmpfs "$0" || exit 99; '
                'cat /dev/zero > "$0/filler" 2>/dev/null; exec "$@"')
        device, viewer = self.connected_with_prefix(
            ["--snapshot-dir", full], ["unshare", "--mount", "sh", "-c", fill, full])

        def nothing_left_behind():  # the folder as the viewer sees it
            seen = "/proc/%d/root%s" % (viewer.process.pid, full)
            self.assertEqual(os.listdir(seen), ["filler"], "no temporary is left")
        self.check_reported_and_goes_on(viewer, full, "No space left on device", device,
                                        nothing_left_behind)
        self.assertEqual(os.listdir(full), [], "the small file system was the viewer's alone")

    def test_with_standard_streams_closed_the_report_goes_nowhere_and_never_to_the_device(self):
        # A closed stream's number would go to the next file opened, the port: the report of a
        # PNG that cannot be kept would be sent down the line to the device.
        missing = os.path.join(self.folder(), "missing")
        for closing in ("2>&-", ">&- 2>&-", "<&- >&- 2>&-"):
            with self.subTest(closed=closing):
                device, viewer = self.connected_with_prefix(
                    ["--snapshot-dir", missing], ["sh", "-c", 'exec "$@" ' + closing, "sh"])
                bmp = os.path.join(viewer.workdir, SNAPSHOT)
                for n in (1, 2):
                    frame = (16, 8, pattern(16, 8, n))
                    device.send(frame_bytes(*frame))
                    viewer.wait_pixels(lambda p: region(p, 16, 8) == colours(frame[2]), "a frame")
                    if os.path.exists(bmp):
                        os.remove(bmp)
                    viewer.key("space")
                    wait_for(lambda: os.path.exists(bmp), what="the BMP")
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0, "the viewer went on to the Escape")
                try:
                    sent = os.read(device.master, 4096)
                except (BlockingIOError, OSError):  # nothing, or the line closed and empty
                    sent = b""
                self.assertEqual(sent, b"", "nothing is written to the device")
                self.assertFalse(os.path.exists(missing))

    def connected_with_prefix(self, args, prefix):
        device = self.device()
        viewer = self.start(args, ports={1: device.path}, prefix=prefix)
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        return device, viewer


if __name__ == "__main__":
    unittest.main()
