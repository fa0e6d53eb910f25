#!/usr/bin/env python3
"""Time per counted evaluation of vintrel-fit builds, side by side.

Whole runs (one island, a budget of evaluations, every pass over the training rows
counted, those of the constants' fit included) of a fixed set of the benchmark's
problems, noise-free and noisy, each seed run by every build in turn so that all see the
same machine load. Prints, per build, the user seconds of all its runs summed over the
evaluations they counted (so a build whose runs do more steps for the same evaluations
is not favoured), the steps, and the ratio to the first build.
Usage: bench/sr/per_evaluation.py FIRST_VINTREL_FIT OTHER_VINTREL_FIT... [--rounds N]
"""

import argparse
import re
import resource
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import data  # noqa: E402
from problems import PROBLEMS  # noqa: E402

# name and noise level: four of each family, and three with noise on the target
CHOSEN = [("nguyen-1", 0.0), ("nguyen-7", 0.0), ("nguyen-10", 0.0), ("keijzer-11", 0.0),
          ("korns-2", 0.0), ("korns-4", 0.0), ("vladislavleva-4", 0.0),
          ("vladislavleva-6", 0.0), ("feynman-I.6.2a", 0.0), ("feynman-I.12.11", 0.0),
          ("feynman-I.29.4", 0.0), ("feynman-II.3.24", 0.0), ("nguyen-7", 0.01),
          ("nguyen-10", 0.1), ("feynman-I.12.11", 0.1)]


def run(fit, problem, folder, seed, evaluations):
    """(user seconds, evaluations, steps) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    done = subprocess.run([fit, str(folder / "train.csv"), "--target", "target", "--ops",
                           problem.ops, "--seed", str(seed), "--islands", "1",
                           "--evaluations", str(evaluations), "-q"],
                          capture_output=True, text=True)
    seconds = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before
    counted = re.search(r"^evaluations: (\d+)", done.stdout, re.M)
    steps = re.search(r"^steps: (\d+)", done.stdout, re.M)
    if done.returncode != 0 or not counted or not steps:
        sys.exit(f"{fit} failed on {problem.name}: {done.stderr.strip()[-300:]}")
    return seconds, int(counted.group(1)), int(steps.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("builds", nargs="+", help="vintrel-fit binaries, the first the reference")
    parser.add_argument("--rounds", type=int, default=3, help="rounds over the problems (3)")
    parser.add_argument("--seeds", type=int, default=1, help="seeds per problem (1)")
    parser.add_argument("--evaluations", type=int, default=100000, help="budget per run")
    args = parser.parse_args()
    if len(args.builds) < 2:
        parser.error("two builds or more")
    by_name = {p.name: p for p in PROBLEMS}
    builds = {f"{i + 1}": fit for i, fit in enumerate(args.builds)}
    totals = {side: [0.0, 0, 0] for side in builds}
    with tempfile.TemporaryDirectory(prefix="vintrel-per-evaluation-") as scratch:
        folders = {}
        for name, noise in CHOSEN:
            folders[name, noise] = Path(scratch) / f"{name}-{noise}"
            data.write_problem(by_name[name], noise, folders[name, noise])
        for _ in range(args.rounds):
            for name, noise in CHOSEN:
                for seed in range(1, args.seeds + 1):
                    for side, fit in builds.items():
                        result = run(fit, by_name[name], folders[name, noise], seed,
                                     args.evaluations)
                        for i, value in enumerate(result):
                            totals[side][i] += value
    print(f"{len(CHOSEN)} problems, {args.seeds} seed(s), {args.rounds} round(s), "
          f"{args.evaluations} evaluations a run")
    print(f"{'build':6} {'user s':>9} {'evaluations':>12} {'steps':>10} {'us/evaluation':>14} "
          f"{'us/step':>9} {'/ first':>8}  binary")
    first = None
    for side, (seconds, counted, steps) in totals.items():
        per = 1e6 * seconds / counted
        first = first or per
        print(f"{side:6} {seconds:9.2f} {counted:12d} {steps:10d} {per:14.2f} "
              f"{1e6 * seconds / steps:9.1f} {per / first:8.3f}  {builds[side]}")


if __name__ == "__main__":
    main()
