#!/usr/bin/env python3
"""Whether vintrel-fit's printed formulas compute what its models compute, and how the
reported formula is chosen, on the benchmark's problems.

For every run (problem, seed, selection rule) the model file is read; every front entry's
printed formula is evaluated with NumPy as plain math on the training and test rows and
compared with `vintrel-fit predict --entry K` on the same rows. Prints one line per
selection rule: front entries that differ (see differs()), the median of reported length minus the truth's length, and the
runs whose reported formula has a higher test RMSE than a shorter front entry.

Usage: bench/sr/honesty.py VINTREL_FIT [--seeds N] [--steps S] [--problems REGEX]
                           [--select RULE,...] [--jobs J] [--out FILE.jsonl]
"""

import argparse
import csv
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check  # noqa: E402
import data  # noqa: E402
from problems import PROBLEMS  # noqa: E402

FUNCTIONS = {n: getattr(np, n) for n in ("sqrt", "log", "exp", "sin", "cos", "tanh", "abs")}


def read_columns(path):
    with open(path) as f:
        rows = list(csv.DictReader(f))
    return {k: np.array([float(r[k]) if r[k] != "" else np.nan for r in rows]) for k in rows[0]}


def evaluate(text, names, columns, dtype):
    env = dict(FUNCTIONS)
    env.update({v: columns[c].astype(np.float32).astype(dtype) for v, c in names.items()})
    with np.errstate(all="ignore"):
        return np.asarray(eval(text.replace("^", "**"), {"__builtins__": {}}, env), dtype=float)


# The model's operators on doubles, as their meanings in the model file say.
OPERATORS = {
    "add": lambda a, b: a + b, "sub": lambda a, b: a - b, "mul": lambda a, b: a * b,
    "div": lambda a, b: a / b, "pow": np.power, "neg": np.negative, "square": np.square,
    "sqrt": np.sqrt, "exp": np.exp, "log": np.log, "sin": np.sin, "cos": np.cos,
    "tanh": np.tanh, "abs": np.abs, "sqrtabs": lambda a: np.sqrt(np.abs(a)),
    "logabs": lambda a: np.log(np.abs(a)), "powabs": lambda a, b: np.power(np.abs(a), b),
    "aq": lambda a, b: a / np.sqrt(1 + b * b),
}


def exact(formula, model, columns):
    """The model's expression (its engine text), scaled, on these rows in double but its
    constant subexpressions: what the model computes, but for float32 rounding."""
    tokens = formula["expression"].replace("(", " ( ").replace(")", " ) ").split()
    position = 0

    def next_value():
        nonlocal position
        token = tokens[position]
        position += 1
        if token != "(":
            if token.startswith("c="):  # a constant of its own value
                return np.float32(float(token[2:]))
            return columns[model["inputs"][int(token[1:])]].astype(np.float32).astype(float)
        name = tokens[position]
        position += 1
        args = [next_value()]
        while tokens[position] != ")":
            args.append(next_value())
        position += 1
        if all(isinstance(a, np.float32) for a in args):
            # A constant subexpression, which the formula shows folded as the model
            # computes it: in float32.
            return np.float32(OPERATORS[name](*args))
        return OPERATORS[name](*[np.float64(a) if isinstance(a, np.float32) else a
                                 for a in args])

    with np.errstate(all="ignore"):
        f = next_value()
        rows = len(next(iter(columns.values())))
        if formula["b"] == 0:
            return np.full(rows, formula["a"])
        return np.broadcast_to(formula["a"] + formula["b"] * f, (rows,))


def differs(formula, model, columns, want):
    """Whether the printed formula computes other values than the model on these rows:
    where predict's value `want` is a NaN or an infinity, the report's text read in
    float32 (whose range the model has) must be one too; elsewhere the model file's text
    at full precision, read in double, must give what the model's expression gives in
    double (so that float32 rounding inside the expression, which the simplified text
    need not repeat, does not count), within a relative 1e-6 (and 1e-7 of its largest value
    where it crosses 0); and the report's text, whose
    numbers keep float32 precision, within 1e-6 of the largest number it shows or value
    it takes (a + b*f rounds at the scale of its terms where they cancel)."""
    names = dict(zip(model["variables"], model["inputs"]))
    short, full = formula["infix"], formula["infix_full"]
    got32 = np.broadcast_to(evaluate(short, names, columns, np.float32), want.shape)
    if not np.array_equal(np.isfinite(got32), np.isfinite(want)):
        return True
    truth = exact(formula, model, columns)
    finite = np.isfinite(want) & np.isfinite(truth)
    if not finite.any():
        return False
    largest = float(np.max(np.abs(truth[finite])))
    got = np.broadcast_to(evaluate(full, names, columns, np.float64), want.shape)
    if not np.allclose(got[finite], truth[finite], rtol=1e-6, atol=1e-7 * largest):
        return True
    numbers = [abs(float(v)) for v in re.findall(r"\d+\.?\d*(?:e[-+]?\d+)?", short)]
    got = np.broadcast_to(evaluate(short, names, columns, np.float64), want.shape)
    return not np.allclose(got[finite], truth[finite], rtol=1e-6,
                           atol=1e-6 * max([largest] + numbers))


def predictions(fit, model_path, csv_path, entry):
    done = subprocess.run([fit, "predict", str(model_path), str(csv_path), "--entry", str(entry)],
                          capture_output=True, text=True, check=True)
    rows = list(csv.DictReader(done.stdout.splitlines()))
    return np.array([float(r["prediction"]) if r["prediction"] != "" else np.nan for r in rows])


def one_run(job):
    problem, seed, rule, args, folder = job
    model_path = folder / f"model-{seed}-{rule}.json"
    command = [args.fit, str(folder / "train.csv"), "--test", str(folder / "test.csv"),
               "--target", "target", "--ops", problem.ops, "--seed", str(seed), "--islands", "1",
               "--steps", str(args.steps), "--select", rule, "-o", str(model_path), "-q"]
    subprocess.run(command, capture_output=True, text=True, check=True)
    model = json.loads(model_path.read_text())
    front = model["front"]
    different = 0
    for k, entry in enumerate(front, start=1):
        for part in ("train", "test"):
            csv_path = folder / f"{part}.csv"
            want = predictions(args.fit, model_path, csv_path, k)
            if differs(entry, model, read_columns(csv_path), want):
                different += 1
                break
    best = model["best"]
    shorter_better = any(f["length"] < best["length"] and f["test"]["rmse"] is not None and
                         best["test"]["rmse"] is not None and
                         f["test"]["rmse"] < best["test"]["rmse"] for f in front)
    return {"problem": problem.name, "seed": seed, "select": rule, "entries": len(front),
            "different": different, "length": best["length"],
            "true_length": check.core_length(problem.formula, problem.ops),
            "shorter_better": shorter_better, "formula": best["infix"],
            "test_nonfinite": best["test"]["nonfinite"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("fit")
    parser.add_argument("--seeds", type=int, default=2)
    parser.add_argument("--steps", type=int, default=50000)
    parser.add_argument("--problems", default="^(nguyen|keijzer|feynman)")
    parser.add_argument("--select", default="validation,score,accuracy")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 3))
    parser.add_argument("--out", default="")
    args = parser.parse_args()
    chosen = [p for p in PROBLEMS if re.search(args.problems, p.name)]
    rules = args.select.split(",")
    with tempfile.TemporaryDirectory(prefix="vintrel-honesty-") as scratch:
        jobs = []
        for problem in chosen:
            folder = Path(scratch) / problem.name
            data.write_problem(problem, 0.0, folder)
            jobs += [(problem, seed, rule, args, folder) for seed in range(1, args.seeds + 1)
                     for rule in rules]
        with ProcessPoolExecutor(max_workers=args.jobs) as pool:
            lines = list(pool.map(one_run, jobs))
    if args.out:
        with open(args.out, "w") as out:
            for line in lines:
                out.write(json.dumps(line) + "\n")
    print("select      runs  front entries differing  median length - true  shorter entry better on test")
    for rule in rules:
        mine = [line for line in lines if line["select"] == rule]
        entries = sum(line["entries"] for line in mine)
        different = sum(line["different"] for line in mine)
        excess = float(np.median([line["length"] - line["true_length"] for line in mine]))
        shorter = sum(line["shorter_better"] for line in mine)
        print(f"{rule:<10} {len(mine):5}  {different:6} of {entries:<6}           {excess:+8.1f}"
              f"              {shorter:4} of {len(mine)}")


if __name__ == "__main__":
    sys.exit(main())
