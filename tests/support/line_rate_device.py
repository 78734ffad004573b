#!/usr/bin/python3
"""A device of the tests' own that sends at the real line rate, 115200 baud (11520 bytes a second,
in small writes), on the master of a new pseudo-terminal; the first line of its standard output
is the path of the other end, the port. Like a real device, and unlike qavel-sim, it does not
start a frame when the port is opened: it cannot know.

    line_rate_device.py [--size WxH] [--join-at K] [--after SECS] [--plant AT:WxH]
    line_rate_device.py --free [--size WxH] [--plant AT:WxH]

By default it is silent until a program has opened the port and set its line up; then, --after
seconds later, it sends frame 1 from its byte K on (0: from its start), then frames 2, 3, ... back
to back, for ever. So the program joins the stream at byte K of a frame, whenever it opened the
port. With --free it sends frames 1, 2, 3, ... from its start, whether the port is open or not
(bytes sent while nobody holds the port are lost, as on a wire); at each open of the port it
prints "opened in frame N at byte K", where the stream then stood.

Frame N carries N in its first two pixels (frame_number) and is otherwise a picture of its own.
Every pixel lies in 0x02-0xFE, so that any four pixel bytes read as a header of at least 514 x 514
pixels, more than any frame of up to 320 x 240 has left: a frame joined in the middle never adds
up by chance, and a program that takes one for a whole frame writes a picture that matches no
frame. --plant AT:WxH writes the
header of a W x H frame at pixel AT of every frame instead, a small frame for such a program.

Run with /usr/bin/python3; tests use LineRateDevice."""

import argparse
import os
import select
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

LINE_RATE = 11520  # bytes a second at 115200 baud, 8N1
CHUNK = 32  # bytes a write: about 3 ms of the line


def frame_pixels(number, width, height, plant=None):
    """The pixels of frame number (from 1), row by row, each in 0x02-0xFE; with plant (at, w, h)
    the four bytes of a w x h header at pixel at."""
    pixels = [2 + (x * 7 + y * 13 + number * 29) % 253 for y in range(height)
              for x in range(width)]
    pixels[0] = 2 + number % 253
    pixels[1] = 2 + number // 253 % 253
    if plant:
        at, w, h = plant
        pixels[at:at + 4] = struct.pack(">HH", w, h)
    assert 0xFF not in pixels
    return pixels


def frame_number(pixels):
    """The number a frame's first two pixels carry."""
    return (pixels[0] - 2) + (pixels[1] - 2) * 253


def frame_bytes(number, width, height, plant=None):
    return (struct.pack(">HH", width, height) + bytes(frame_pixels(number, width, height, plant))
            + b"\xff")


class Stream:
    """The device's bytes from frame 1, byte skip on."""

    def __init__(self, width, height, plant, skip=0):
        self.size = (width, height, plant)
        self.number, self.data = 1, frame_bytes(1, *self.size)
        self.at = skip

    def take(self, count):
        out = b""
        while len(out) < count:
            if self.at == len(self.data):
                self.number += 1
                self.data, self.at = frame_bytes(self.number, *self.size), 0
            piece = self.data[self.at:self.at + count - len(out)]
            self.at += len(piece)
            out += piece
        return out

    def where(self):
        """(frame, byte) of the next byte to be sent."""
        if self.at == len(self.data):
            return self.number + 1, 0
        return self.number, self.at


def port_closed(master):
    """Whether no program holds the port: a pty's master reports a hang-up while its slave is
    closed."""
    return any(events & select.POLLHUP for _, events in poll_master(master))


def poll_master(master):
    poller = select.poll()
    poller.register(master, select.POLLOUT)
    return poller.poll(0)


def line_set_up(master):
    """Whether the program that opened the port has set the line up. The open empties the line's
    queue after the program holds it, and the line's speed (38400 on a new pty, read through the
    master) is set after that."""
    return termios.tcgetattr(master)[4] == termios.B115200


def send_for_ever(master, stream, report_opens):
    """Sends the stream at the line rate. While the port is open a full queue holds the device
    back (nothing is lost then); while it is closed the bytes are lost."""
    started, sent = time.monotonic(), 0
    was_closed = port_closed(master)
    while True:
        closed = port_closed(master)
        if report_opens and was_closed and not closed:
            print("opened in frame %d at byte %d" % stream.where(), flush=True)
        was_closed = closed
        data = stream.take(CHUNK)
        while data:
            lag = time.monotonic() - (started + sent / LINE_RATE)
            if lag < 0:
                time.sleep(-lag)
            elif lag > 0.05:  # held back: go on at the line rate from here, never in a burst
                started, sent = time.monotonic(), 0
            try:
                written = os.write(master, data)
            except BlockingIOError:
                if not port_closed(master):
                    select.select([], [master], [], 0.05)
                    continue
                written = len(data)
            except OSError:  # EIO: nobody has ever opened it since the last close
                written = len(data)
            data = data[written:]
            sent += written


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="100x60")
    parser.add_argument("--join-at", type=int, default=0)
    parser.add_argument("--after", type=float, default=0.0)
    parser.add_argument("--plant")
    parser.add_argument("--free", action="store_true")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    plant = None
    if args.plant:
        at, size = args.plant.split(":")
        plant = (int(at),) + tuple(int(v) for v in size.split("x"))

    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    path = os.ttyname(slave)
    os.close(slave)
    os.set_blocking(master, False)
    print(path, flush=True)

    if args.free:
        send_for_ever(master, Stream(width, height, plant), report_opens=True)
    while port_closed(master) or not line_set_up(master):
        time.sleep(0.002)
    time.sleep(args.after)
    print("sending frame 1 from byte %d" % args.join_at, flush=True)
    send_for_ever(master, Stream(width, height, plant, skip=args.join_at), report_opens=False)


class LineRateDevice:
    """The device as a process of a test's own: path is its port; lines() what it has printed
    since. options are the program's."""

    def __init__(self, *options):
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), *map(str, options)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.path = self.process.stdout.readline().strip()
        if not self.path:
            self.close()
            raise AssertionError("the line-rate device did not start")
        self._printed = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self._printed.append(line.strip())

    def lines(self):
        return list(self._printed)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self._reader.join()
        self.process.stdout.close()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
