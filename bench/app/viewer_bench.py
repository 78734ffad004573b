"""Live-capture figures of a real viewer under X, with a pseudo-terminal as the device:

  - latency from the frame's terminator byte written into the line to the frame's last pixel
    on the X server (median and worst over many frames);
  - full 320 x 240 frames drawn per second when the line delivers them as fast as it can;
  - CPU time per thread over a silent line (the main thread's busy poll reported as such).

With --compat-lib (the folder scripts/sdl12-compat prints) it measures the same viewer on classic
SDL 1.2 and on sdl12-compat side by side instead: latency and frame rate of both, in alternating
runs, as min / median / max over the runs and as compat's ratio to classic.

It prints figures and asserts nothing. Needs DISPLAY (scripts/with-xvfb) and /usr/bin/python3."""

import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from viewer_harness import PALETTE, Device, Viewer, frame_bytes, wait_for  # noqa: E402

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


def frame_rate(viewer, device, frames):
    indices = distinct_indices(frames)
    data = b"".join(frame_bytes(WIDTH, HEIGHT, [i] * (WIDTH * HEIGHT)) for i in indices)
    final = PALETTE[indices[-1]]
    if last_pixel(viewer) == final:
        raise SystemExit("pick another colour for the last frame")
    writer = threading.Thread(target=device.send, args=(data,))
    start = time.perf_counter()
    writer.start()
    while last_pixel(viewer) != final:
        time.sleep(0.0005)
    elapsed = time.perf_counter() - start
    writer.join()
    return frames / elapsed, len(data) / elapsed


def thread_cpu(pid):
    ticks = os.sysconf("SC_CLK_TCK")
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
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


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def one_run(viewer_path, scale, latency_frames, rate_frames, env=None):
    """A fresh viewer and device: (latency median in s, frames per second, threads)."""
    device = Device()
    viewer = Viewer(viewer_path, ports={1: device.path}, env=env, args=["--scale", str(scale)])
    try:
        viewer.key("1")
        viewer.wait_caption("Qavel Screen Capture - COM1")
        samples = latency(viewer, device, latency_frames)
        fps, _ = frame_rate(viewer, device, rate_frames)
        threads = thread_count(viewer.process.pid)
        viewer.key("Escape")
        viewer.wait_exit()
        return statistics.median(samples), fps, threads
    finally:
        viewer.close()
        device.close()


def side_by_side(args):
    compat_env = dict(setting.split("=", 1) for setting in args.compat_env)
    compat_env["LD_LIBRARY_PATH"] = args.compat_lib
    builds = [("classic SDL 1.2", {"LD_LIBRARY_PATH": ""}), ("sdl12-compat", compat_env)]
    if args.compat_env:
        print("sdl12-compat runs with", " ".join(args.compat_env))
    figures = {name: [] for name, _ in builds}
    for run in range(args.runs):
        # Alternating, so that a noisy stretch of the machine falls on both.
        order = builds if run % 2 == 0 else builds[::-1]
        for name, env in order:
            figures[name].append(one_run(args.viewer, args.scale, args.latency_frames,
                                         args.rate_frames, env))

    def spread(values, unit, factor=1.0):
        values = sorted(v * factor for v in values)
        return "%.2f / %.2f / %.2f %s" % (values[0], statistics.median(values), values[-1], unit)

    print("Side by side over %d alternating runs (min / median / max; %d frames for latency, "
          "%d for rate, each run):" % (args.runs, args.latency_frames, args.rate_frames))
    for name, _ in builds:
        runs = figures[name]
        print("  %-16s terminator -> pixels median %s; %s full frames; threads %d"
              % (name, spread([r[0] for r in runs], "ms", 1000), spread([r[1] for r in runs],
                                                                          "frames/s"),
                 max(r[2] for r in runs)))
    classic, compat = (figures[name] for name, _ in builds)
    latency_ratio = [c[0] / k[0] for c, k in zip(compat, classic)]
    rate_ratio = [c[1] / k[1] for c, k in zip(compat, classic)]
    print("  compat / classic, run by run: latency %s, frame rate %s"
          % (spread(latency_ratio, "x"), spread(rate_ratio, "x")))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", default="build/qavel-viewer")
    parser.add_argument("--latency-frames", type=int, default=100)
    parser.add_argument("--rate-frames", type=int, default=400)
    parser.add_argument("--silent-seconds", type=float, default=2.0)
    parser.add_argument("--scale", type=int, default=1, help="the viewer's --scale")
    parser.add_argument("--compat-lib", help="folder of sdl12-compat's libSDL-1.2.so.0: measure "
                        "classic SDL and sdl12-compat side by side")
    parser.add_argument("--runs", type=int, default=5, help="runs of each build, side by side")
    parser.add_argument("--compat-env", action="append", default=[], metavar="NAME=VALUE",
                        help="a setting for the sdl12-compat runs only (repeatable)")
    args = parser.parse_args()
    if args.compat_lib:
        side_by_side(args)
        return

    device = Device()
    viewer = Viewer(args.viewer, ports={1: device.path}, args=["--scale", str(args.scale)])
    try:
        viewer.key("1")
        viewer.wait_caption("Qavel Screen Capture - COM1")

        cpu = silent_cpu(viewer, args.silent_seconds)
        print("CPU over a %.1f s silent line, per thread:" % args.silent_seconds)
        for tid, seconds in sorted(cpu.items()):
            role = "main thread (event loop polls without pause)" if tid == viewer.process.pid else "link thread"
            print("  tid %-8d %6.3f s  %5.1f%%  %s" % (tid, seconds, 100 * seconds / args.silent_seconds, role))

        samples = latency(viewer, device, args.latency_frames)
        samples.sort()
        print("terminator -> pixels on the X server over %d frames: median %.3f ms, 90%% %.3f ms, worst %.3f ms"
              % (len(samples), 1000 * statistics.median(samples),
                 1000 * samples[int(0.9 * (len(samples) - 1))], 1000 * samples[-1]))

        fps, bytes_per_second = frame_rate(viewer, device, args.rate_frames)
        print("full 320x240 frames as fast as the line takes them: %.0f frames/s (%.1f MB/s on the line)"
              % (fps, bytes_per_second / 1e6))
        viewer.key("Escape")
        print("viewer exit status:", viewer.wait_exit())
    finally:
        viewer.close()
        device.close()


if __name__ == "__main__":
    main()
