"""--resizable and --fullscreen through the real viewer: the window resized (as a window manager
resizes it, by a configure request) and read back from the X server, and the whole screen of X
servers of several sizes read back: each device pixel an exact block at the largest whole scale
that fits, centred, the border black, the window drawn again at once after each resize from
what it showed, never from the store. The same tests run on classic SDL 1.2 and on sdl12-compat
(scripts/test's compat stage)."""

import os
import struct
import sys
import time
import unittest

from Xlib import X, Xutil, display

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_harness import (PALETTE, Viewer, ViewerTestCase, frame_bytes,  # noqa: E402
                            pattern, port_caption, wait_for)

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")


def frame(width, height, seed):
    return (width, height, pattern(width, height, seed))


def screen_after(frames):
    """The device's 320 x 240 screen (0xRRGGBB) after frames drawn over black."""
    pixels = [0] * (320 * 240)
    for width, height, indices in frames:
        for y in range(height):
            for x in range(width):
                pixels[y * 320 + x] = PALETTE[indices[y * width + x]]
    return pixels


def fitted(screen, width, height):
    """What a window of width x height shows of the screen: the largest whole scale at which it
    fits (at least 1), centred (margins rounded down), black around it."""
    scale = max(1, min(width // 320, height // 240))
    left = (width - 320 * scale) // 2
    top = (height - 240 * scale) // 2
    rows = []
    for y in range(height):
        sy = (y - top) // scale if y >= top else -1
        if not 0 <= sy < 240:
            rows.append([0] * width)
            continue
        row = screen[sy * 320:(sy + 1) * 320]
        rows.append([row[(x - left) // scale] if left <= x < left + 320 * scale else 0
                     for x in range(width)])
    return [p for row in rows for p in row]


def first_difference(got, wanted, width):
    n = next(i for i in range(len(wanted)) if got[i] != wanted[i])
    return "pixel (%d, %d) is 0x%06x, not 0x%06x" % (n % width, n // width, got[n], wanted[n])


class FitTestCase(ViewerTestCase):
    def launch(self, **kwargs):
        return Viewer(VIEWER, **kwargs)

    def connection(self, xserver):
        """A connection of the test's own to xserver, closed at the end unless the server has
        gone by then."""
        x = display.Display(xserver.display)

        def close():
            try:
                x.close()
            except Exception:  # the server has gone first
                pass
        self.addCleanup(close)
        return x

    def grab(self, drawable, width, height, x=0, y=0):
        image = drawable.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        return [w & 0xFFFFFF for w in struct.unpack("<%dI" % (width * height), image.data)]

    def wait_shows(self, drawable, width, height, wanted, what, x=0, y=0):
        got = []

        def shows():
            got[:] = self.grab(drawable, width, height, x, y)
            return got == wanted
        try:
            wait_for(shows, 10, what)
        except AssertionError:
            self.fail("%s: %s" % (what, first_difference(got, wanted, width)))


class ResizableTest(FitTestCase):
    def resize(self, viewer, width, height):
        """As a window manager resizes it; the window at the screen's corner, so that the X
        server has every pixel of it (sdl12-compat centres the window where it opens).

        SDL 1.2 resizes the window itself when the viewer makes its surface anew, so a resize
        that comes while the viewer is still acting on the one before can be undone by it, as a
        user dragging fast sees: then the size is asked for again, as that user would drag again.
        The window must settle at the size asked for."""
        def size():
            geometry = viewer.window.get_geometry()
            return geometry.width, geometry.height
        for attempt in range(20):
            viewer.window.configure(x=0, y=0, width=width, height=height)
            viewer.x.sync()
            wait_for(lambda: size() == (width, height),
                     what="the window at %d x %d" % (width, height))
            time.sleep(0.15)  # long enough for the viewer to act on it
            if size() == (width, height):
                return
        self.fail("the window never stayed at %d x %d" % (width, height))

    def test_each_size_shows_the_frames_in_exact_blocks_centred_on_black_and_drawn_at_once(self):
        # A full frame and a smaller one over it, then half of a third frame: the store is half
        # new, the window still shows the first two, and each resize must draw those again.
        full, small, third = frame(320, 240, 1), frame(100, 50, 2), frame(320, 240, 3)
        device, viewer = self.connected(1, args=["--resizable"])
        self.assertEqual((viewer.width, viewer.height), (320, 240))
        device.send(frame_bytes(*full) + frame_bytes(*small))
        shown = screen_after([full, small])
        self.wait_shows(viewer.window, 320, 240, shown, "both frames at 320 x 240")
        data = frame_bytes(*third)
        device.send(data[:len(data) // 2])
        time.sleep(0.2)
        sizes = [(400, 300), (700, 500), (1000, 760), (641, 481), (200, 150), (321, 239),
                 (960, 720), (320, 240)]
        for width, height in sizes:
            with self.subTest(size="%d x %d" % (width, height)):
                self.resize(viewer, width, height)
                self.wait_shows(viewer.window, width, height, fitted(shown, width, height),
                                "the window at %d x %d" % (width, height))
        # Frames go on at the size the window has now.
        self.resize(viewer, 700, 500)
        device.send(data[len(data) // 2:])
        shown = screen_after([full, small, third])
        self.wait_shows(viewer.window, 700, 500, fitted(shown, 700, 500), "the third frame")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")

    def test_scale_sets_the_size_it_starts_at(self):
        device, viewer = self.connected(1, args=["--resizable", "--scale", "2"])
        self.assertEqual((viewer.width, viewer.height), (640, 480))
        picture = frame(320, 240, 4)
        device.send(frame_bytes(*picture))
        self.wait_shows(viewer.window, 640, 480, fitted(screen_after([picture]), 640, 480),
                        "the frame at scale 2")
        self.resize(viewer, 330, 250)
        self.wait_shows(viewer.window, 330, 250, fitted(screen_after([picture]), 330, 250),
                        "the frame at scale 1")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_resized_while_frames_stream_every_frame_lands_at_the_scale_of_its_moment(self):
        # Resizes back and forth while frames arrive: whatever the order of the two, the last
        # frame ends up shown exactly at the last size.
        frames = [frame(320, 240, seed) for seed in range(8)]
        device, viewer = self.connected(1, args=["--resizable"])
        sizes = [(700, 500), (400, 300), (1000, 760), (500, 260)]
        for n, f in enumerate(frames):
            device.send(frame_bytes(*f))
            self.resize(viewer, *sizes[n % len(sizes)])
        width, height = sizes[(len(frames) - 1) % len(sizes)]
        self.wait_shows(viewer.window, width, height,
                        fitted(screen_after(frames[-1:]), width, height), "the last frame")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")

    def test_a_size_sdl_cannot_make_keeps_the_window_and_the_viewer_going(self):
        # 30000 pixels a row is more than classic SDL makes (65535 bytes), and more than
        # sdl12-compat's textures take; the window manager asks all the same. The viewer says so,
        # keeps a window at the size it had (sdl12-compat makes it anew), and goes on.
        device, viewer = self.connected(1, args=["--resizable"])
        first = frame(320, 240, 9)
        device.send(frame_bytes(*first))
        self.resize(viewer, 400, 300)
        self.wait_shows(viewer.window, 400, 300, fitted(screen_after([first]), 400, 300),
                        "the frame at 400 x 300")
        viewer.window.configure(width=30000, height=30000)
        viewer.x.sync()
        time.sleep(1.0)
        self.assertIsNone(viewer.process.poll(), viewer.stderr())
        self.assertRegex(viewer.stderr(), r"^qavel-viewer: cannot make the window 30000 x 30000: "
                                          r"[^\n]+; it keeps its size\n$")
        viewer.close_window_connection()
        viewer.find_window()
        self.assertEqual((viewer.width, viewer.height), (400, 300))
        self.resize(viewer, 700, 500)
        second = frame(320, 240, 10)
        device.send(frame_bytes(*second))
        self.wait_shows(viewer.window, 700, 500, fitted(screen_after([second]), 700, 500),
                        "the next frame at 700 x 500")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_a_resized_window_repaints_after_being_covered(self):
        # On sdl12-compat the window stays white where it was covered until the viewer repaints
        # it; the pixels are read from the screen, which shows what the user sees.
        xserver = self.private_x_server(screen="1024x768x24")
        x = self.connection(xserver)
        device = self.device(1)
        viewer = self.start(ports={1: device.path}, display=xserver.display,
                            args=["--resizable"])
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        picture = frame(320, 240, 6)
        device.send(frame_bytes(*picture))
        self.resize(viewer, 700, 500)
        wanted = fitted(screen_after([picture]), 700, 500)
        root = x.screen().root
        self.wait_shows(root, 700, 500, wanted, "the frame on the screen")
        cover = root.create_window(-10, -10, 720, 520, 0, x.screen().root_depth, X.InputOutput,
                                   X.CopyFromParent, background_pixel=x.screen().white_pixel,
                                   override_redirect=True)
        cover.map()
        x.sync()
        wait_for(lambda: 0xFFFFFF in self.grab(root, 700, 500), what="the cover")
        cover.destroy()
        x.sync()
        self.wait_shows(root, 700, 500, wanted, "the frame again once uncovered")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_only_a_resizable_window_lets_the_window_manager_resize_it(self):
        # What a window manager reads: the fixed window's least and largest sizes are its own;
        # a resizable one has no largest.
        for args, fixed in (([], True), (["--scale", "2"], True), (["--resizable"], False)):
            with self.subTest(args=args):
                viewer = self.start(args=args)
                hints = viewer.window.get_wm_normal_hints()
                size = (viewer.width, viewer.height)
                if fixed:
                    self.assertTrue(hints.flags & Xutil.PMaxSize and hints.flags & Xutil.PMinSize)
                    self.assertEqual((hints.max_width, hints.max_height), size)
                    self.assertEqual((hints.min_width, hints.min_height), size)
                else:
                    self.assertFalse(hints.flags & Xutil.PMaxSize, "no largest size")
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                viewer.close()


class FullscreenTest(FitTestCase):
    def test_the_whole_screen_shows_the_frames_in_exact_blocks_centred_on_black(self):
        # The screen's own size decides the scale; --scale does not count.
        cases = [("800x600x24", [], 800, 600), ("1024x768x24", [], 1024, 768),
                 ("640x480x24", ["--scale", "4"], 640, 480), ("1400x720x24", [], 1400, 720)]
        for screen, more, width, height in cases:
            with self.subTest(screen=screen, args=more):
                xserver = self.private_x_server(screen=screen)
                x = self.connection(xserver)
                device = self.device(1)
                viewer = self.start(ports={1: device.path}, display=xserver.display,
                                    args=["--fullscreen", *more], expect_window=False)
                root = x.screen().root
                self.wait_shows(root, width, height, [0] * (width * height), "a black screen")
                viewer.find_window()
                viewer.key("1")
                viewer.wait_caption(port_caption(1))
                full, small = frame(320, 240, 7), frame(60, 40, 8)
                device.send(frame_bytes(*full) + frame_bytes(*small))
                self.wait_shows(root, width, height,
                                fitted(screen_after([full, small]), width, height),
                                "both frames on the whole screen")
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.stderr(), "")
                viewer.close()
                xserver.close()


if __name__ == "__main__":
    unittest.main()
