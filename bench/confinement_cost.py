#!/usr/bin/env python3
"""What confinement adds to one whole run of the tool on the bundled sample:
the tool against the same main() built without the confinement call
(bench/no_confinement.cpp), in paired runs alternated (confined then not,
not then confined, ...) so that machine noise falls on both sides. Reports
the median of the per-pair differences and of the ratios, once with
filtered.tif present beforehand and once absent (a first run in a folder,
where the tool makes the file and forks before confining itself).

Usage: confinement_cost.py BUILD_DIR [--runs N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

# What confinement may add to a run, with filtered.tif present and absent.
GOALS_MS = {"present": 0.3, "absent": 0.5}


def timed_run(argv, cwd, output_present):
    """Runs argv in cwd with no output, filtered.tif there beforehand or
    not; returns its wall time in seconds."""
    output = os.path.join(cwd, "filtered.tif")
    if not output_present and os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
    print("| filtered.tif | confined - unconfined, per run | goal | confined / unconfined |")
    print("|---|---|---|---|")
    missed = []
    for state, goal in GOALS_MS.items():
        present = state == "present"
        with tempfile.TemporaryDirectory(prefix="lumasplit-bench-") as work:
            timed_run(confined, work, True)
            differences, ratios = [], []
            for i in range(args.runs):
                if i % 2 == 0:
                    a, b = timed_run(confined, work, present), timed_run(unconfined, work, present)
                else:
                    b, a = timed_run(unconfined, work, present), timed_run(confined, work, present)
                differences.append(a - b)
                ratios.append(a / b)
        added_ms = statistics.median(differences) * 1000
        print(f"| {state} | {added_ms:.3f} ms | <= {goal} ms | {statistics.median(ratios):.3f} |")
        if added_ms > goal:
            missed.append(state)
    print("\ngoal met" if not missed else f"\ngoal missed: confinement cost, filtered.tif {', '.join(missed)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
