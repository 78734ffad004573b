"""How fast the whole viewer drains its line, against a plain reader of the same line.

One pseudo-terminal serves every round. Rounds alternate between

  (a) a plain drainer (viewer_plain_drain: 64 KiB read() calls, nothing done with the bytes), and
  (b) the real viewer under X, its port opened with the digit key 1 as a user would,

and in both the same writer puts a stream of frames into the line as fast as the line takes it.
A round is timed from the first write to the moment the reader is through: the plain drainer
says "done" after the last byte, the viewer's round ends when the last frame's last pixel shows
on the X server, and the whole last frame is then checked pixel by pixel. Only the last frame
has that last pixel's colour, so no earlier frame can end the clock.

For each frame size it prints every round's pair in MB/s (1 MB = 1e6 bytes), the viewer's frames
a second and the CPU time its busiest thread but the main one (the link's worker) spent per byte,
and the ratio viewer / plain: median, min and max over the rounds. For small frames the plain drainer takes the
same frames repeated to at least --plain-bytes, since a few hundred kilobytes would time only its
start. It asserts nothing. Needs DISPLAY (scripts/with-xvfb) and /usr/bin/python3."""

import argparse
import os
import statistics
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from viewer_harness import PALETTE, Device, Viewer, frame_bytes, pattern  # noqa: E402
from viewer_bench import thread_cpu  # noqa: E402

EARLIER_LAST = 0x00  # the last pixel of every frame but the last: black
FINAL_LAST = 0x27  # the last pixel of the last frame: white, which no earlier frame has there


def stream(width, height, count):
    """count frames of width x height; only the last has FINAL_LAST as its last pixel. Returns the
    bytes and the last frame's indices."""
    kinds = []
    for seed in range(5):
        indices = pattern(width, height, seed)
        indices[-1] = EARLIER_LAST
        kinds.append(frame_bytes(width, height, indices))
    final = pattern(width, height, 5)
    final[-1] = FINAL_LAST
    body = b"".join(kinds[i % len(kinds)] for i in range(count - 1))
    return body + frame_bytes(width, height, final), final


def pixel(viewer, x, y):
    image = viewer.window.get_image(x, y, 1, 1, 2, 0xFFFFFFFF)  # ZPixmap
    return int.from_bytes(image.data[:4], "little") & 0xFFFFFF


def write_in_background(device, data):
    writer = threading.Thread(target=device.send, args=(data,))
    writer.start()
    return writer


def plain_round(drainer, device, data):
    termios.tcflush(device.master, termios.TCIOFLUSH)
    reader = subprocess.Popen([drainer, device.path, str(len(data))], stdout=subprocess.PIPE)
    try:
        if reader.stdout.readline() != b"ready\n":
            raise SystemExit("the plain drainer did not start")
        start = time.perf_counter()
        writer = write_in_background(device, data)
        if reader.stdout.readline() != b"done\n":
            raise SystemExit("the plain drainer ended early")
        elapsed = time.perf_counter() - start
        writer.join()
    finally:
        reader.stdout.close()
        reader.wait()
    return len(data) / elapsed


def viewer_round(binary, device, width, height, data, final, env):
    termios.tcflush(device.master, termios.TCIOFLUSH)
    viewer = Viewer(binary, ports={1: device.path}, env=env)
    try:
        viewer.key("1")
        viewer.wait_caption("Qavel Screen Capture - COM1")
        x, y = width - 1, height - 1
        colour = PALETTE[FINAL_LAST]
        if pixel(viewer, x, y) == colour:
            raise SystemExit("the window shows the last frame's colour before the round")
        cpu_before = thread_cpu(viewer.process.pid)
        start = time.perf_counter()
        writer = write_in_background(device, data)
        while pixel(viewer, x, y) != colour:
            time.sleep(0.0005)
        elapsed = time.perf_counter() - start
        cpu_after = thread_cpu(viewer.process.pid)
        writer.join()
        others = [cpu_after[t] - cpu_before.get(t, 0.0) for t in cpu_after if t != viewer.process.pid]
        shown = viewer.pixels()
        expected = [PALETTE[i] for i in final]
        if [shown[r * 320 + c] for r in range(height) for c in range(width)] != expected:
            raise SystemExit("the last frame's pixels are wrong in the window")
        viewer.key("Escape")
        status = viewer.wait_exit()
        if status != 0:
            raise SystemExit("viewer exit status %d" % status)
    finally:
        viewer.close()
    return len(data) / elapsed, max(others) / len(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", action="append",
                        help="viewer binary (default build/qavel-viewer); give it again to set builds"
                        " side by side, each measured in every round")
    parser.add_argument("--drainer", default="build/viewer_plain_drain")
    parser.add_argument("--rounds", type=int, default=5, help="pairs of rounds per frame size")
    parser.add_argument("--plain-bytes", type=int, default=16 << 20,
                        help="least bytes a plain round drains")
    parser.add_argument("--sizes", default="320x240x400,100x50x2000,10x3x3000",
                        help="frame sizes and frames per viewer round, WIDTHxHEIGHTxCOUNT,...")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="a setting for the viewer, e.g. LD_LIBRARY_PATH=the folder "
                        "scripts/sdl12-compat prints, to drain on sdl12-compat (repeatable)")
    args = parser.parse_args()
    env = dict(setting.split("=", 1) for setting in args.env)
    # By default about half a second a viewer round on this machine.
    sizes = [tuple(int(n) for n in size.split("x")) for size in args.sizes.split(",")]

    viewers = args.viewer or ["build/qavel-viewer"]
    device = Device()
    print("Whole viewer against a plain 64 KiB read() drainer of the same pty, rounds alternating;"
          " MB/s, 1 MB = 1e6 bytes" + (" (viewer with %s)" % " ".join(args.env) if env else ""))
    if len(viewers) > 1:
        for k, binary in enumerate(viewers):
            print("  viewer %c: %s" % (chr(ord("A") + k), binary))
    try:
        for width, height, count in sizes:
            data, final = stream(width, height, count)
            plain_data = data * max(1, -(-args.plain_bytes // len(data)))
            print("%d x %d frames, %d a viewer round (%.2f MB), %.2f MB a plain round:"
                  % (width, height, count, len(data) / 1e6, len(plain_data) / 1e6))
            ratios = [[] for _ in viewers]
            for n in range(args.rounds):
                plain = plain_round(args.drainer, device, plain_data)
                # Each round starts with another viewer, so that none always follows the plain round.
                order = [(n + k) % len(viewers) for k in range(len(viewers))]
                for k in order:
                    viewer, worker = viewer_round(viewers[k], device, width, height, data, final, env)
                    ratios[k].append(viewer / plain)
                    name = "" if len(viewers) == 1 else " " + chr(ord("A") + k)
                    print("  round %d: plain %7.1f  viewer%s %7.2f  (%5.0f frames/s, link thread %4.1f ns"
                          " of CPU a byte)  ratio %.3f" % (n + 1, plain / 1e6, name, viewer / 1e6,
                                                          viewer / len(data) * count, worker * 1e9,
                                                          viewer / plain))
            for k, r in enumerate(ratios):
                name = "" if len(viewers) == 1 else " " + chr(ord("A") + k)
                print("  ratio viewer%s / plain: median %.3f, min %.3f, max %.3f"
                      % (name, statistics.median(r), min(r), max(r)))
    finally:
        device.close()


if __name__ == "__main__":
    main()
