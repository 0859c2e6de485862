#!/usr/bin/env python3
"""Whole-process comparison: lumasplit against the I/O floor (the library's
share of a run alone) and against ImageMagick, on one generated 8000 x 6000
greyscale image saved as PNG, uncompressed TIFF and PGM.

Runs are paired and alternated (tool then floor, floor then tool, ...) so
that machine noise falls on both sides; each pair gives one ratio and the
median of the ratios is reported, for wall time and for peak memory.

Usage: compare_runs.py BUILD_DIR [--runs N] [--magick-runs N] [--size W H]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FORMATS = [("PNG", "page.png", 1.03), ("uncompressed TIFF", "page.tif", 1.20), ("PGM", "page.pgm", 1.05)]
MEMORY_GOAL = 1.02
MAGICK_GOAL = 3.0


def timed_run(argv, cwd):
    """Runs argv in cwd with no output; returns (seconds, peak RSS in KiB)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"failed ({child.returncode}): {' '.join(argv)}")
    return elapsed, usage.ru_maxrss


def paired_ratios(first, second, runs):
    """Median of first/second over alternating paired runs, for time and memory."""
    times, memories = [], []
    for i in range(runs):
        if i % 2 == 0:
            a, b = first(), second()
        else:
            b, a = second(), first()
        times.append(a[0] / b[0])
        memories.append(a[1] / b[1])
    return statistics.median(times), statistics.median(memories)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--magick-runs", type=int, default=3)
    parser.add_argument("--size", type=int, nargs=2, default=[8000, 6000], metavar=("W", "H"))
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    tool = os.path.join(build, "lumasplit")
    floor = os.path.join(build, "bench", "io_floor")
    magick = shutil.which("convert")

    with tempfile.TemporaryDirectory(prefix="lumasplit-bench-") as work:
        subprocess.run([os.path.join(build, "bench", "make_bench_images"), work, *map(str, args.size)],
                       check=True, stdout=subprocess.DEVNULL)
        bits = os.path.join(work, "page.bits")
        tool_dir, floor_dir, magick_dir = (os.path.join(work, d) for d in ("tool", "floor", "magick"))
        for d in (tool_dir, floor_dir, magick_dir):
            os.mkdir(d)

        print(f"{args.size[0]} x {args.size[1]} greyscale, median of {args.runs} paired runs "
              f"({args.magick_runs} against ImageMagick)\n")
        print("| input | tool / floor, time | goal | tool / floor, peak memory | goal "
              "| ImageMagick / tool, time | goal | ImageMagick / floor, time |")
        print("|---|---|---|---|---|---|---|---|")
        missed = []
        for label, name, time_goal in FORMATS:
            image = os.path.join(work, name)
            run_tool = lambda: timed_run([tool, image], tool_dir)
            run_floor = lambda: timed_run([floor, image, bits], floor_dir)
            time_ratio, memory_ratio = paired_ratios(run_tool, run_floor, args.runs)
            with open(os.path.join(tool_dir, "filtered.tif"), "rb") as a, \
                    open(os.path.join(floor_dir, "filtered.tif"), "rb") as b:
                if a.read() != b.read():
                    sys.exit(f"{label}: the tool's filtered.tif differs from the floor's")
            magick_cell = floor_cell = "not installed"
            if magick:
                run_magick = lambda: timed_run(
                    [magick, "-limit", "memory", "16GiB", "-limit", "map", "16GiB", image,
                     "-threshold", "50%", "-depth", "1", "-compress", "group4", "out.tif"], magick_dir)
                magick_ratio, _ = paired_ratios(run_magick, run_tool, args.magick_runs)
                # The most any tool built on the library could reach.
                floor_ratio, _ = paired_ratios(run_magick, run_floor, args.magick_runs)
                magick_cell, floor_cell = f"{magick_ratio:.2f}", f"{floor_ratio:.2f}"
                if magick_ratio < MAGICK_GOAL:
                    missed.append(f"ImageMagick / tool on {label}")
            if time_ratio > time_goal:
                missed.append(f"time on {label}")
            if memory_ratio > MEMORY_GOAL:
                missed.append(f"memory on {label}")
            print(f"| {label} | {time_ratio:.3f} | <= {time_goal:.2f} | {memory_ratio:.3f} | <= {MEMORY_GOAL:.2f} "
                  f"| {magick_cell} | >= {MAGICK_GOAL:.0f} | {floor_cell} |")
        print("\nall goals met" if not missed else "\ngoals missed: " + ", ".join(missed))
        return 0


if __name__ == "__main__":
    sys.exit(main())
