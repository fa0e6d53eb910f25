#!/usr/bin/env bash
# Remakes docs/report.png, the README's picture of a report: vintrel-fit on a made-up
# drag data set (force = 0.6 * area * speed^2, with noise) with --report, then the top
# of the page as headless Chromium shows it at a laptop's width.
# Usage: tools/report_screenshot.sh [VINTREL_FIT]   (default build/release/fit/vintrel-fit)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/require.sh
require_packages chromium python3-html5lib python3-lxml python3-pil python3-numpy
fit=${1:-build/release/fit/vintrel-fit}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
awk 'BEGIN {
  srand(7); print "speed,area,force"
  for (i = 0; i < 3000; i++) {
    v = 1 + 29 * rand(); a = 0.5 + 2 * rand(); n = (rand() + rand() + rand() - 1.5) * 20
    printf "%.5g,%.5g,%.6g\n", v, a, 0.6 * a * v * v + n
  }
}' > "$dir/drag.csv"
(cd "$dir" && "$OLDPWD/$fit" drag.csv --seed 2 --islands 4 --population 1000 --steps 50000 \
  --ops add,sub,mul,div,square -q --report drag.html >/dev/null)
/usr/bin/python3 tests/fit/report_browser_test.py "$dir/drag.html" --shoot docs/report.png
