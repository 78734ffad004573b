"""qavel-capture built for Windows, run under Wine with a pty behind the COM port: a PNG and a GIF
read back pixel exact, a GIF closed with its frames when the line ends, a port that is not there,
and the help, all as a console program with no window.

    /usr/bin/python3 tests/windows/test_capture_under_wine.py [-v] PATH/qavel-capture.exe

Needs WINEPREFIX with COMn mapped to $QAVEL_PORTS/comn and a running wineserver (scripts/test-windows
sets them up), and Debian's python3-pil. Under Wine every received byte costs about half a
millisecond, so the frames are small."""

import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "capture"))
from capture_harness import (HEIGHT, WIDTH, Device, frame, gif_blocks,  # noqa: E402
                             read_gif_frames, read_png, rgb, stream, wait_for, window_after)

WINE_RUN = os.path.join(HERE, "wine-run")
PORTS = os.environ.get("QAVEL_PORTS", "")
RUN_LIMIT = 60  # seconds for one run under Wine
CAPTURE = None  # set from the command line


def held_by_anyone(path):
    """Whether any process has path open: the Wine process that runs the program opens the pty."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                try:
                    if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path:
                        return True
                except OSError:
                    continue
        except OSError:
            continue
    return False


def unread(pipe):
    """The bytes waiting in a pipe."""
    return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4))[0]


class Run:
    """One run of qavel-capture.exe under Wine, in a folder of its own."""

    def __init__(self, args, names=(), stdout=subprocess.PIPE):
        """names: folders made in the run's folder before it starts."""
        self.folder = tempfile.mkdtemp(prefix="qavel-wine-capture-")
        shutil.copy(CAPTURE, self.folder)
        for name in names:
            os.mkdir(os.path.join(self.folder, name))
        env = dict(os.environ, QAVEL_WINE_TIMEOUT=str(RUN_LIMIT))
        self.log_path = os.path.join(self.folder, "stderr.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [WINE_RUN, os.path.join(self.folder, "qavel-capture.exe"), *args], cwd=self.folder,
            env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=self._log)

    def wait(self, timeout=RUN_LIMIT + 15):
        try:
            out, _ = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("qavel-capture.exe did not end (hang): " + self.stderr())
        self.raw = out or b""  # None when standard output went elsewhere
        self.stdout = self.raw.decode(errors="replace").replace("\r\n", "\n")
        if self.process.returncode == 124:
            raise AssertionError("qavel-capture.exe overstayed its %d s under Wine" % RUN_LIMIT)
        return self.process.returncode

    def interrupt(self):
        """Ctrl+C: Wine makes a SIGINT to the program's process a CTRL_C_EVENT (wine-run's
        timeout would pass a SIGTERM on instead)."""
        with open("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)) as f:
            for pid in f.read().split():
                os.kill(int(pid), signal.SIGINT)

    def stderr(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace").replace("\r\n", "\n")

    def files(self):
        return sorted(n for n in os.listdir(self.folder)
                      if n not in ("qavel-capture.exe", "stderr.log"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class CaptureUnderWineTest(unittest.TestCase):
    def run_capture(self, args, names=(), stdout=subprocess.PIPE):
        run = Run(args, names, stdout)
        self.addCleanup(run.close)
        return run

    def device(self, port):
        device = Device(link=os.path.join(PORTS, "com%d" % port))
        self.addCleanup(device.close)
        return device

    def opened(self, run, device):
        wait_for(lambda: run.process.poll() is not None or held_by_anyone(device.path), 30,
                 "qavel-capture.exe to open the port")
        self.assertIsNone(run.process.poll(), run.stderr())
        time.sleep(0.2)  # the line set up

    def test_a_png_of_the_frame_as_sent(self):
        device = self.device(3)
        run = self.run_capture(["COM3", "-o", "shot.png"])
        self.opened(run, device)
        sent = frame(40, 30, 4)
        device.send(stream([sent]))
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assertEqual(run.files(), ["shot.png"])
        self.assertEqual(read_png(run.path("shot.png")), sent)

    def test_a_gif_of_the_window_and_one_closed_when_the_line_ends(self):
        frames = [frame(30, 20, 1), frame(12, 40, 2), frame(25, 5, 3)]
        for count, status in ((3, 0), (5, 4)):
            with self.subTest(count=count):
                device = self.device(4)
                run = self.run_capture(["COM4", "-n", str(count), "-o", "clip.gif"])
                self.opened(run, device)
                device.send(stream(frames))
                if status == 4:
                    wait_for(lambda: run.stderr().count("written to") == 3, 30, "three frames")
                    device.unplug()
                self.assertEqual(run.wait(), status, run.stderr())
                self.assertEqual(run.files(), ["clip.gif"], "no temporary left behind")
                screen, loops, images = gif_blocks(run.path("clip.gif"))
                self.assertEqual((screen, loops), ((WIDTH, HEIGHT), True))
                self.assertEqual([i[2:5] for i in images],
                                 [(320, 240, 1), (12, 40, 1), (25, 5, 1)])
                shown = read_gif_frames(run.path("clip.gif"))
                for n in range(3):
                    self.assertTrue(shown[n] == rgb(window_after(frames[:n + 1])),
                                    "frame %d" % (n + 1))
                device.close()

    def test_raw_video_on_standard_output_is_exact(self):
        frames = [frame(30, 20, 1), frame(10, 10, 2)]
        device = self.device(5)
        run = self.run_capture(["COM5", "-n", "2", "-o", "-"])
        self.opened(run, device)
        device.send(stream(frames))
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assertEqual(len(run.raw), 2 * WIDTH * HEIGHT * 3)
        for n in range(2):
            image = run.raw[n * WIDTH * HEIGHT * 3:(n + 1) * WIDTH * HEIGHT * 3]
            pixels = [(image[3 * i] << 16) | (image[3 * i + 1] << 8) | image[3 * i + 2]
                      for i in range(WIDTH * HEIGHT)]
            self.assertTrue(pixels == rgb(window_after(frames[:n + 1])), "frame %d" % (n + 1))

    def test_a_folder_at_the_outputs_name_fails_before_the_port_opens(self):
        for output in ("clip.gif", "shot.png"):
            with self.subTest(output=output):
                run = self.run_capture(["COM7", "-o", output], names=[output])
                self.assertEqual(run.wait(), 5, run.stderr())
                self.assertIn("qavel-capture: cannot write %s: Access" % output, run.stderr())
                self.assertEqual(run.files(), [output])

    def test_ctrl_c_closes_a_gif_and_ends_a_run_whose_reader_stopped_reading(self):
        frames = [frame(30, 20, 1), frame(12, 8, 2)]
        device = self.device(6)
        run = self.run_capture(["COM6", "-n", "0", "-o", "clip.gif"])
        self.opened(run, device)
        device.send(stream(frames))
        wait_for(lambda: run.stderr().count("written to") == 2, 30, "two frames")
        run.interrupt()
        self.assertEqual(run.wait(), 130, run.stderr())
        self.assertIn("interrupted after 2 frames", run.stderr())
        self.assertEqual(run.files(), ["clip.gif"], "no temporary left behind")
        shown = read_gif_frames(run.path("clip.gif"))
        self.assertEqual(len(shown), 2)
        self.assertTrue(shown[1] == rgb(window_after(frames)), "the last frame")
        device.close()
        # Raw video into a pipe nobody reads: the frame's 230400 bytes never fit.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        device = self.device(6)
        run = self.run_capture(["COM6", "-n", "0", "-o", "-"], stdout=write_end)
        os.close(write_end)
        self.opened(run, device)
        device.send(stream(frames[1:]))
        wait_for(lambda: unread(read_end) >= 65536, 30, "the pipe to fill")
        run.interrupt()
        self.assertEqual(run.wait(), 130, run.stderr())
        self.assertIn("interrupted after 0 frames", run.stderr())

    def test_a_port_that_is_not_there_ends_with_status_1_and_says_so(self):
        link = os.path.join(PORTS, "com7")
        if os.path.lexists(link):
            os.unlink(link)
        run = self.run_capture(["COM7", "-o", "x.png"])
        self.assertEqual(run.wait(), 1, run.stderr())
        self.assertIn("qavel-capture: cannot open COM7", run.stderr())
        self.assertEqual(run.files(), [])

    def test_list_names_the_systems_ports_and_opens_none(self):
        # From the registry's SERIALCOMM map: a port in use by another program keeps the bytes it
        # has not read yet (an open would empty the buffers, and raise DTR on a real port).
        device = self.device(2)
        reader = os.open(device.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        queued = lambda: struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"\0" * 4))[0]
        device.send(bytes(range(38)))
        wait_for(lambda: queued() == 38, 10, "the bytes to reach the port's end")
        run = self.run_capture(["--list"])
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assertEqual(run.stderr(), "")
        lines = {line.split()[0]: line for line in run.stdout.splitlines()}
        # Every COM port the SERIALCOMM map has, as Wine made it, and no other.
        query = subprocess.run([WINE_RUN, "reg", "query", r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"],
                               capture_output=True, timeout=RUN_LIMIT)
        present = re.findall(r"REG_SZ\s+(COM\d+)", query.stdout.decode(errors="replace"))
        self.assertIn("COM2", present, query.stdout)
        self.assertEqual(sorted(lines), sorted(present), run.stdout)
        self.assertRegex(lines["COM2"], r"^COM2  \\Device\\\S+ +present \(not opened to "
                                        r"check whether it is free\)$")
        self.assertEqual(queued(), 38, "the port was opened")

    def test_help_and_version_on_the_console(self):
        run = self.run_capture(["--help"])
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assertTrue(run.stdout.startswith("Usage: qavel-capture [OPTIONS] PORT\n"), run.stdout)
        self.assertIn("-o, --output FILE", run.stdout)
        run = self.run_capture(["--version"])
        self.assertEqual(run.wait(), 0)
        self.assertTrue(run.stdout.startswith("qavel-capture "), run.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not sys.argv[-1].endswith(".exe"):
        sys.exit(__doc__)
    CAPTURE = os.path.abspath(sys.argv.pop())
    unittest.main()
