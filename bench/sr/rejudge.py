#!/usr/bin/env python3
"""Judges stored runs again with today's judge (check.py), so that runs of different days
compare under one rule: reads run.py's JSON lines and writes them with solved, exact and
exact_by worked out afresh from each line's formula and test figures.
Usage: bench/sr/rejudge.py IN.jsonl [--out OUT.jsonl]."""

import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check  # noqa: E402
import data  # noqa: E402
from problems import PROBLEMS  # noqa: E402


def rejudged(line: dict, problems: dict) -> dict:
    """`line` judged again; a failed run or one without a formula keeps its verdict."""
    if line.get("status") != 0 or line.get("formula") is None:
        return line
    problem = problems[line["problem"]]
    symbols = {s.name: s for s in data.symbols_of(problem)}
    report = {k: line[k] for k in ("formula", "test_r2", "test_rmse")}
    return {**line, **check.judge(report, data.truth(problem), symbols, line["noise"],
                                  line["test_range"])}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("runs", help="run.py's JSON lines")
    parser.add_argument("--out", default="-", help="the lines judged again (- : standard output)")
    args = parser.parse_args()
    problems = {p.name: p for p in PROBLEMS}
    with open(args.runs) as f:
        lines = [json.loads(text) for text in f if text.strip()]
    out = sys.stdout if args.out == "-" else open(args.out, "w")
    changed = 0
    for line in lines:
        again = rejudged(line, problems)
        changed += again["exact"] != line.get("exact")
        out.write(json.dumps(again) + "\n")
    if out is not sys.stdout:
        out.close()
    print(f"{len(lines)} runs, {changed} judged otherwise", file=sys.stderr)


if __name__ == "__main__":
    main()
