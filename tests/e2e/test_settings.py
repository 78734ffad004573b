"""The viewer's settings file through the real program: its lines take effect in a real X window
with a pseudo-terminal as the device (the window's size, the port, the kept snapshots), the
command line wins, --no-config ignores it, XDG_CONFIG_HOME is looked in before HOME; a bad line or
a file that cannot be read ends the viewer with status 2 and one line before SDL starts (checked
with no display at all, where SDL would end it with status 1)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_options import scaled_window  # noqa: E402
from viewer_harness import (HEIGHT, PROMPT, WIDTH, Device, Viewer, frame_bytes,  # noqa: E402
                            kept_snapshots, pattern, wait_for)

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
CAPTION = "Qavel Screen Capture - "


def without_display(env):
    """The environment with env over it, and no X server to be had: a viewer that starts SDL's
    video ends with status 1."""
    child = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XDG_CONFIG_HOME")}
    child["SDL_VIDEODRIVER"] = "x11"
    child.update(env)
    return child


class SettingsTest(unittest.TestCase):
    def folder(self, mode=None):
        folder = tempfile.mkdtemp(prefix="qavel-e2e-settings-")
        self.addCleanup(shutil.rmtree, folder, True)
        if mode is not None:
            os.chmod(folder, mode)
        return folder

    def home(self):
        """A home folder of the test's own, with an empty ~/.config/qavel."""
        home = self.folder()
        os.makedirs(os.path.join(home, ".config", "qavel"))
        return home

    def settings(self, config_home, text, name="viewer.conf"):
        path = os.path.join(config_home, "qavel", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w" if isinstance(text, str) else "wb") as f:
            f.write(text)
        return path

    def device(self):
        device = Device()
        self.addCleanup(device.close)
        return device

    def start(self, args=(), env=None, **kwargs):
        """A viewer whose settings are the environment env gives (XDG_CONFIG_HOME unset unless
        env sets it)."""
        environment = {"XDG_CONFIG_HOME": None}
        environment.update(env or {})
        child = {k: v for k, v in environment.items() if v is not None}
        saved = os.environ.pop("XDG_CONFIG_HOME", None)  # Viewer starts from os.environ
        try:
            viewer = Viewer(VIEWER, args=args, env=child, **kwargs)
        finally:
            if saved is not None:
                os.environ["XDG_CONFIG_HOME"] = saved
        self.addCleanup(viewer.close)
        return viewer

    def run_without_display(self, args, env, prefix=()):
        workdir = self.folder(0o777)
        result = subprocess.run([*prefix, os.path.abspath(VIEWER), *args], cwd=workdir,
                                env=without_display(env), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(os.listdir(workdir), [], "nothing written")
        return result

    def quit(self, viewer):
        viewer.key("Escape")
        self.assertEqual(viewer.wait_exit(), 0)
        self.assertEqual(viewer.stderr(), "")

    def test_the_files_lines_take_effect_and_the_command_line_wins(self):
        home = self.home()
        device, other = self.device(), self.device()
        self.settings(os.path.join(home, ".config"),
                      "# for firmware work\r\n"
                      "port = %s\r\n"
                      "scale = 2\r\n"
                      "\r\n"
                      "snapshot-dir = ~/Pictures/Qavel\r\n" % device.path)
        kept = os.path.join(home, "Pictures", "Qavel")
        os.makedirs(kept)

        # The file alone: ~/.config/qavel/viewer.conf, as HOME says (XDG_CONFIG_HOME unset).
        viewer = self.start(env={"HOME": home})
        self.assertEqual((viewer.width, viewer.height), (WIDTH * 2, HEIGHT * 2))
        viewer.wait_caption(CAPTION + device.path)
        frame = (24, 16, pattern(24, 16, 3))
        device.send(frame_bytes(*frame))
        drawn = scaled_window([frame], 2)
        viewer.wait_pixels(lambda p: all(e is None or a == e for a, e in zip(p, drawn)),
                           "the frame in 2 x 2 blocks")
        viewer.key("space")
        wait_for(lambda: kept_snapshots(kept), what="the PNG kept in ~/Pictures/Qavel")
        self.quit(viewer)

        # Each option on the command line replaces the file's.
        viewer = self.start(["--scale", "3", "--port", other.path], env={"HOME": home})
        self.assertEqual((viewer.width, viewer.height), (WIDTH * 3, HEIGHT * 3))
        viewer.wait_caption(CAPTION + other.path)
        self.quit(viewer)

        # --no-config: as with no settings file at all.
        viewer = self.start(["--no-config"], env={"HOME": home})
        self.assertEqual((viewer.width, viewer.height), (WIDTH, HEIGHT))
        self.assertEqual(viewer.caption(), PROMPT)
        self.quit(viewer)

    def test_xdg_config_home_is_looked_in_before_home_and_no_file_changes_nothing(self):
        home, config = self.home(), self.folder()
        self.settings(os.path.join(home, ".config"), "scale = 2\n")
        self.settings(config, "scale = 3\n")
        empty = self.folder()
        cases = [  # XDG_CONFIG_HOME, the scale read
            (config, 3),
            (config + "/", 3),
            (None, 2),
            ("", 2),  # empty or relative: as unset (the XDG base directories)
            (os.path.relpath(config), 2),
            (empty, 1),  # no file there: the viewer as it always was
        ]
        for config_home, scale in cases:
            with self.subTest(XDG_CONFIG_HOME=config_home):
                viewer = self.start(env={"HOME": home, "XDG_CONFIG_HOME": config_home})
                self.assertEqual((viewer.width, viewer.height), (WIDTH * scale, HEIGHT * scale))
                self.assertEqual(viewer.caption(), PROMPT)
                self.quit(viewer)

    def test_a_bad_line_ends_the_viewer_with_status_2_and_one_line_before_sdl_starts(self):
        config = self.folder()
        path = os.path.join(config, "qavel", "viewer.conf")
        cases = [  # the file, the message after "qavel-viewer: PATH:"
            ("scale = 7\n", "1: --scale takes 1, 2, 3 or 4, not '7'"),
            ("# settings\n\nscale = 2\nbogus = 1\n", "4: unknown option 'bogus'"),
            ("sc = 2\n", "1: 'sc' is short for --scale: write the name in full"),
            ("scale\n", "1: --scale needs a number: 1, 2, 3 or 4"),
            ("snapshot-dir =\n", "1: --snapshot-dir needs a folder to keep the snapshots in"),
            ("port = nothing\n", "1: --port takes COMn (n from 1 to 255), a device path such "
                                 "as /dev/ttyUSB0 or usb:VID:PID[:SERIAL], not 'nothing'"),
            ("json\n", "1: --json belongs on the command line, not in a settings file"),
            ("help\n", "1: --help belongs on the command line, not in a settings file"),
            ("no-config\n", "1: --no-config belongs on the command line, not in a settings file"),
        ]
        # A '~' where HOME is set but names no folder: empty, or relative.
        for home in ("", "home/u"):
            cases.append(("scale = 2\r\nsnapshot-dir = ~/x\r\n", "2: '~/x': no home folder for "
                          "the '~' (HOME names no absolute folder)", home))
        for text, message, *home in cases:
            with self.subTest(text=text, HOME=home):
                self.settings(config, text)
                env = {"XDG_CONFIG_HOME": config}
                if home:
                    env["HOME"] = home[0]
                result = self.run_without_display([], env)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertEqual(result.stderr, "qavel-viewer: %s:%s\n" % (path, message))
        # A bad command line is still the command line's fault, with the usage.
        self.settings(config, "scale = 2\n")
        result = self.run_without_display(["--scale", "9"], {"XDG_CONFIG_HOME": config})
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.splitlines()[0], "qavel-viewer: --scale takes 1, 2, 3 or 4, "
                         "not '9'")
        self.assertTrue(result.stderr.splitlines()[1].startswith("Usage: qavel-viewer"))

    def test_a_bad_command_line_is_told_before_a_bad_settings_file(self):
        """What was typed is wrong first: a --no-config mistyped, or after a fault, is no way
        into the file's own fault."""
        config = self.folder()
        self.settings(config, "bogus\n")
        cases = [  # the command line, its fault
            (["--no-config=1"], "--no-config takes no value"),
            (["--bogus", "--no-config"], "unknown option '--bogus'"),
            (["--scale"], "--scale needs a number: 1, 2, 3 or 4"),
            (["--", "--no-config"], "unexpected argument '--no-config' (a port is given with "
                                    "--port)"),
        ]
        for args, fault in cases:
            with self.subTest(args=args):
                result = self.run_without_display(args, {"XDG_CONFIG_HOME": config})
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(lines[0], "qavel-viewer: " + fault)
                self.assertTrue(lines[1].startswith("Usage: qavel-viewer"), result.stderr)

    def test_help_version_and_no_config_need_no_readable_file(self):
        config = self.folder()
        self.settings(config, "bogus\n")
        for args, status in ((["--help"], 0), (["--version"], 0), (["--no-config", "--scale", "9"], 2)):
            with self.subTest(args=args):
                result = self.run_without_display(args, {"XDG_CONFIG_HOME": config})
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertNotIn("bogus", result.stderr)
        viewer = self.start(["--no-config"], env={"XDG_CONFIG_HOME": config})
        self.assertEqual(viewer.caption(), PROMPT)
        self.quit(viewer)

    def test_the_help_names_the_file_it_reads_for_this_user(self):
        home = self.home()
        cases = [  # the environment, the line of the help that names the file
            ({"XDG_CONFIG_HOME": "/etc/xdg-u", "HOME": home}, "/etc/xdg-u/qavel/viewer.conf"),
            ({"HOME": home}, home + "/.config/qavel/viewer.conf"),
        ]
        for env, line in cases:
            with self.subTest(env=env):
                result = self.run_without_display(["--help"], env)
                self.assertEqual(result.returncode, 0, result.stderr)
                files = result.stdout.split("\nFiles:\n")[1]
                self.assertIn("\n" + line + "\n", files)
        result = self.run_without_display(["--help"], {"HOME": ""})
        self.assertIn("No settings file ($XDG_CONFIG_HOME/qavel/viewer.conf, else "
                      "~/.config/qavel/viewer.conf) is\nread here", result.stdout)

    def test_a_file_that_cannot_be_read_ends_the_viewer_with_status_2(self):
        config = self.folder(0o755)
        path = self.settings(config, "scale = 2\n")
        os.chmod(os.path.dirname(path), 0o755)
        os.chmod(path, 0o600)  # root's alone
        result = self.run_without_display([], {"XDG_CONFIG_HOME": config}, prefix=AS_NOBODY)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, "qavel-viewer: cannot read the settings file %s: "
                         "Permission denied; mend it, or run with --no-config\n" % path)
        # As root it is read: the scale's window cannot open without a display.
        result = self.run_without_display([], {"XDG_CONFIG_HOME": config})
        self.assertEqual(result.returncode, 1, result.stderr)
        # A folder at its name.
        os.unlink(path)
        os.mkdir(path)
        result = self.run_without_display([], {"XDG_CONFIG_HOME": config})
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, "qavel-viewer: cannot read the settings file %s: it is a "
                         "folder; mend it, or run with --no-config\n" % path)


if __name__ == "__main__":
    unittest.main()
