#!/usr/bin/env bash
# The symbolic-regression benchmark end to end on a few problems: the runner runs the
# binary it is given and writes one whole JSON line per run, and the summary tables them.
# Usage: sr_smoke_test.sh PYTHON VINTREL_FIT
set -euo pipefail
python=$1
fit=$2
bench=$(cd "$(dirname "$0")/../../bench/sr" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$python" "$bench/run.py" "$fit" --smoke --jobs 2 --out "$dir/runs.jsonl"
"$python" - "$dir/runs.jsonl" <<'PY'
import json, sys
runs = [json.loads(line) for line in open(sys.argv[1])]
assert sorted(r["problem"] for r in runs) == ["feynman-I.12.1", "keijzer-14", "nguyen-1"], runs
for r in runs:
    assert r["status"] == 0 and r["seed"] == 1 and r["noise"] == 0.0, r
    assert r["length"] >= 1 and r["formula"] and r["true_length"] >= 1, r
    assert -1e30 < r["test_r2"] <= 1.0 and r["test_rmse"] >= 0.0 and r["seconds"] > 0.0, r
    assert r["solved"] == (r["test_r2"] >= 0.999), r
PY
"$python" "$bench/summary.py" "$dir/runs.jsonl" > "$dir/table.md"
grep -q '^| \*\*in all\*\* | 3 |' "$dir/table.md" || { cat "$dir/table.md"; exit 1; }

# A binary that fails is reported as failed, by its line and the runner's status.
printf '#!/bin/sh\n[ "$1" = --help ] && exit 0\necho "no such file" >&2; exit 2\n' > "$dir/broken"
chmod +x "$dir/broken"
if "$python" "$bench/run.py" "$dir/broken" --smoke --out "$dir/broken.jsonl" 2> "$dir/err"; then
  echo "the runner passed over failed runs"; exit 1
fi
grep -q '"status": 2' "$dir/broken.jsonl" && grep -q '3 of 3 runs failed' "$dir/err"
echo "benchmark smoke: 3 runs, table written"
