"""The Windows installer under Wine, as a user meets it: a silent install into Program Files,
the files, the Start-menu entry (read back with Debian's lnkinfo) and its working folder, the
entry of Apps & Features, the viewer started from the menu entry saving into Pictures\\Qavel, and
a silent uninstall that leaves the pictures.

    /usr/bin/python3 tests/windows/test_installer_under_wine.py [-v] PATH/qavel-viewer-VERSION-setup.exe

Needs DISPLAY, the project's Wine prefix and a running wineserver (scripts/test-windows sets
them up), Debian's python3-xlib and liblnk-utils; the zip beside the installer names the files
it must install."""

import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "e2e"))
from viewer_harness import PROMPT, ViewerWindow, read_bmp, wait_for  # noqa: E402

WINE_RUN = os.path.join(HERE, "wine-run")
SETUP = None  # set from the command line
INSTALL_DIR = "C:\\Program Files\\Qavel Viewer"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QavelViewer"


def wine(*args, timeout=120):
    """Runs a Windows program under Wine: (status, output with Unix line ends)."""
    result = subprocess.run([WINE_RUN, *args], capture_output=True, timeout=timeout,
                            stdin=subprocess.DEVNULL,
                            env=dict(os.environ, QAVEL_WINE_TIMEOUT=str(timeout)))
    return result.returncode, result.stdout.decode(errors="replace").replace("\r\n", "\n")


def unix_path(windows_path):
    return wine("winepath", "-u", windows_path)[1].strip()


def registry_values(key):
    """The values of a registry key, {name: (type, data)}, or None when there is no such key."""
    status, out = wine("reg", "query", key)
    if status != 0:
        return None
    return {m.group(1): (m.group(2), m.group(3))
            for m in re.finditer(r"^    (\S+)    (REG_\w+)    (.*)$", out, re.M)}


def shortcut(path):
    """The fields lnkinfo reads from a .lnk file, {name: value}."""
    result = subprocess.run(["lnkinfo", path], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    return {m.group(1): m.group(2)
            for m in re.finditer(r"^\t(\w[\w ]*\w)\s*: (.*)$", result.stdout, re.M)}


class RunningProgram:
    """A Windows program that Wine runs for another (the shell, here), found by the path in its
    command line: what ViewerWindow asks of a process."""

    def __init__(self, path, timeout=30):
        self.path = path.encode()
        self.pid = wait_for(self._find, timeout, "%s to start" % path)

    def _find(self):
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if self.path in f.read():
                        return int(pid)
            except (OSError, ValueError):
                continue
        return None

    def poll(self):
        return None if os.path.exists("/proc/%d" % self.pid) else 0

    def kill(self):
        if self.poll() is None:
            os.kill(self.pid, signal.SIGKILL)


class InstallerUnderWineTest(unittest.TestCase):
    def setUp(self):
        self.profile = wine("cmd", "/c", "echo %USERPROFILE%")[1].strip()
        self.pictures = self.profile + "\\Pictures\\Qavel"
        self.menu_entry = (wine("cmd", "/c", "echo %APPDATA%")[1].strip() +
                           "\\Microsoft\\Windows\\Start Menu\\Programs\\Qavel Viewer.lnk")
        # What an earlier run that failed half way may have left.
        for path in (INSTALL_DIR, self.pictures, self.menu_entry):
            target = unix_path(path)
            if os.path.isdir(target):
                shutil.rmtree(target)
            elif os.path.lexists(target):
                os.remove(target)
        wine("reg", "delete", UNINSTALL_KEY, "/f")

    def test_silent_install_menu_entry_in_pictures_and_silent_uninstall_keeping_them(self):
        with zipfile.ZipFile(os.path.join(os.path.dirname(SETUP), "qavel-viewer-windows.zip")) as z:
            zipped = sorted(os.path.basename(n) for n in z.namelist() if not n.endswith("/"))
        version = re.search(r"qavel-viewer-(.+)-setup\.exe$", SETUP).group(1)

        status, out = wine(SETUP, "/S")
        self.assertEqual(status, 0, out)

        # The zip's files in Program Files, and the uninstaller.
        installed = unix_path(INSTALL_DIR)
        self.assertEqual(sorted(os.listdir(installed)), sorted(zipped + ["uninstall.exe"]))
        for name in zipped:
            with open(os.path.join(installed, name), "rb") as f, \
                    zipfile.ZipFile(os.path.join(os.path.dirname(SETUP),
                                                 "qavel-viewer-windows.zip")) as z:
                self.assertEqual(f.read(), z.read("qavel-viewer/" + name), name)

        # The Start-menu entry starts the viewer in the user's Pictures\Qavel, which is there.
        link = shortcut(unix_path(self.menu_entry))
        self.assertEqual(link["Local path"], INSTALL_DIR + "\\qavel-viewer.exe")
        self.assertEqual(link["Working directory"], self.pictures)
        self.assertEqual(link["Command line arguments"], "")
        pictures = unix_path(self.pictures)
        self.assertTrue(os.path.isdir(pictures), pictures)

        # Apps & Features: the name, the version, and how to uninstall, with and without asking.
        values = registry_values(UNINSTALL_KEY)
        self.assertIsNotNone(values, "no uninstall entry")
        uninstaller = '"%s\\uninstall.exe"' % INSTALL_DIR
        wanted = {"DisplayName": "Qavel Viewer", "DisplayVersion": version,
                  "InstallLocation": INSTALL_DIR, "UninstallString": uninstaller,
                  "QuietUninstallString": uninstaller + " /S",
                  "DisplayIcon": INSTALL_DIR + "\\qavel-viewer.exe,0"}
        self.assertEqual({k: values.get(k, (None, None))[1] for k in wanted}, wanted)
        self.assertEqual(values["NoModify"], ("REG_DWORD", "0x1"))

        # Started from the menu entry, the installed viewer saves Space's snapshot there. start
        # hands the entry to the shell and returns: the viewer is found by its command line.
        # (Its output goes nowhere: the viewer, which inherits it, outlives start.)
        started = subprocess.run([WINE_RUN, "start", self.menu_entry], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(started.returncode, 0)
        viewer = RunningProgram(INSTALL_DIR + "\\qavel-viewer.exe")
        self.addCleanup(viewer.kill)
        window = ViewerWindow(viewer)
        window.patience = 15.0
        self.assertEqual(window.caption(), PROMPT)
        window.key("space")
        snapshot = os.path.join(pictures, "qavel_screen.bmp")
        wait_for(lambda: os.path.exists(snapshot) and os.path.getsize(snapshot) > 54,
                 what="the snapshot in Pictures\\Qavel")
        window.key("Escape")
        wait_for(lambda: viewer.poll() is not None, timeout=30, what="the viewer to end")
        window.close_window_connection()
        width, height, _ = read_bmp(snapshot)
        self.assertEqual((width, height), (320, 240))
        self.assertEqual(sorted(os.listdir(installed)), sorted(zipped + ["uninstall.exe"]),
                         "nothing written beside the program")

        # The silent uninstall, as Apps & Features runs it: the uninstaller hands over to a copy
        # of itself and returns, so its work is waited for.
        command = [w.strip('"') for w in re.findall(r'"[^"]*"|\S+', values["QuietUninstallString"][1])]
        status, out = wine(*command)
        self.assertEqual(status, 0, out)
        wait_for(lambda: not os.path.exists(installed), timeout=60,
                 what="the installed folder to go")
        self.assertFalse(os.path.lexists(unix_path(self.menu_entry)), "the menu entry goes")
        self.assertIsNone(registry_values(UNINSTALL_KEY), "the uninstall entry goes")
        self.assertEqual(os.listdir(pictures), ["qavel_screen.bmp"], "the pictures stay")


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.endswith(".exe")]
    programs = [a for a in sys.argv[1:] if a.endswith(".exe")]
    if len(programs) != 1 or "DISPLAY" not in os.environ:
        sys.exit("usage: test_installer_under_wine.py [-v] PATH/qavel-viewer-VERSION-setup.exe, "
                 "with DISPLAY set and the Wine prefix ready (scripts/test-windows does that)")
    SETUP = os.path.abspath(programs[0])
    unittest.main(argv=[sys.argv[0]] + args)
