"""End-to-end tests of the viewer in a real X window, with a pseudo-terminal as the device."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_harness import (PALETTE, PROMPT, Device, Streamer, Viewer, expected_window,  # noqa: E402
                            frame_bytes, matches, pattern, port_caption, read_bmp, wait_for)

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")
REPEAT = int(os.environ.get("QAVEL_E2E_REPEAT", "8"))


class ViewerTest(unittest.TestCase):
    def start(self, ports=None, env=None):
        viewer = Viewer(VIEWER, ports=ports, env=env)
        self.addCleanup(viewer.close)
        return viewer

    def device(self):
        device = Device()
        self.addCleanup(device.close)
        return device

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
        device = self.device()
        viewer = self.start(ports={2: device.path})
        viewer.key("2")
        viewer.wait_caption(port_caption(2))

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
        bmp = os.path.join(viewer.workdir, "qavel_screen.bmp")
        wait = lambda: os.path.exists(bmp) and os.path.getsize(bmp) == 54 + 32 * 3
        wait_for(wait, what="the snapshot file")
        width, height, pixels = read_bmp(bmp)
        self.assertEqual((width, height), (10, 3))
        self.assertEqual(pixels, [PALETTE[i] for i in narrow[2]])
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

    def test_space_before_any_frame_saves_the_black_start_image(self):
        viewer = self.start()
        viewer.key("space")
        bmp = os.path.join(viewer.workdir, "qavel_screen.bmp")
        wait_for(lambda: os.path.exists(bmp) and os.path.getsize(bmp) == 54 + 960 * 240,
                 what="the snapshot file")
        width, height, pixels = read_bmp(bmp)
        self.assertEqual((width, height), (320, 240))
        self.assertEqual(set(pixels), {0})
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)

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

    def test_unplugging_the_device_brings_the_prompt_back_for_good(self):
        device, spare = self.device(), self.device()
        viewer = self.start(ports={1: device.path, 6: spare.path})
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        device.unplug()
        viewer.wait_caption(PROMPT)
        viewer.key("6")
        time.sleep(0.3)
        self.assertEqual(viewer.caption(), PROMPT)
        viewer.request_close()
        self.assertEqual(viewer.wait_exit(), 0)

    def stream_then(self, end):
        frames = [frame_bytes(320, 240, pattern(320, 240, 3)), frame_bytes(17, 9, pattern(17, 9, 4))]
        for round_ in range(REPEAT):
            device = self.device()
            viewer = self.start(ports={1: device.path})
            viewer.key("1")
            viewer.wait_caption(port_caption(1))
            streamer = Streamer(device, frames)
            streamer.start()
            time.sleep(0.05 + 0.1 * (round_ % 4))
            end(viewer)
            status = viewer.wait_exit()
            streamer.stop.set()
            streamer.join()
            self.assertEqual(status, 0, "round %d: %s" % (round_, viewer.stderr()))

    def test_a_snapshot_that_cannot_be_written_while_frames_stream_ends_with_status_1(self):
        frames = [frame_bytes(320, 240, pattern(320, 240, 8))]
        for round_ in range(max(1, REPEAT // 2)):
            device = self.device()
            viewer = self.start(ports={1: device.path})
            # A folder where the snapshot would go: the file cannot take its name.
            os.mkdir(os.path.join(viewer.workdir, "qavel_screen.bmp"))
            viewer.key("1")
            viewer.wait_caption(port_caption(1))
            streamer = Streamer(device, frames)
            streamer.start()
            time.sleep(0.05 + 0.1 * (round_ % 4))
            viewer.key("space")
            status = viewer.wait_exit()
            streamer.stop.set()
            streamer.join()
            self.assertEqual(status, 1, "round %d: %s" % (round_, viewer.stderr()))
            self.assertEqual(viewer.stderr(), "", "no message")
            self.assertEqual(os.listdir(os.path.join(viewer.workdir, "qavel_screen.bmp")), [])
            self.assertEqual(sorted(os.listdir(viewer.workdir)), ["qavel_screen.bmp", "viewer.stderr"],
                             "nothing is left behind")

    def test_window_close_while_frames_stream_ends_with_status_0(self):
        self.stream_then(lambda v: v.request_close())

    def test_escape_while_frames_stream_ends_with_status_0(self):
        self.stream_then(lambda v: v.key("Escape"))


if __name__ == "__main__":
    unittest.main()
