"""The first run: scripts/install-deps with stand-ins for dpkg-query, apt-get and sudo (which
packages it asks for, and the line it prints for an ordinary user), the package lists against
Debian's archive, and scripts/demo itself under Xvfb: it builds the two programs and shows the
simulated device's picture.

    /usr/bin/python3 tests/scripts/test_demo.py -v"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "e2e"))
from viewer_harness import (PALETTE, PROMPT, PrivateXServer, ViewerWindow,  # noqa: E402
                            port_caption, wait_for)

SCRIPTS = os.path.join(SOURCE_ROOT, "scripts")
INSTALL_DEPS = os.path.join(SCRIPTS, "install-deps")
DEMO_LIST = os.path.join(SCRIPTS, "debian-packages-demo")
LISTS = [os.path.join(SCRIPTS, name) for name in
         ("debian-packages-demo", "debian-packages", "debian-packages-windows")]


def packages(path):
    with open(path) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def write_script(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)


def running_programs():
    found = set()
    for pid in os.listdir("/proc"):
        try:
            found.add(os.readlink("/proc/%s/exe" % pid))
        except OSError:
            continue
    return found


class StandIns:
    """A folder of stand-ins put first on PATH: dpkg-query knows no package, apt-get writes its
    arguments into a log, and sudo, when there is one, answers -n -v as told."""

    def __init__(self, sudo_answer=None):
        self.folder = tempfile.mkdtemp(prefix="qavel-stand-ins-")
        os.chmod(self.folder, 0o755)
        self.log = os.path.join(self.folder, "apt-get.log")
        write_script(self.folder, "dpkg-query", "exit 1\n")
        write_script(self.folder, "apt-get", 'echo "$*" >>%s\n' % self.log)
        if sudo_answer is not None:
            status, text = sudo_answer
            write_script(self.folder, "sudo", "echo '%s' >&2\nexit %d\n" % (text, status))

    def env(self):
        return dict(os.environ, PATH=self.folder + ":/usr/sbin:/usr/bin:/sbin:/bin")

    def apt_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def close(self):
        shutil.rmtree(self.folder, True)


class InstallDepsTest(unittest.TestCase):
    def stand_ins(self, **kwargs):
        stand_ins = StandIns(**kwargs)
        self.addCleanup(stand_ins.close)
        return stand_ins

    @unittest.skipUnless(os.geteuid() == 0, "installs as root only")
    def test_as_root_the_demo_installs_its_own_list_alone(self):
        stand_ins = self.stand_ins()
        result = subprocess.run([INSTALL_DEPS, "--only", DEMO_LIST], env=stand_ins.env(),
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        calls = stand_ins.apt_calls()
        self.assertEqual(calls[0], "update -qq")
        install = calls[1].split()
        self.assertEqual(install[:4], ["install", "-y", "-qq", "--no-install-recommends"])
        self.assertEqual(install[4:], packages(DEMO_LIST))
        # The test toolchain stays out of the demo's list.
        for tool in ("libgtest-dev", "libbenchmark-dev", "lintian", "help2man", "clang", "xvfb"):
            self.assertNotIn(tool, install)

        # Without --only, scripts/test's lists come along.
        stand_ins = self.stand_ins()
        subprocess.run([INSTALL_DEPS], env=stand_ins.env(), capture_output=True, timeout=60)
        self.assertEqual(stand_ins.apt_calls()[1].split()[4:],
                         packages(LISTS[0]) + packages(LISTS[1]))

    def test_an_ordinary_user_is_given_a_line_that_works_here(self):
        apt = "apt-get install -y --no-install-recommends " + " ".join(packages(DEMO_LIST))
        cases = [  # what sudo -n -v answers (None: no sudo), the line printed
            (None, "su -c '%s'" % apt),
            ((1, "sudo: a password is required"), "sudo " + apt),
            ((0, ""), "sudo " + apt),
            ((1, "Sorry, user nobody may not run sudo on this host."), "su -c '%s'" % apt),
        ]
        user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
        for sudo_answer, line in cases:
            with self.subTest(sudo=sudo_answer):
                stand_ins = self.stand_ins(sudo_answer=sudo_answer)
                result = subprocess.run(user + [INSTALL_DEPS, "--only", DEMO_LIST],
                                        env=stand_ins.env(), capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.splitlines(),
                                 ["Missing Debian packages. Install them with:", "  " + line])
                self.assertEqual(stand_ins.apt_calls(), [], "nothing is run for the user")


@unittest.skipUnless(shutil.which("apt-cache"), "needs apt-cache")
class PackageListsTest(unittest.TestCase):
    def test_every_name_is_in_debians_archive_and_none_is_a_versioned_one(self):
        names = {path: packages(path) for path in LISTS}
        # libfoo-14-dev where libfoo-dev exists: the next release drops the first.
        plain = {name: [name[:m.start()] + name[m.end():]
                        for m in re.finditer(r"-\d+(\.\d+)*(?=-)", name)]
                 for listed in names.values() for name in listed}
        asked = sorted({"dpkg"} | set(plain) | {p for ps in plain.values() for p in ps})
        result = subprocess.run(["apt-cache", "policy", *asked], capture_output=True, text=True,
                                timeout=120)
        # One block a package, "NAME:" then its candidate; apt-cache also takes a name with "."
        # or "+" as a pattern, so blocks of other packages may come too.
        candidates = dict(re.findall(r"^(\S+):\n(?:  .*\n)*?  Candidate: (.*)$", result.stdout,
                                     re.M))

        def known(name):
            return candidates.get(name, "(none)") != "(none)"

        if not known("dpkg"):
            self.skipTest("apt's package lists are not there (apt-get update)")
        for path, listed in names.items():
            for name in listed:
                with self.subTest(list=os.path.basename(path), name=name):
                    self.assertTrue(known(name), "%s: no such Debian package" % name)
                    for unversioned in plain[name]:
                        self.assertFalse(known(unversioned), "%s has the unversioned name %s"
                                         % (name, unversioned))


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class DemoTest(unittest.TestCase):
    def test_the_demo_builds_the_two_programs_and_shows_the_simulated_device(self):
        # An X server of its own: the window to find is the demo's, whatever else runs.
        xserver = PrivateXServer()
        self.addCleanup(xserver.close)
        build = tempfile.mkdtemp(prefix="qavel-demo-")
        self.addCleanup(shutil.rmtree, build, True)
        cwd = tempfile.mkdtemp(prefix="qavel-demo-cwd-")
        self.addCleanup(shutil.rmtree, cwd, True)
        log = open(os.path.join(build, "demo.log"), "w+")
        self.addCleanup(log.close)
        env = dict(os.environ, QAVEL_DEMO_BUILD_DIR=build, CMAKE_BUILD_PARALLEL_LEVEL="4",
                   DISPLAY=xserver.display)
        demo = subprocess.Popen([os.path.join(SCRIPTS, "demo"), "--fast"], env=env, cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        self.addCleanup(lambda: demo.poll() is not None or os.killpg(demo.pid, 9))

        class Window(ViewerWindow):
            patience = 240.0  # the build comes first

            def describe(self):
                log.seek(0)
                return log.read()[-3000:]
        window = Window(demo, display_name=xserver.display)
        window.patience = 10.0
        self.assertEqual(window.caption(), PROMPT)
        window.key("1")
        window.wait_caption(port_caption(1))
        window.wait_pixels(lambda p: len(set(p)) > 100, "the simulated device's picture")
        window.key("Escape")
        self.assertEqual(demo.wait(30), 0, window.describe())
        window.close_window_connection()
        sim = os.path.join(build, "qavel-sim")
        wait_for(lambda: sim not in running_programs(), what="the simulated device to end")

        # Only the two programs were built, and the configuration asked for none of the tools
        # of the tests, the benchmarks or the packaging.
        programs = sorted(f for f in os.listdir(build) if f.startswith("qavel")
                          and os.access(os.path.join(build, f), os.X_OK))
        self.assertEqual(programs, ["qavel-sim", "qavel-viewer"])
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            cache = f.read()
        for tool in ("GTest_DIR", "benchmark_DIR", "HELP2MAN"):
            self.assertNotIn(tool + ":", cache)
        log.seek(0)
        self.assertRegex(log.read(), r"\[\d+/\d+\] Linking CXX executable qavel-viewer",
                         "the build's progress is shown")

        # The arguments are the simulator's: --help shows its options and starts no viewer ...
        result = subprocess.run([os.path.join(SCRIPTS, "demo"), "--help"], env=env, cwd=cwd,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Usage: qavel-sim", result.stdout)
        self.assertNotIn("mapped to COM1", result.stdout)

        # ... and a picture named relative to the folder the demo was started in is found
        # there, as the snapshot that Space saves lands there.
        colour = PALETTE[37]
        picture = Image.new("RGB", (320, 240), tuple(colour.to_bytes(3, "big")))
        picture.save(os.path.join(cwd, "one.png"))
        log.seek(0)
        log.truncate()
        demo = subprocess.Popen([os.path.join(SCRIPTS, "demo"), "--fast", "one.png"], env=env,
                                cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        window = Window(demo, display_name=xserver.display)
        window.patience = 10.0
        window.key("1")
        window.wait_pixels(lambda p: p.count(colour) == len(p), "the picture named")
        window.key("space")
        snapshot = os.path.join(cwd, "qavel_screen.bmp")
        wait_for(lambda: os.path.exists(snapshot), what="the snapshot in the demo's folder")
        window.key("Escape")
        self.assertEqual(demo.wait(30), 0, window.describe())
        window.close_window_connection()


if __name__ == "__main__":
    unittest.main()
