#!/usr/bin/env python3
"""The table of one or more JSON-lines files of bench/sr/run.py: per family and noise
level, and in all. Usage: bench/sr/summary.py RUNS.jsonl [MORE.jsonl ...] [--by problem]"""

import argparse
import json
import statistics
import sys


def rows_of(paths):
    for path in paths:
        with open(path) as f:
            for text in f:
                if text.strip():
                    yield json.loads(text)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def line(label, runs):
    n = len(runs)
    solved = sum(r["solved"] for r in runs)
    exact = [r for r in runs if r["exact"]]
    ratio = median([r["length"] / r["true_length"] for r in exact])
    r2 = median([r.get("test_r2") for r in runs])
    length = median([r.get("length") for r in runs])
    seconds = median([r["seconds"] for r in runs])
    evaluations = median([r.get("evaluations", r.get("steps", r["budget"])) for r in runs])
    def fmt(v, pattern):
        return "-" if v is None else format(v, pattern)
    return (f"| {label} | {n} | {solved} ({100 * solved / n:.0f} %) | "
            f"{len(exact)} ({100 * len(exact) / n:.0f} %) | {fmt(r2, '.4f')} | "
            f"{fmt(length, '.0f')} | {fmt(ratio, '.2f')} | {fmt(seconds, '.2f')} | "
            f"{fmt(evaluations, '.0f')} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("runs", nargs="+")
    parser.add_argument("--by", choices=["family", "problem"], default="family")
    args = parser.parse_args()
    runs = list(rows_of(args.runs))
    if not runs:
        print("summary.py: no runs", file=sys.stderr)
        return 1
    print("| problems | runs | solved | exact | median test R^2 | median length | "
          "length / true, exact runs | median seconds | evaluations |")
    print("|---|---|---|---|---|---|---|---|---|")
    groups = {}
    for r in runs:
        key = (r[args.by], r["noise"])
        groups.setdefault(key, []).append(r)
    order = list(dict.fromkeys(r[args.by] for r in runs))
    for key in sorted(groups, key=lambda k: (k[1], order.index(k[0]))):
        name, noise = key
        print(line(f"{name}" + (f", noise {noise:g}" if noise else ""), groups[key]))
    for noise in sorted({r["noise"] for r in runs}):
        chosen = [r for r in runs if r["noise"] == noise]
        print(line(f"**all, noise {noise:g}**", chosen))
    print(line("**in all**", runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
