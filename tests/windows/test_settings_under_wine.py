"""The settings files of the Windows build under Wine: %APPDATA%\\Qavel\\viewer.conf and
capture.conf as Notepad writes them (UTF-8 with a byte order mark, CRLF), their values in the
ANSI code page the programs' file calls take (a folder named with an accented letter), "~\\" as
the user's folder, the command line over the file, --no-config, and a bad line or a folder at the
file's name ending the program with status 2 and one line.

    /usr/bin/python3 tests/windows/test_settings_under_wine.py [-v] PATH/qavel-viewer.exe \\
        PATH/qavel-capture.exe

Needs what test_viewer_under_wine.py and test_capture_under_wine.py need (scripts/test-windows
sets it up). The files go into the prefix's own %APPDATA%, which Wine takes from the prefix
whatever the environment says; each test removes them again."""

import getpass
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_capture_under_wine as capture_wine  # noqa: E402
import test_viewer_under_wine as viewer_wine  # noqa: E402
from viewer_harness import (HEIGHT, PROMPT, WIDTH, ViewerTestCase, frame_bytes,  # noqa: E402
                            kept_snapshots, pattern, port_caption, wait_for)

USER = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c", "users", getpass.getuser())
APPDATA = os.path.join(USER, "AppData", "Roaming")
SETTINGS = os.path.join(APPDATA, "Qavel")
WINDOWS_SETTINGS = "C:\\users\\%s\\AppData\\Roaming\\Qavel\\" % getpass.getuser()


class SettingsUnderWineTest(ViewerTestCase):
    def setUp(self):
        shutil.rmtree(SETTINGS, ignore_errors=True)  # one left by a run that was killed
        self.addCleanup(shutil.rmtree, SETTINGS, True)

    def launch(self, ports=None, **kwargs):
        return viewer_wine.Viewer(**kwargs)

    def device_link(self, port):
        return os.path.join(capture_wine.PORTS, "com%d" % port)

    def settings(self, name, text):
        os.makedirs(SETTINGS, exist_ok=True)
        with open(os.path.join(SETTINGS, name), "wb") as f:
            f.write(text.encode())  # Notepad's "UTF-8 with BOM", CRLF

    def test_viewer_conf_takes_effect_in_the_code_page_and_the_command_line_wins(self):
        pictures = os.path.join(USER, "Pictures", "Qavel-caf\u00e9")
        os.makedirs(pictures, exist_ok=True)
        self.addCleanup(shutil.rmtree, pictures, True)
        self.settings("viewer.conf", "\ufeff# my viewer\r\nscale = 2\r\n\r\n"
                      "snapshot-dir = ~\\Pictures\\Qavel-caf\u00e9\r\n")
        device = self.device(1)
        viewer = self.start()
        self.assertEqual((viewer.width, viewer.height), (WIDTH * 2, HEIGHT * 2))
        viewer.key("1")
        viewer.wait_caption(port_caption(1))
        frame = (6, 4, pattern(6, 4, 2))
        device.send(frame_bytes(*frame))
        viewer.key("space")
        wait_for(lambda: kept_snapshots(pictures), what="the PNG in ~\\Pictures\\Qavel-caf\u00e9")
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(sorted(viewer.files()), ["qavel_screen.bmp"], "no message")
        viewer.close()
        for args in (["--scale", "1"], ["--no-config"]):
            with self.subTest(args=args):
                viewer = self.start(args=args)
                self.assertEqual((viewer.width, viewer.height), (WIDTH, HEIGHT))
                self.assertEqual(viewer.caption(), PROMPT)
                viewer.key("Escape")
                self.assertEqual(viewer.wait_exit(), 0)
                self.assertEqual(viewer.files(), {})
                viewer.close()

    def test_a_bad_viewer_conf_ends_the_viewer_with_status_2_in_stderr_txt(self):
        path = WINDOWS_SETTINGS + "viewer.conf"
        cases = [  # what is at the file's name, the line in stderr.txt
            ("scale = 7\r\n", "qavel-viewer: %s:1: --scale takes 1, 2, 3 or 4, not '7'" % path),
            ("snapshot-dir = \u65e5\u672c\r\n", "qavel-viewer: %s:1: '\u65e5\u672c' is not UTF-8, "
             "or has a character this system's code page lacks" % path),
            (None, "qavel-viewer: cannot read the settings file %s: it is a folder; mend it, or "
             "run with --no-config" % path),
        ]
        for text, line in cases:
            with self.subTest(text=text):
                shutil.rmtree(SETTINGS, ignore_errors=True)
                if text is None:
                    os.makedirs(os.path.join(SETTINGS, "viewer.conf"))
                else:
                    self.settings("viewer.conf", text)
                viewer = self.start(expect_window=False)
                self.assertEqual(viewer.wait_exit(), 2)
                files = viewer.files()
                self.assertEqual(sorted(files), ["stderr.txt"])
                self.assertEqual(files["stderr.txt"].decode(errors="replace").splitlines(), [line])
                viewer.close()

    def test_capture_conf_names_the_port_and_the_output(self):
        frames = [(5, 3, pattern(5, 3, 1)), (4, 2, pattern(4, 2, 2))]
        self.settings("capture.conf", "port = COM2\r\ncount = 2\r\noutput = shot-%02d.png\r\n"
                      "quiet\r\n")
        device = self.device(2)
        run = capture_wine.Run([])
        self.addCleanup(run.close)
        wait_for(lambda: capture_wine.held_by_anyone(device.path), 30, "the port opened")
        for f in frames:
            device.send(frame_bytes(*f))
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assertEqual(run.files(), ["shot-01.png", "shot-02.png"])
        for name, sent in zip(run.files(), frames):
            self.assertEqual(capture_wine.read_png(run.path(name)), sent, name)
        self.assertEqual(run.stderr(), "")

        self.settings("capture.conf", "count = all\r\n")
        run = capture_wine.Run(["COM2"])
        self.addCleanup(run.close)
        self.assertEqual(run.wait(), 2)
        self.assertEqual(run.stderr(), "qavel-capture: %scapture.conf:1: --count takes a number "
                         "of frames, 0 for no limit, not 'all'\n" % WINDOWS_SETTINGS)


if __name__ == "__main__":
    programs = [a for a in sys.argv[1:] if a.endswith(".exe")]
    args = [a for a in sys.argv[1:] if not a.endswith(".exe")]
    if len(programs) != 2 or not capture_wine.PORTS or "DISPLAY" not in os.environ:
        sys.exit(__doc__)
    viewer_wine.VIEWER = os.path.abspath(programs[0])
    viewer_wine.SDL_DLL = os.environ.get(
        "QAVEL_SDL_DLL", os.path.join(viewer_wine.SOURCE_ROOT, "build-windows", "sdl", "bin",
                                      "SDL.dll"))
    capture_wine.CAPTURE = os.path.abspath(programs[1])
    unittest.main(argv=[sys.argv[0]] + args)
