#!/usr/bin/python3
"""Paired whole-process runs of our program and a yardstick on the same input.

Runs alternate (ours, theirs, ours, theirs, ...) so that load from elsewhere on
the machine falls on both alike; each pair gives a ratio ours / theirs of wall
time and of peak resident memory, and the medians of the ratios are printed.
Lines of either program's output matching --show are printed with each run.

usage: paired_runs.py --pairs N --label TEXT --ours 'CMD' --theirs 'CMD' [--show REGEX]
"""
import argparse
import re
import shlex
import statistics
import subprocess
import tempfile


def run(command, show):
    with tempfile.NamedTemporaryFile(mode="r", suffix=".time") as timing:
        result = subprocess.run(["/usr/bin/time", "-o", timing.name, "-f", "%e %M"] + shlex.split(command),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wall, rss_kb = timing.read().split()[-2:]
    if result.returncode != 0:
        raise SystemExit(f"failed ({result.returncode}): {command}\n{result.stdout[-2000:]}")
    shown = [line.strip() for line in result.stdout.splitlines() if show and re.search(show, line)]
    return float(wall), int(rss_kb) / 1024.0, shown


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--label", default="")
    parser.add_argument("--ours", required=True)
    parser.add_argument("--theirs", required=True)
    parser.add_argument("--show", default="")
    args = parser.parse_args()
    wall_ratios, rss_ratios = [], []
    print(f"== paired runs: {args.label} ==")
    for pair in range(args.pairs):
        ours = run(args.ours, args.show)
        theirs = run(args.theirs, args.show)
        wall_ratios.append(ours[0] / theirs[0])
        rss_ratios.append(ours[1] / theirs[1])
        print(f"pair {pair + 1}: wall ours {ours[0]:.2f} s, theirs {theirs[0]:.2f} s, ratio {wall_ratios[-1]:.2f}; "
              f"peak RSS ours {ours[1]:.0f} MB, theirs {theirs[1]:.0f} MB")
        for who, lines in (("  ours", ours[2]), ("  theirs", theirs[2])):
            for line in lines:
                print(f"{who}: {line}")
    print(f"median ratio ours/theirs: wall {statistics.median(wall_ratios):.2f} "
          f"(range {min(wall_ratios):.2f}-{max(wall_ratios):.2f}), "
          f"peak RSS {statistics.median(rss_ratios):.2f}")


if __name__ == "__main__":
    main()
