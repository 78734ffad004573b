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
start. It asserts nothing. Needs DISPLAY (scripts/with-xvfb) and /usr/bin/python3.

With --record-gif CAPTURE (the qavel-capture binary) it measures instead what --record costs the
link's worker: each round drains the same frames into the viewer without --record (the baseline),
into the viewer with --record to a GIF, and into CAPTURE writing the same GIF (-o NAME.gif), and
prints the CPU each one's worker spent a frame (its busiest thread but the viewer's main one, read
once the last frame is through and the threads have gone quiet), the viewer's added cost a frame,
and that cost against the capture's own: min, median and max over the rounds."""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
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


def settled_cpu(pid, skip=None):
    """Each thread's CPU once the threads have spent none for 0.1 s: the work of the frames
    already taken is then done (a recording's last frame included)."""
    before = thread_cpu(pid)
    while True:
        time.sleep(0.1)
        after = thread_cpu(pid)
        if sum(after.values()) - sum(before.values()) < 0.0005 + (
                after.get(skip, 0.0) - before.get(skip, 0.0)):
            return after
        before = after


def worker_seconds(before, after, skip=None):
    """The CPU its busiest thread (but skip) spent between two readings."""
    return max(after[t] - before.get(t, 0.0) for t in after if t != skip)


def viewer_round(binary, device, width, height, data, final, env, args=(), settle=False):
    termios.tcflush(device.master, termios.TCIOFLUSH)
    viewer = Viewer(binary, ports={1: device.path}, env=env, args=args)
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
        writer.join()
        # The main thread polls without pause: it never goes quiet, and is left out.
        cpu_after = (settled_cpu(viewer.process.pid, skip=viewer.process.pid) if settle
                     else thread_cpu(viewer.process.pid))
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


def capture_round(capture, device, count, data, folder):
    """CPU seconds of the capture's busiest thread while it writes count frames to a GIF."""
    termios.tcflush(device.master, termios.TCIOFLUSH)
    gif = os.path.join(folder, "capture.gif")
    # One frame more than sent, so that it waits, alive, once the last one is written.
    process = subprocess.Popen([capture, device.path, "-q", "-n", str(count + 1), "-o", gif],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while not any(os.path.realpath(os.path.join("/proc/%d/fd" % process.pid, fd)) == device.path
                      for fd in os.listdir("/proc/%d/fd" % process.pid)):
            if process.poll() is not None:
                raise SystemExit("qavel-capture ended early (%s)" % process.returncode)
            time.sleep(0.002)
        time.sleep(0.05)  # the port's own set-up done
        before = thread_cpu(process.pid)
        writer = write_in_background(device, data)
        writer.join()
        after = settled_cpu(process.pid)
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()
    return worker_seconds(before, after)


def record_rounds(args, viewer, device, sizes, env):
    folder = tempfile.mkdtemp(prefix="qavel-record-bench-")
    gif = os.path.join(folder, "viewer.gif")
    print("What --record to a GIF costs the viewer's link worker, against the same viewer without"
          " it and against qavel-capture writing the same GIF, rounds alternating; CPU us a frame"
          " of each one's busiest thread (the viewer's main thread left out)")
    try:
        for width, height, count in sizes:
            data, final = stream(width, height, count)
            print("%d x %d frames, %d a round (%.2f MB):" % (width, height, count, len(data) / 1e6))
            added, against, whole = [], [], []
            for n in range(args.rounds):
                rounds = {
                    "plain": lambda: viewer_round(viewer, device, width, height, data, final, env,
                                                  settle=True)[1] * len(data),
                    "record": lambda: viewer_round(viewer, device, width, height, data, final, env,
                                                   args=["--record", gif], settle=True)[1]
                    * len(data),
                    "capture": lambda: capture_round(args.record_gif, device, count, data, folder),
                }
                names = list(rounds)
                seconds = {}
                for k in range(len(names)):  # each round in another order
                    name = names[(n + k) % len(names)]
                    seconds[name] = rounds[name]() / count * 1e6
                    for entry in os.listdir(folder):
                        os.unlink(os.path.join(folder, entry))
                added.append(seconds["record"] - seconds["plain"])
                against.append(added[-1] / seconds["capture"])
                whole.append(seconds["record"] / seconds["capture"])
                print("  round %d: viewer %6.1f, viewer --record %6.1f (added %6.1f), capture -o"
                      " GIF %6.1f us a frame; added / capture %.3f, viewer --record / capture %.3f"
                      % (n + 1, seconds["plain"], seconds["record"], added[-1], seconds["capture"],
                         against[-1], whole[-1]))
            print("  added by --record: median %.1f, min %.1f, max %.1f us a frame"
                  % (statistics.median(added), min(added), max(added)))
            print("  added / capture's own: median %.3f, min %.3f, max %.3f (no more than 1 wanted)"
                  % (statistics.median(against), min(against), max(against)))
            print("  viewer --record / capture (decoding included in both): median %.3f, min %.3f,"
                  " max %.3f" % (statistics.median(whole), min(whole), max(whole)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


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
    parser.add_argument("--record-gif", metavar="CAPTURE",
                        help="measure what --record to a GIF costs the worker, against the viewer"
                        " without it and against CAPTURE (qavel-capture) writing the same GIF")
    args = parser.parse_args()
    env = dict(setting.split("=", 1) for setting in args.env)
    # By default about half a second a viewer round on this machine.
    sizes = [tuple(int(n) for n in size.split("x")) for size in args.sizes.split(",")]

    viewers = args.viewer or ["build/qavel-viewer"]
    device = Device()
    if args.record_gif:
        try:
            record_rounds(args, viewers[0], device, sizes, env)
        finally:
            device.close()
        return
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
