"""The viewer sleeping between events (--low-cpu) side by side with the busy-polling viewer, in one
run, real viewers under X with pseudo-terminals as devices. Each round measures both, in an order
that alternates from round to round:

  - wait for a digit: the whole process's CPU over --idle-seconds at the prompt, no port open;
  - silent line: the whole process's CPU over --idle-seconds with the port open and nothing sent,
    and the link's own threads' (every thread but the main one);
  - line rate: the same while full frames arrive at 115200 baud (11,520 bytes a second, paced in
    10 ms steps) for --rate-seconds;
  - terminator -> pixels: from a frame's terminator written into the line to its last pixel on the
    X server (bench/app/viewer_bench.py's measure), median over --latency-frames frames;
  - key: from the release of a digit at the prompt to the port's caption (one a round), and from
    the release of Space to the snapshot's file (--keys a round), medians;
  - eight lines: each of eight viewers drains a line of its own, written with full frames by a
    process of its own for --crowd-seconds; each viewer's rate against one viewer alone on the
    same setup just before (the median and the slowest of the eight). Three setups: lines written
    as fast as they take it, all viewers on one X server; the same, each viewer on an X server of
    its own (Xvfb draws on one core: on one server the eight share it); lines paced at
    --crowd-rate, one X server;
  - reconnect: with --reconnect, the device's link moved to a new pty whose device streams small
    frames at once; from the move to the first new frame's pixels on the X server.

With --compat-lib every viewer runs on sdl12-compat instead of classic SDL 1.2. Then min / median
/ max over the rounds, busy and low-cpu side by side. It prints figures and
asserts nothing. Needs DISPLAY (scripts/with-xvfb) and /usr/bin/python3."""

import argparse
import os
import shutil
import signal
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from viewer_harness import (PALETTE, Device, PrivateXServer, Viewer, frame_bytes,  # noqa: E402
                            pattern)
from viewer_bench import distinct_indices, latency, thread_cpu  # noqa: E402

LINE_RATE = 11520  # bytes a second at 115200 8N1
MODES = {"busy": [], "low-cpu": ["--low-cpu"]}
ENV = {}  # the viewers' own settings (--compat-lib)


def cpu_over(viewer, seconds):
    """CPU seconds of the whole process and of its threads but the main one, over seconds."""
    pid = viewer.process.pid
    before = thread_cpu(pid)
    time.sleep(seconds)
    after = thread_cpu(pid)
    spent = {tid: after[tid] - before.get(tid, 0.0) for tid in after}
    return sum(spent.values()), sum(s for tid, s in spent.items() if tid != pid)


class PacedWriter(threading.Thread):
    """Writes data, again and again, at bytes_per_second in 10 ms steps, until stopped."""

    def __init__(self, device, data, bytes_per_second):
        super().__init__(daemon=True)
        self.device, self.data, self.rate = device, data, bytes_per_second
        self.stop = threading.Event()

    def run(self):
        start, sent, at = time.monotonic(), 0, 0
        while not self.stop.wait(0.01):
            due = int((time.monotonic() - start) * self.rate) - sent
            while due > 0:
                chunk = self.data[at:at + due]
                try:
                    n = os.write(self.device.master, chunk)
                except BlockingIOError:
                    break
                sent, due, at = sent + n, due - n, (at + n) % len(self.data)


def full_frames(count):
    return b"".join(frame_bytes(320, 240, pattern(320, 240, s)) for s in range(count))


def key_to_caption(viewer):
    viewer.key_press("1")
    viewer.x.sync()
    start = time.perf_counter()
    viewer.key_release("1")
    viewer.x.sync()
    while viewer.caption() != "Qavel Screen Capture - COM1":
        pass
    return time.perf_counter() - start


def key_to_snapshot(viewer, presses):
    path = os.path.join(viewer.workdir, "qavel_screen.bmp")
    samples = []
    for _ in range(presses):
        if os.path.exists(path):
            os.unlink(path)
        viewer.key_press("space")
        viewer.x.sync()
        time.sleep(0.02)
        start = time.perf_counter()
        viewer.key_release("space")
        viewer.x.sync()
        while not os.path.exists(path):
            pass
        samples.append(time.perf_counter() - start)
        time.sleep(0.02)
    return statistics.median(samples)


def one_viewer(args, options):
    """The figures of one viewer: CPU at the prompt, on a silent line, at the line rate (whole
    process, link's threads), latencies."""
    device = Device()
    viewer = Viewer(args.viewer, ports={1: device.path}, args=options, env=ENV)
    out = {}
    try:
        time.sleep(0.3)
        out["prompt"] = cpu_over(viewer, args.idle_seconds)[0]
        out["digit"] = key_to_caption(viewer)
        time.sleep(0.2)
        out["silent"], out["silent link"] = cpu_over(viewer, args.idle_seconds)
        writer = PacedWriter(device, full_frames(3), LINE_RATE)
        writer.start()
        time.sleep(0.5)
        out["rate"], out["rate link"] = cpu_over(viewer, args.rate_seconds)
        writer.stop.set()
        writer.join()
        time.sleep(0.5)  # the frame under way is abandoned: the next starts with a header
        out["latency"] = statistics.median(latency(viewer, device, args.latency_frames))
        out["space"] = key_to_snapshot(viewer, args.keys)
        viewer.key("Escape")
        viewer.wait_exit()
    finally:
        viewer.close()
        device.close()
    for key in ("prompt", "silent", "silent link"):
        out[key] /= args.idle_seconds
    for key in ("rate", "rate link"):
        out[key] /= args.rate_seconds
    return out


def flood(device, data, seconds, rate=None):
    """A process of its own that writes data to the device for seconds, as fast as it is taken,
    or at most rate bytes a second (in 10 ms steps); returns a function that gives the bytes it
    wrote once it has ended."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        os.set_blocking(device.master, True)
        start = time.monotonic()
        sent, at, end = 0, 0, start + seconds
        view = memoryview(data)
        while time.monotonic() < end:
            step = 65536
            if rate:
                step = int((time.monotonic() - start) * rate) - sent
                if step <= 0:
                    time.sleep(0.01)
                    continue
            n = os.write(device.master, view[at:at + min(step, len(data) - at)])
            sent, at = sent + n, (at + n) % len(data)
        os.write(write_end, b"%d" % sent)
        os._exit(0)
    os.close(write_end)

    def result():
        os.waitpid(pid, 0)
        with os.fdopen(read_end, "rb") as f:
            return int(f.read())
    return result


def crowd_rates(args, options, count, own_x, rate=None):
    """Bytes a second that each of count viewers drained, all at once, of lines written as fast
    as they take it or at rate; each viewer on an X server of its own (own_x), or all on
    $DISPLAY's."""
    devices = [Device() for _ in range(count)]
    servers = [PrivateXServer() for _ in range(count)] if own_x else []
    viewers = []
    try:
        for n, device in enumerate(devices):
            viewers.append(Viewer(args.viewer, ports={1: device.path}, args=options, env=ENV,
                                  display=servers[n].display if own_x else None,
                                  expect_window=False))
        for viewer in viewers:
            viewer.find_window()
            viewer.key("1")
            viewer.wait_caption("Qavel Screen Capture - COM1")
        data = full_frames(4)
        results = [flood(d, data, args.crowd_seconds, rate) for d in devices]
        return [r() / args.crowd_seconds for r in results]
    finally:
        for viewer in viewers:
            viewer.close()
        for device in devices:
            device.close()
        for server in servers:
            server.close()


def reconnect_delay(args, options):
    """Seconds from the device's link moved to a new pty (which then streams at once) to the
    first new frame's pixels on the X server."""
    folder = tempfile.mkdtemp(prefix="qavel-bench-")
    link = os.path.join(folder, "usb-Qavel_Handheld-if00")
    device = Device(link=link)
    viewer = Viewer(args.viewer, args=options + ["--reconnect", "--port", link], env=ENV)
    caption = "Qavel Screen Capture - " + link
    new = None
    try:
        viewer.wait_caption(caption)
        old, fresh = distinct_indices(2)
        device.send(frame_bytes(8, 8, [old] * 64))
        viewer.wait_pixels(lambda p: p[0] == PALETTE[old], "the old frame")
        new = Device()
        device.close()
        viewer.wait_caption(caption + " (waiting for the device)")
        time.sleep(0.4)  # the viewer is between looks
        writer = PacedWriter(new, frame_bytes(8, 8, [fresh] * 64), LINE_RATE)
        os.symlink(new.path, link + ".new")
        start = time.perf_counter()
        os.replace(link + ".new", link)
        new.link = link
        writer.start()
        while viewer.pixels()[7 * 320 + 7] != PALETTE[fresh]:
            pass
        took = time.perf_counter() - start
        writer.stop.set()
        writer.join()
        viewer.key("Escape")
        viewer.wait_exit()
        return took
    finally:
        viewer.close()
        device.close()
        if new:
            new.close()
        shutil.rmtree(folder, True)


def spread(values, scale=1.0, unit=""):
    return "%8.3f %8.3f %8.3f%s" % (scale * min(values), scale * statistics.median(values),
                                    scale * max(values), unit)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", default="build/qavel-viewer")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=2.0)
    parser.add_argument("--rate-seconds", type=float, default=5.0)
    parser.add_argument("--latency-frames", type=int, default=40)
    parser.add_argument("--keys", type=int, default=10)
    parser.add_argument("--crowd", type=int, default=8)
    parser.add_argument("--crowd-seconds", type=float, default=4.0)
    parser.add_argument("--crowd-rate", type=float, default=5e6,
                        help="bytes a second of each paced line (a fast USB serial adapter's)")
    parser.add_argument("--skip-crowd", action="store_true")
    parser.add_argument("--compat-lib", help="folder of sdl12-compat's libSDL-1.2.so.0: every "
                        "viewer on sdl12-compat")
    args = parser.parse_args()
    if args.compat_lib:
        ENV["LD_LIBRARY_PATH"] = args.compat_lib
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)

    figures = {mode: [] for mode in MODES}
    for n in range(args.runs):
        order = list(MODES) if n % 2 == 0 else list(MODES)[::-1]
        for mode in order:
            round_ = one_viewer(args, MODES[mode])
            round_["reconnect"] = reconnect_delay(args, MODES[mode])
            crowds = ((False, None, ""), (True, None, " own X"), (False, args.crowd_rate, " paced"))
            for own_x, rate, tag in crowds if not args.skip_crowd else ():
                alone = crowd_rates(args, MODES[mode], 1, own_x, rate)[0]
                many = crowd_rates(args, MODES[mode], args.crowd, own_x, rate)
                round_["alone" + tag] = alone
                round_["crowd" + tag] = statistics.median(many) / alone
                round_["crowd min" + tag] = min(many) / alone
            figures[mode].append(round_)
            print("round %d, %-7s " % (n + 1, mode) + ", ".join(
                "%s %.4g" % (k, v) for k, v in sorted(round_.items())), flush=True)
            print("  load average: %s" % open("/proc/loadavg").read().split()[0], flush=True)

    rows = [("CPU, whole process, waiting for a digit", "prompt", 100, " % of a core"),
            ("CPU, whole process, silent open line", "silent", 100, " % of a core"),
            ("  the link's threads alone, silent line", "silent link", 100, " % of a core"),
            ("CPU, whole process, full frames at line rate", "rate", 100, " % of a core"),
            ("  the link's threads alone, line rate", "rate link", 100, " % of a core"),
            ("terminator -> pixels, median", "latency", 1000, " ms"),
            ("digit released -> port's caption", "digit", 1000, " ms"),
            ("Space released -> snapshot file, median", "space", 1000, " ms"),
            ("one viewer alone, fast line, one X server", "alone", 1e-6, " MB/s"),
            ("%d viewers on one X server: median viewer / alone" % args.crowd, "crowd", 1, " x"),
            ("%d viewers on one X server: slowest / alone" % args.crowd, "crowd min", 1, " x"),
            ("one viewer alone, fast line, its own X server", "alone own X", 1e-6, " MB/s"),
            ("%d viewers, each its own X server: median / alone" % args.crowd, "crowd own X", 1,
             " x"),
            ("%d viewers, each its own X server: slowest / alone" % args.crowd, "crowd min own X",
             1, " x"),
            ("one viewer alone, line paced at %.1f MB/s" % (args.crowd_rate / 1e6), "alone paced",
             1e-6, " MB/s"),
            ("%d viewers on one X server, paced lines: median / alone" % args.crowd,
             "crowd paced", 1, " x"),
            ("%d viewers on one X server, paced lines: slowest / alone" % args.crowd,
             "crowd min paced", 1, " x"),
            ("reconnect: link moved -> new frame's pixels", "reconnect", 1000, " ms")]
    print("over %d rounds (min median max):" % args.runs)
    for title, key, scale, unit in rows:
        if key not in figures["busy"][0]:
            continue
        print("  %s" % title)
        for mode in MODES:
            print("    %-8s %s" % (mode, spread([r[key] for r in figures[mode]], scale, unit)))
    busy, low = (statistics.median(r["latency"] for r in figures[m]) for m in MODES)
    print("  low-cpu latency median minus busy: %+.3f ms" % (1000 * (low - busy)))


if __name__ == "__main__":
    main()
