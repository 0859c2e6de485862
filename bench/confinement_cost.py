#!/usr/bin/env python3
"""What confinement adds to one whole run of the tool on the bundled sample:
the tool against the same main() built without the confinement call
(tests/no_confinement.cpp), in paired runs alternated (confined then not,
not then confined, ...) so that machine noise falls on both sides. Reports
the median of the per-pair differences and of the ratios: with filtered.tif
present beforehand, absent (a first run in a folder, where the tool makes
the file and forks before confining itself), and present with stdout and
stderr a terminal (where the tool forks to keep the terminal from the
decoder, and relays its output).

Usage: confinement_cost.py BUILD_DIR [--runs N]
"""

import argparse
import os
import pty
import threading
import statistics
import subprocess
import sys
import tempfile
import time

# What confinement may add to a run: with filtered.tif present, at most
# 0.4 ms; absent, at most 15 % of the run; on a terminal it is stated alone.
GOALS = {"present": ("ms", 0.4), "absent": ("ratio", 1.15), "terminal": None}


class Terminal:
    """A pseudo-terminal whose far side is read, and dropped, as the tool writes."""

    def __init__(self):
        self.far, self.near = pty.openpty()
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        try:
            while os.read(self.far, 65536):
                pass
        except OSError:
            pass


def timed_run(argv, cwd, output_present, terminal=None):
    """Runs argv in cwd, its output dropped or written to `terminal`,
    filtered.tif there beforehand or not; returns its wall time in seconds."""
    output = os.path.join(cwd, "filtered.tif")
    if not output_present and os.path.exists(output):
        os.remove(output)
    sink = terminal.near if terminal else subprocess.DEVNULL
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdout=sink, stderr=sink)
    _, status = os.waitpid(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(argv)}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=1001)
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sample = os.path.join(source, "samples", "cells.png")
    confined = [os.path.join(build, "lumasplit"), sample]
    unconfined = [os.path.join(build, "lumasplit_unconfined"), sample]

    print(f"samples/cells.png, median of {args.runs} paired whole-process runs\n")
    print("| run | confined - unconfined, per run | confined / unconfined | goal | |")
    print("|---|---|---|---|---|")
    terminal = Terminal()
    missed = []
    for state, goal in GOALS.items():
        present = state != "absent"
        on = terminal if state == "terminal" else None
        with tempfile.TemporaryDirectory(prefix="lumasplit-bench-") as work:
            timed_run(confined, work, True, on)
            differences, ratios = [], []
            for i in range(args.runs):
                if i % 2 == 0:
                    a = timed_run(confined, work, present, on)
                    b = timed_run(unconfined, work, present, on)
                else:
                    b = timed_run(unconfined, work, present, on)
                    a = timed_run(confined, work, present, on)
                differences.append(a - b)
                ratios.append(a / b)
        added_ms = statistics.median(differences) * 1000
        ratio = statistics.median(ratios)
        if goal is None:
            verdict, goal_text = "stated", "none"
        else:
            kind, bound = goal
            met = (added_ms if kind == "ms" else ratio) <= bound
            goal_text = f"<= {bound} ms" if kind == "ms" else f"ratio <= {bound}"
            verdict = "met" if met else "missed"
            if not met:
                missed.append(state)
        label = {"present": "filtered.tif present", "absent": "filtered.tif absent",
                 "terminal": "present, on a terminal"}[state]
        print(f"| {label} | {added_ms:.3f} ms | {ratio:.3f} | {goal_text} | {verdict} |")
    print("\ngoal met" if not missed else f"\ngoal missed: confinement cost, {', '.join(missed)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
