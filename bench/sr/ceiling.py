#!/usr/bin/env python3
"""What the best search could score on each problem: the true formula itself, scaled to
the training rows as vintrel-fit scales every formula (target ~ a * f + b, least squares
over all training rows), then judged on the test rows as a run is. On noise-free rows
this is the truth (test R^2 1); on noisy rows the noise moves a and b, and with few rows
it can move them far enough that even the truth is not "solved" (test R^2 >= 0.999).

The noise of a problem and level is drawn once, whatever the run's seed, so a problem
whose truth is not solved here is solved by no seed of a search that reports the truth.

Usage: bench/sr/ceiling.py [--problems REGEX] [--by problem]
"""

import argparse
import re
import sys
from pathlib import Path

import numpy as np
import sympy

sys.path.insert(0, str(Path(__file__).resolve().parent))
import data  # noqa: E402
from problems import NOISE_LEVELS, PROBLEMS  # noqa: E402

SOLVED_R2 = 0.999


def values(problem, columns):
    f = sympy.lambdify(data.symbols_of(problem), data.truth(problem), modules="numpy")
    v = np.asarray(f(*[c.astype(np.float64) for c in columns]), dtype=np.float64)
    return np.broadcast_to(v, columns[0].shape)


def scaled_truth_r2(problem, noise):
    """Test R^2 of the truth with its scale and offset fitted on the training rows."""
    train_x, train_y = data.rows(problem, "train", noise)
    test_x, test_y = data.rows(problem, "test")
    f = values(problem, train_x)
    a, b = np.linalg.lstsq(np.column_stack([f, np.ones_like(f)]), train_y, rcond=None)[0]
    predicted = a * values(problem, test_x) + b
    residual = np.sum((test_y - predicted) ** 2)
    spread = np.sum((test_y - np.mean(test_y)) ** 2)
    return 1.0 - residual / spread


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--problems", default="", help="regular expression on names")
    parser.add_argument("--by", choices=["family", "problem"], default="family")
    args = parser.parse_args()
    groups = {}
    for problem in PROBLEMS:
        if not re.search(args.problems, problem.name):
            continue
        for noise in [0.0] + (list(NOISE_LEVELS) if problem.noisy else []):
            r2 = scaled_truth_r2(problem, noise)
            key = problem.name if args.by == "problem" else problem.family
            label = key if noise == 0.0 else f"{key}, noise {noise}"
            groups.setdefault(label, []).append(r2)
    print("| problems | problems run | truth solved | lowest test R^2 of the scaled truth |")
    print("|---|---|---|---|")
    total = solved_total = 0
    for label, r2s in groups.items():
        solved = sum(r >= SOLVED_R2 for r in r2s)
        total += len(r2s)
        solved_total += solved
        print(f"| {label} | {len(r2s)} | {solved} ({100 * solved / len(r2s):.0f} %) | "
              f"{min(r2s):.6f} |")
    print(f"| **in all** | {total} | {solved_total} ({100 * solved_total / total:.0f} %) | |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
