"""qavel-capture draining a pty of full 320 x 240 frames as fast as the pty takes them, side by
side with a plain drainer (64 KiB reads of the raw tty) in the same run; the figure is the ratio
of their rates, capture / plain, min / median / max over the rounds (target: at least 0.5). Twice:
with raw output to /dev/null, and with numbered PNGs.

    /usr/bin/python3 bench/capture/drain_bench.py [--build build-bench ...] [--frames 200] [--rounds 7]
"""

import argparse
import os
import select
import shutil
import statistics
import struct
import subprocess
import tempfile
import threading
import time
import tty


def full_frames(count):
    frames = []
    for n in range(count):
        cells = bytes((x * 7 + y * 13 + n) % 255 for y in range(240) for x in range(320))
        frames.append(struct.pack(">HH", 320, 240) + cells + b"\xff")
    return frames


def holds(pid, path):
    try:
        for name in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, name)) == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def drain(command, data, cwd):
    """Seconds from the first byte written until command, which drains the pty, has ended."""
    master, slave = os.openpty()
    tty.setraw(master)
    path = os.ttyname(slave)
    os.close(slave)
    process = subprocess.Popen([c.replace("{pty}", path) for c in command], cwd=cwd,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    while not holds(process.pid, path):
        if process.poll() is not None:
            raise SystemExit("%s ended early (%s)" % (command[0], process.returncode))
        time.sleep(0.002)
    time.sleep(0.05)  # the port's own set-up done
    view = memoryview(data)
    start = time.monotonic()

    def writer():
        nonlocal view
        while view:
            select.select([], [master], [], 1)
            try:
                view = view[os.write(master, view[:65536]):]
            except (BlockingIOError, OSError):
                if process.poll() is not None:
                    return
    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    process.wait()
    seconds = time.monotonic() - start
    thread.join(1)
    os.close(master)
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", action="append",
                        help="a build folder; several are measured round by round, side by side")
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    builds = args.build or ["build-bench"]
    captures = [os.path.abspath(os.path.join(b, "qavel-capture")) for b in builds]
    plain = os.path.abspath(os.path.join(builds[0], "capture_plain_drainer"))
    data = b"".join(full_frames(args.frames))
    n = str(args.frames)
    folder = tempfile.mkdtemp(prefix="qavel-drain-bench-")
    try:
        print("%d full frames (%.1f MB) a round, %d rounds; rates in MB/s, ratio capture / plain"
              % (args.frames, len(data) / 1e6, args.rounds))
        if len(captures) > 1:
            for name, capture in zip("ABCDEFGH", captures):
                print("  capture %s: %s" % (name, capture))
        for label, output in (("raw output to /dev/null", ["-o", "-"]),
                              ("numbered PNGs", ["-o", "shot-%04d.png"])):
            ratios = [[] for _ in captures]
            rates = [[] for _ in captures]
            plains = []
            for round_number in range(args.rounds):
                plain_s = drain([plain, "{pty}", str(len(data))], data, folder)
                plains.append(len(data) / plain_s / 1e6)
                # Each round in another order, so that none is always the one after the plain.
                order = list(range(len(captures)))
                if round_number % 2:
                    order.reverse()
                for i in order:
                    capture_s = drain([captures[i], "{pty}", "-q", "-n", n, *output], data,
                                      folder)
                    for name in os.listdir(folder):
                        os.unlink(os.path.join(folder, name))
                    rates[i].append(len(data) / capture_s / 1e6)
                    ratios[i].append(plain_s / capture_s)
            for i, name in enumerate("ABCDEFGH"[:len(captures)]):
                met = "meets" if statistics.median(ratios[i]) >= 0.5 else "misses"
                which = " " + name if len(captures) > 1 else ""
                print("  %-24s capture%s %6.1f MB/s, plain %6.1f MB/s (medians); ratio %.2f / "
                      "%.2f / %.2f (min / median / max): %s 0.5"
                      % (label, which, statistics.median(rates[i]), statistics.median(plains),
                         min(ratios[i]), statistics.median(ratios[i]), max(ratios[i]), met))
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
