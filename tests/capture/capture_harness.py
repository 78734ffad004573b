"""Runs the real qavel-capture against a device on a pseudo-terminal (a test's own frames, or the
real qavel-sim) and reads what it wrote back with readers of its own: Pillow for PNG, BMP and
GIF, plain bytes for raw video, and a walk over the GIF's blocks for what Pillow does not tell;
pngcheck and gifsicle check the bytes of each PNG and GIF on their own. The native tests and the Windows build's tests under Wine share it. Run with /usr/bin/python3
(Debian's python3-pil)."""

import ctypes
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from PIL import Image, ImageSequence

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "e2e"))
from viewer_harness import PALETTE, Device, frame_bytes, pattern, wait_for  # noqa: E402,F401

WIDTH, HEIGHT = 320, 240
CAPTURE = os.environ.get("QAVEL_CAPTURE", os.path.join(SOURCE_ROOT, "build", "qavel-capture"))
SIM = os.environ.get("QAVEL_SIM", os.path.join(SOURCE_ROOT, "build", "qavel-sim"))


def frame(width, height, seed):
    """(width, height, indices) of an asymmetric picture, never 0xFF."""
    return (width, height, pattern(width, height, seed))


def stream(frames):
    return b"".join(frame_bytes(w, h, i) for w, h, i in frames)


def parse_stream(data):
    """The frames [(width, height, indices)] of a byte stream in the device's protocol, as the
    viewer's decoder takes them (sides limited to 320 x 240, surplus bytes dropped)."""
    frames, at = [], 0
    while at + 4 <= len(data):
        width, height = struct.unpack_from(">HH", data, at)
        end = data.index(b"\xff", at + 4)
        cells = data[at + 4:end]
        width, height = min(width, WIDTH), min(height, HEIGHT)
        frames.append((width, height, list(cells[:width * height])))
        at = end + 1
    return frames


def window_after(frames, start=None):
    """The window's indices (320 x 240, black at start) after drawing frames over start."""
    window = list(start) if start is not None else [0] * (WIDTH * HEIGHT)
    for width, height, indices in frames:
        for y in range(height):
            window[y * WIDTH:y * WIDTH + width] = indices[y * width:(y + 1) * width]
    return window


def rgb(indices):
    return [PALETTE[i] for i in indices]


def rgb_of(image):
    """0xRRGGBB of each pixel of a Pillow image, row by row."""
    return [(r << 16) | (g << 8) | b for r, g, b in image.convert("RGB").getdata()]


def check_bytes(path):
    """A second, independent reader of the file's structure: pngcheck (every chunk, its CRC and
    the zlib stream) for a PNG, gifsicle (every block, down to the trailer) for a GIF."""
    tool = ["pngcheck", "-q"] if path.lower().endswith(".png") else ["gifsicle", "--info"]
    result = subprocess.run(tool + [path], capture_output=True, text=True)
    assert result.returncode == 0 and not result.stderr, (
        "%s rejects %s: %s%s" % (tool[0], path, result.stdout, result.stderr))


def read_png(path):
    """(width, height, indices) of a palette PNG, after checking its palette is the device's."""
    check_bytes(path)
    with Image.open(path) as image:
        assert image.format == "PNG" and image.mode == "P", (image.format, image.mode)
        palette = image.getpalette()
        colours = [(palette[3 * i] << 16) | (palette[3 * i + 1] << 8) | palette[3 * i + 2]
                   for i in range(len(palette) // 3)]
        assert colours[:256] == PALETTE, "the PLTE chunk is the device's palette"
        return image.width, image.height, list(image.getdata())


def read_picture_rgb(path):
    """(width, height, 0xRRGGBB pixels) of any picture Pillow reads."""
    with Image.open(path) as image:
        return image.width, image.height, rgb_of(image)


def gif_blocks(path):
    """The GIF's structure without decoding pixels: screen size, whether it loops, and per image
    (left, top, width, height, disposal, delay in centiseconds)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:6] == b"GIF89a", data[:6]
    screen = struct.unpack_from("<HH", data, 6)
    flags = data[10]
    at = 13 + (3 * (2 << (flags & 7)) if flags & 0x80 else 0)
    images, loops, control = [], False, None
    while True:
        kind = data[at]
        if kind == 0x3B:
            assert at == len(data) - 1, "nothing after the trailer"
            return screen, loops, images
        if kind == 0x21:
            label, at = data[at + 1], at + 2
            blocks = []
            while data[at]:
                blocks.append(data[at + 1:at + 1 + data[at]])
                at += 1 + data[at]
            at += 1
            if label == 0xF9:
                control = ((blocks[0][0] >> 2) & 7, struct.unpack_from("<H", blocks[0], 1)[0])
            elif label == 0xFF and blocks[0] == b"NETSCAPE2.0":
                loops = blocks[1] == b"\x01\x00\x00"
        elif kind == 0x2C:
            left, top, width, height, iflags = struct.unpack_from("<HHHHB", data, at + 1)
            at += 10 + (3 * (2 << (iflags & 7)) if iflags & 0x80 else 0)
            at += 1  # LZW minimum code size
            while data[at]:
                at += 1 + data[at]
            at += 1
            assert control is not None, "each image has its graphics control extension"
            images.append((left, top, width, height) + control)
            control = None
        else:
            raise AssertionError("unknown GIF block 0x%02x at %d" % (kind, at))


def read_gif_frames(path):
    """Each frame of a GIF as a reader shows it: 320 x 240 0xRRGGBB pixels."""
    check_bytes(path)
    with Image.open(path) as image:
        assert image.format == "GIF"
        return [rgb_of(f.copy()) for f in ImageSequence.Iterator(image)]


def leftovers(folder, keep=()):
    """Names in folder that a run should not have left: temporaries and anything unexpected."""
    return sorted(n for n in os.listdir(folder) if n not in keep)


class Capture:
    """One qavel-capture run in a folder of its own (cwd), standard error to a file; as user
    (with group alone), when given."""

    def __init__(self, args, cwd=None, env=None, stdout=subprocess.DEVNULL, user=None,
                 stderr_fd=None, file_size_limit=None, ignored_signals=(), group="nogroup"):
        self.folder = cwd or tempfile.mkdtemp(prefix="qavel-capture-")
        child_env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        child_env.update(env or {})
        fd, self.stderr_path = tempfile.mkstemp(prefix="qavel-capture-stderr-")
        self._stderr = os.fdopen(fd, "wb")
        extra = {}
        if user:
            extra = dict(user=user, group=group, extra_groups=[])

        def set_up():
            if file_size_limit is not None:  # RLIMIT_FSIZE: writes past it fail (EFBIG, SIGXFSZ)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
            for number in ignored_signals:  # as nohup, or a shell's background job, starts it
                signal.signal(number, signal.SIG_IGN)

        if file_size_limit is not None or ignored_signals:
            extra["preexec_fn"] = set_up
        self.process = subprocess.Popen(
            [os.path.abspath(CAPTURE), *args], cwd=self.folder, env=child_env,
            stdin=subprocess.DEVNULL, stdout=stdout,
            stderr=stderr_fd if stderr_fd is not None else self._stderr, **extra)

    def wait(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("qavel-capture did not end within %d s: %s"
                                 % (timeout, self.stderr()))

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def path(self, name):
        return os.path.join(self.folder, name)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._stderr.close()
        if os.path.exists(self.stderr_path):
            os.unlink(self.stderr_path)


def run_capture(args, timeout=30, **kwargs):
    """Runs qavel-capture to its end: (status, stdout bytes or None, stderr text)."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env.update(kwargs.pop("env", {}))
    kwargs.setdefault("stdout", subprocess.PIPE)  # or where the test sends it
    result = subprocess.run([os.path.abspath(CAPTURE), *args], env=env, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, timeout=timeout, **kwargs)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace")


def holds(process, path):
    """Whether the process has path open (the capture has opened its port)."""
    fds = "/proc/%d/fd" % process.pid
    try:
        names = os.listdir(fds)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(fds, name)) == path:
                return True
        except OSError:
            continue
    return False


def holds_set_up(process, device):
    """Whether the process has opened the device's line and set it up. Holding the line is not
    enough: the open empties the line's buffers after the descriptor exists, so bytes sent in
    between are gone. The line's speed, read through the device's end (a pty's master gives its
    slave's settings) and 38400 until then, says the set-up is done."""
    return (holds(process, device.path)
            and termios.tcgetattr(device.master)[4] == termios.B115200)


def wait_open(capture, device, timeout=10.0):
    """Waits until the run has opened the device's line and set it up; fails if it ended first."""
    def opened():
        if capture.process.poll() is not None:
            raise AssertionError("qavel-capture ended early with status %s: %s"
                                 % (capture.process.returncode, capture.stderr()))
        return holds_set_up(capture.process, device)
    wait_for(opened, timeout, "qavel-capture to open " + device.path)
    # The set-up's last steps (checking what the line took, the modem lines) follow the speed,
    # and a device gone meanwhile fails the open itself, as it would on a real port.
    time.sleep(0.1)


class OpenWatch:
    """Counts the opens of a path by anyone (inotify's IN_OPEN): whether a run has opened its
    port at all, even for an instant. Opens made before the watch began do not count."""

    IN_OPEN = 0x20

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.fsencode(path), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + path)
        self.count = 0

    def opens(self):
        while True:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return self.count
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                self.count += bool(mask & self.IN_OPEN)
                at += 16 + length

    def close(self):
        os.close(self.fd)
