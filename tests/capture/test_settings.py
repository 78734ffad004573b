"""qavel-capture's settings file through the real program against a device on a pseudo-terminal:
its lines take effect (the port, the output, the count, --quiet), the command line wins (PORT
over "port = ..."), --no-config ignores it, XDG_CONFIG_HOME is looked in before HOME; a bad line or
a file that cannot be read ends the run with status 2 and one line, before the port is opened.

    QAVEL_CAPTURE=build/qavel-capture /usr/bin/python3 tests/capture/test_settings.py -v
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from capture_harness import (CAPTURE, Capture, Device, OpenWatch, frame,  # noqa: E402
                             leftovers, read_png, stream, wait_open)

NOBODY_UID, NOBODY_GID = 65534, 65534


def settings_env(**values):
    """The environment's settings variables as a test gives them: None for unset."""
    env = {"XDG_CONFIG_HOME": None, "HOME": None}
    env.update(values)
    return env


def environment(env):
    """os.environ with env over it, None for a variable to unset."""
    child = {k: v for k, v in os.environ.items() if k not in env and k != "DISPLAY"}
    child.update({k: v for k, v in env.items() if v is not None})
    return child


class CaptureSettingsTest(unittest.TestCase):
    def folder(self, mode=None):
        folder = tempfile.mkdtemp(prefix="qavel-capture-settings-")
        self.addCleanup(shutil.rmtree, folder, True)
        if mode is not None:
            os.chmod(folder, mode)
        return folder

    def settings(self, config_home, text):
        path = os.path.join(config_home, "qavel", "capture.conf")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def device(self):
        device = Device()
        self.addCleanup(device.close)
        return device

    def run_frames(self, args, home, device, frames, cwd=None):
        """A run with HOME's settings (XDG_CONFIG_HOME empty, which counts as unset) that takes
        frames from device: (status, its standard error)."""
        capture = Capture(args, cwd=cwd or self.folder(), env={"XDG_CONFIG_HOME": "", "HOME": home})
        self.addCleanup(capture.close)
        wait_open(capture, device)
        for f in frames:
            device.send(stream([f]))
        return capture.wait(), capture.stderr()

    def run_capture(self, args, env, cwd=None, **kwargs):
        """A run that opens no port: (status, standard output, standard error)."""
        result = subprocess.run([os.path.abspath(CAPTURE), *args], env=environment(env),
                                cwd=cwd or self.folder(0o777), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=30, **kwargs)
        return result.returncode, result.stdout, result.stderr.decode(errors="replace")

    def test_the_files_lines_take_effect_and_the_command_line_wins(self):
        home = self.folder()
        device, other = self.device(), self.device()
        shots = os.path.join(home, "shots")
        os.mkdir(shots)
        self.settings(os.path.join(home, ".config"),
                      "# the bench's device\n"
                      "port = %s\n"
                      "output = ~/shots/shot-%%02d.png\n"
                      "count = 2\n"
                      "quiet\n" % device.path)
        frames = [frame(16, 8, 1), frame(9, 5, 2)]
        # The file alone: ~/.config/qavel/capture.conf.
        status, err = self.run_frames([], home, device, frames)
        self.assertEqual((status, err), (0, ""), "quiet: nothing on standard error")
        self.assertEqual(sorted(os.listdir(shots)), ["shot-01.png", "shot-02.png"])
        for name, sent in zip(("shot-01.png", "shot-02.png"), frames):
            self.assertEqual(read_png(os.path.join(shots, name)), sent, name)

        # The command line's PORT, output and count replace the file's; --quiet stays.
        cwd = self.folder()
        status, err = self.run_frames(["-n", "1", "-o", "one.png", other.path], home, other,
                                      frames[:1], cwd=cwd)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(read_png(os.path.join(cwd, "one.png")), frames[0])
        self.assertEqual(leftovers(cwd), ["one.png"])
        self.assertEqual(len(os.listdir(shots)), 2, "the file's output not written")
        # --port on the command line replaces the file's too.
        cwd = self.folder()
        status, err = self.run_frames(["--port", other.path, "-n", "1"], home, other, frames[1:],
                                      cwd=cwd)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(read_png(os.path.join(shots, "shot-01.png")), frames[1],
                         "the file's output, from the command line's port")

        # --no-config: no port then, as with no settings file at all.
        watch = OpenWatch(device.path)
        self.addCleanup(watch.close)
        status, out, err = self.run_capture(["--no-config"], settings_env(HOME=home))
        self.assertEqual(status, 2, err)
        self.assertTrue(err.startswith("qavel-capture: which port?"), err)
        self.assertEqual(watch.opens(), 0)

    def test_an_ordinary_users_own_file_in_their_own_home_is_read(self):
        """As the user "nobody" (the tests run as root, who may read anything): a home folder
        and a settings file of the user's own, the device open to all as a dialout member's."""
        if os.geteuid() != 0:
            self.skipTest("needs root to run as another user")
        home = self.folder()
        device = self.device()
        os.chmod(device.path, 0o666)
        config = self.settings(os.path.join(home, ".config"),
                               "port = %s\noutput = ~/frame.png\ncount = 1\nquiet\n"
                               % device.path)
        for path in (home, os.path.join(home, ".config"), os.path.dirname(config), config):
            os.chown(path, NOBODY_UID, NOBODY_GID)
        os.chmod(config, 0o600)  # the user's alone
        capture = Capture([], cwd=self.folder(0o777), env={"XDG_CONFIG_HOME": "", "HOME": home},
                          user="nobody")
        self.addCleanup(capture.close)
        wait_open(capture, device)
        sent = frame(7, 3, 4)
        device.send(stream([sent]))
        self.assertEqual((capture.wait(), capture.stderr()), (0, ""))
        self.assertEqual(read_png(os.path.join(home, "frame.png")), sent)
        self.assertEqual(os.stat(os.path.join(home, "frame.png")).st_uid, NOBODY_UID)

    def test_xdg_config_home_is_looked_in_before_home(self):
        home, config = self.folder(), self.folder()
        self.settings(os.path.join(home, ".config"), "count = home\n")
        self.settings(config, "count = xdg\n")
        cases = [  # XDG_CONFIG_HOME, whose file is read
            (config, config + "/qavel/capture.conf:1: --count takes a number of frames, 0 for no "
                              "limit, not 'xdg'"),
            (None, home + "/.config/qavel/capture.conf:1: --count takes a number of frames, 0 "
                          "for no limit, not 'home'"),
            ("", home + "/.config/qavel/capture.conf:1"),
            ("relative/config", home + "/.config/qavel/capture.conf:1"),
        ]
        for config_home, message in cases:
            with self.subTest(XDG_CONFIG_HOME=config_home):
                status, _, err = self.run_capture(["COM1"], settings_env(XDG_CONFIG_HOME=config_home,
                                                                 HOME=home))
                self.assertEqual(status, 2, err)
                self.assertTrue(err.startswith("qavel-capture: " + message), err)

    def test_a_bad_line_ends_the_run_with_status_2_and_one_line_before_the_port_opens(self):
        config = self.folder()
        device = self.device()
        path = os.path.join(config, "qavel", "capture.conf")
        cases = [  # the file, the message after "qavel-capture: PATH:"
            ("count = many\n", "1: --count takes a number of frames, 0 for no limit, not 'many'"),
            ("quiet\n\nwindow = yes\n", "3: --window takes no value: write 'window' alone"),
            ("out = x.png\n", "1: 'out' is short for --output: write the name in full"),
            ("o = x.png\n", "1: 'o' is short for --output: write the name in full"),
            ("output = shot.jpg\n", "1: --output takes NAME.png, NAME.bmp, NAME.gif"),
            ("list\n", "1: --list belongs on the command line, not in a settings file"),
            ("json\n", "1: --json belongs on the command line, not in a settings file"),
            ("port = nothing\nquiet\n", "1: the port is COMn (n from 1 to 255), a device path "
                                        "such as /dev/ttyUSB0 or usb:VID:PID[:SERIAL], not "
                                        "'nothing'"),
            # A bad line is one even where the command line names the port itself.
            ("quiet\nport = COM0\n", "2: the port is COMn (n from 1 to 255), a device path "
                                     "such as /dev/ttyUSB0 or usb:VID:PID[:SERIAL], not 'COM0'"),
            ("port = COM0\nbogus\n", "1: the port is COMn"),
        ]
        watch = OpenWatch(device.path)
        self.addCleanup(watch.close)
        for text, message in cases:
            with self.subTest(text=text):
                self.settings(config, text)
                cwd = self.folder()
                status, out, err = self.run_capture(["--port", device.path] if "nothing" not in text else [],
                                            settings_env(XDG_CONFIG_HOME=config), cwd=cwd)
                self.assertEqual((status, out), (2, b""), err)
                self.assertTrue(err.startswith("qavel-capture: %s:%s" % (path, message)), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertEqual(leftovers(cwd), [])
        self.assertEqual(watch.opens(), 0, "no run opened the port")
        # --help, --version and --list read no settings file.
        for args in (["--help"], ["--version"], ["--list"]):
            with self.subTest(args=args):
                status, out, err = self.run_capture(args, settings_env(XDG_CONFIG_HOME=config))
                self.assertEqual((status, err), (0, ""))
                self.assertNotEqual(out, b"")

    def test_a_bad_command_line_is_told_before_a_bad_settings_file(self):
        """What was typed is wrong first: a --no-config mistyped, or after a fault, is no way
        into the file's own fault."""
        config = self.folder()
        self.settings(config, "bogus\n")
        cases = [  # the command line, its fault
            (["--no-config=1", "COM1"], "--no-config takes no value"),
            (["-x", "--no-config", "COM1"], "unknown option '-x'"),
            (["COM1", "--count"], "--count needs a value"),
        ]
        for args, fault in cases:
            with self.subTest(args=args):
                status, _, err = self.run_capture(args, settings_env(XDG_CONFIG_HOME=config))
                self.assertEqual(status, 2, err)
                lines = err.splitlines()
                self.assertEqual(lines[0], "qavel-capture: " + fault)
                self.assertEqual(lines[1], "Usage: qavel-capture [OPTIONS] PORT")

    def test_a_file_that_cannot_be_read_ends_the_run_with_status_2(self):
        config = self.folder(0o755)
        path = self.settings(config, "quiet\n")
        os.chmod(os.path.dirname(path), 0o755)
        os.chmod(path, 0o600)  # root's alone
        cwd = self.folder(0o777)
        status, _, err = self.run_capture(["COM1"], settings_env(XDG_CONFIG_HOME=config), cwd=cwd,
                                  user="nobody", group="nogroup", extra_groups=[])
        self.assertEqual(status, 2, err)
        self.assertEqual(err, "qavel-capture: cannot read the settings file %s: Permission "
                         "denied; mend it, or run with --no-config\n" % path)
        os.unlink(path)
        os.mkdir(path)
        status, _, err = self.run_capture(["COM1"], settings_env(XDG_CONFIG_HOME=config), cwd=cwd)
        self.assertEqual(status, 2, err)
        self.assertEqual(err, "qavel-capture: cannot read the settings file %s: it is a folder; "
                         "mend it, or run with --no-config\n" % path)


if __name__ == "__main__":
    unittest.main()
