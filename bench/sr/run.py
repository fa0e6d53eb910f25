#!/usr/bin/env python3
"""Runs a vintrel-fit binary on the benchmark's problems and writes one JSON line per run
(fields: bench/sr/README.md). Usage: bench/sr/run.py VINTREL_FIT [options]; --help."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check  # noqa: E402
import data  # noqa: E402
from problems import NOISE_LEVELS, PROBLEMS  # noqa: E402

SMOKE = ["nguyen-1", "feynman-I.12.1", "keijzer-14"]


def budget_flag(fit: str) -> str:
    """--evaluations where the binary has it (every evaluation counted), else --steps."""
    help_text = subprocess.run([fit, "--help"], capture_output=True, text=True).stdout
    return "--evaluations" if "--evaluations" in help_text else "--steps"


def one_run(job):
    problem, noise, seed, args, flag, folder, y_range = job
    command = [args.fit, str(folder / "train.csv"), "--test", str(folder / "test.csv"),
               "--target", "target", "--ops", problem.ops, "--seed", str(seed),
               "--islands", "1", flag, str(args.evaluations), "-q"] + args.extra
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    line = {"problem": problem.name, "family": problem.family, "noise": noise, "seed": seed,
            "budget": args.evaluations, "budget_flag": flag, "seconds": round(seconds, 4),
            "status": done.returncode,
            "true_length": check.core_length(problem.formula, problem.ops)}
    if done.returncode != 0:
        line.update(error=done.stderr.strip()[-500:], solved=False, exact=False, exact_by=None)
        return line
    report = check.parse_report(done.stdout)
    m = re.search(r"^steps: (\d+)", done.stdout, re.M)
    if m:
        line["steps"] = int(m.group(1))
    m = re.search(r"^evaluations: (\d+)", done.stdout, re.M)
    if m:
        line["evaluations"] = int(m.group(1))
    symbols = {s.name: s for s in data.symbols_of(problem)}
    line.update({k: report.get(k) for k in ("formula", "length", "train_r2", "test_r2",
                                             "test_rmse")})
    line["test_range"] = y_range
    line.update(check.judge(report, data.truth(problem), symbols, noise, y_range))
    return line


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("fit", help="the vintrel-fit binary")
    parser.add_argument("--seeds", type=int, default=5, help="seeds per problem (5)")
    parser.add_argument("--first-seed", type=int, default=1, help="the seeds' first (1)")
    parser.add_argument("--evaluations", type=int, default=100000, help="budget per run")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 3),
                        help="processes at once (a third of the cores)")
    parser.add_argument("--problems", default="", help="regular expression on names")
    parser.add_argument("--noise", default="all", choices=["all", "none", "only"],
                        help="noise-free problems, noisy variants, or both")
    parser.add_argument("--smoke", action="store_true",
                        help=f"{', '.join(SMOKE)}, noise-free, one seed, 2000 evaluations")
    parser.add_argument("--out", default="-", help="JSON lines here (- : standard output)")
    parser.add_argument("--extra", default="", help="further vintrel-fit options, one string")
    args = parser.parse_args()
    args.extra = args.extra.split()
    if args.smoke:
        args.seeds, args.first_seed, args.evaluations, args.noise = 1, 1, 2000, "none"
        args.problems = "^(" + "|".join(re.escape(n) for n in SMOKE) + ")$"
    flag = budget_flag(args.fit)
    chosen = [p for p in PROBLEMS if re.search(args.problems, p.name)]
    if not chosen:
        parser.error("no problem matches --problems")
    out = sys.stdout if args.out == "-" else open(args.out, "w")
    with tempfile.TemporaryDirectory(prefix="vintrel-sr-") as scratch:
        jobs = []
        for problem in chosen:
            levels = [] if args.noise == "only" else [0.0]
            if problem.noisy and args.noise != "none":
                levels += list(NOISE_LEVELS)
            for noise in levels:
                folder = Path(scratch) / f"{problem.name}-{noise}"
                y_range = data.write_problem(problem, noise, folder)
                for seed in range(args.first_seed, args.first_seed + args.seeds):
                    jobs.append((problem, noise, seed, args, flag, folder, y_range))
        failed = 0
        with ProcessPoolExecutor(max_workers=args.jobs) as pool:
            for line in pool.map(one_run, jobs):
                failed += line["status"] != 0
                out.write(json.dumps(line) + "\n")
                out.flush()
    if failed:
        print(f"run.py: {failed} of {len(jobs)} runs failed (see their lines)", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
