"""Live-capture figures of a real viewer under X, with a pseudo-terminal as the device, over
several runs, each with a viewer of its own:

  - CPU time per thread over a silent line (the main thread's busy poll reported as such);
  - latency from the frame's terminator byte written into the line to the frame's last pixel
    on the X server (median and worst over many frames).

Then min, median and max over the runs of the CPU of the threads other than the main one and of
the latency's median. With --compat-lib (the folder scripts/sdl12-compat prints) each run starts
the same viewer twice, on classic SDL 1.2 and on sdl12-compat, in alternating order, and the
figures of both are printed side by side with compat's ratio to classic. How fast the viewer
drains its line is drain_bench.py's (its --env runs it on sdl12-compat too). It prints figures and
asserts nothing. Needs DISPLAY (scripts/with-xvfb) and /usr/bin/python3."""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from viewer_harness import PALETTE, Device, Viewer, frame_bytes  # noqa: E402

WIDTH, HEIGHT = 320, 240


def last_pixel(viewer):
    image = viewer.window.get_image(viewer.width - 1, viewer.height - 1, 1, 1, 2, 0xFFFFFFFF)  # ZPixmap
    return int.from_bytes(image.data[:4], "little") & 0xFFFFFF


def distinct_indices(count):
    """Palette indices whose colours differ from the previous one."""
    seen, out = None, []
    for i in range(255):
        if PALETTE[i] != seen:
            out.append(i)
            seen = PALETTE[i]
    return [out[k % len(out)] for k in range(count)]


def latency(viewer, device, frames):
    samples = []
    for index in distinct_indices(frames):
        body = frame_bytes(WIDTH, HEIGHT, [index] * (WIDTH * HEIGHT))
        device.send(body[:-1])
        time.sleep(0.03)  # let the pixels be decoded: only the terminator's road is measured
        colour = PALETTE[index]
        start = time.perf_counter()
        device.send(body[-1:])
        while last_pixel(viewer) != colour:
            pass
        samples.append(time.perf_counter() - start)
    return samples


def thread_cpu(pid):
    """Seconds on the CPU of each thread of pid: from schedstat (nanoseconds), else from stat's
    ticks."""
    ticks = os.sysconf("SC_CLK_TCK")
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                out[int(tid)] = int(f.read().split()[0]) / 1e9
                continue
        except OSError:
            pass
        with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        out[int(tid)] = (int(fields[11]) + int(fields[12])) / ticks
    return out


def silent_cpu(viewer, seconds):
    pid = viewer.process.pid
    before = thread_cpu(pid)
    time.sleep(seconds)
    after = thread_cpu(pid)
    return {tid: after[tid] - before.get(tid, 0.0) for tid in after}


def spread(values, unit="", scale=1.0):
    return "min %.3f%s, median %.3f%s, max %.3f%s" % (
        scale * min(values), unit, scale * statistics.median(values), unit, scale * max(values), unit)


def one_run(binary, silent_seconds, latency_frames, scale, env=None):
    """Prints one run's figures; gives the CPU share of the other threads, the latency's median
    and the viewer's thread count."""
    device = Device()
    viewer = Viewer(binary, ports={1: device.path}, env=env, args=["--scale", str(scale)])
    try:
        viewer.key("1")
        viewer.wait_caption("Qavel Screen Capture - COM1")
        time.sleep(0.1)  # let the link's threads settle

        cpu = silent_cpu(viewer, silent_seconds)
        others = 0.0
        print("  CPU over a %.1f s silent line, per thread:" % silent_seconds)
        for tid, seconds in sorted(cpu.items()):
            main = tid == viewer.process.pid
            role = "main thread (event loop polls without pause)" if main else "other thread"
            others += 0.0 if main else seconds
            print("    tid %-8d %6.3f s  %5.1f%%  %s" % (tid, seconds, 100 * seconds / silent_seconds, role))

        samples = sorted(latency(viewer, device, latency_frames))
        print("  terminator -> pixels on the X server over %d frames: median %.3f ms, 90%% %.3f ms, worst %.3f ms"
              % (len(samples), 1000 * statistics.median(samples),
                 1000 * samples[int(0.9 * (len(samples) - 1))], 1000 * samples[-1]))
        threads = len(os.listdir("/proc/%d/task" % viewer.process.pid))
        viewer.key("Escape")
        status = viewer.wait_exit()
        if status != 0:
            print("  viewer exit status:", status)
    finally:
        viewer.close()
        device.close()
    return others / silent_seconds, statistics.median(samples), threads


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", default="build/qavel-viewer")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--latency-frames", type=int, default=60)
    parser.add_argument("--silent-seconds", type=float, default=1.0)
    parser.add_argument("--scale", type=int, default=1, help="the viewer's --scale")
    parser.add_argument("--compat-lib", help="folder of sdl12-compat's libSDL-1.2.so.0: each run on "
                        "classic SDL and on sdl12-compat, side by side")
    args = parser.parse_args()

    builds = [("classic SDL 1.2", {"LD_LIBRARY_PATH": ""})]
    if args.compat_lib:
        builds.append(("sdl12-compat", {"LD_LIBRARY_PATH": args.compat_lib}))
    figures = {name: [] for name, _ in builds}
    for n in range(args.runs):
        # Alternating, so that a noisy stretch of the machine falls on both builds.
        for name, env in (builds if n % 2 == 0 else builds[::-1]):
            print("run %d, %s:" % (n + 1, name))
            figures[name].append(one_run(args.viewer, args.silent_seconds, args.latency_frames,
                                         args.scale, env))
    print("over %d runs:" % args.runs)
    for name, _ in builds:
        runs = figures[name]
        print("  %s:" % name)
        print("    CPU of the threads other than the main one, silent line: %s"
              % spread([r[0] for r in runs], "%", 100))
        print("    latency median: %s" % spread([r[1] for r in runs], " ms", 1000))
        print("    threads: %d" % max(r[2] for r in runs))
    if args.compat_lib:
        classic, compat = (figures[name] for name, _ in builds)
        print("  sdl12-compat / classic, run by run: latency %s"
              % spread([c[1] / k[1] for c, k in zip(compat, classic)], "x"))


if __name__ == "__main__":
    main()
