#!/usr/bin/env bash
# The README's install command: pip builds and installs the package offline into a
# scratch virtual environment that sees the system's NumPy and scikit-learn, and the
# installed package fits, predicts and pickles from there, outside the source tree.
# Usage: install_test.sh [PYTHON]   (default /usr/bin/python3)
set -euo pipefail
python=${1:-/usr/bin/python3}
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$python" -m venv --system-site-packages "$scratch/venv"
(cd "$root" && "$scratch/venv/bin/pip" install --quiet --no-build-isolation --no-index \
  --no-cache-dir .)
cd "$scratch"
"$scratch/venv/bin/python" - "$scratch/venv" <<'PY'
import pickle, sys
import numpy as np
import vintrel

assert vintrel.__file__.startswith(sys.argv[1]), vintrel.__file__
X = np.random.RandomState(0).uniform(1, 3, size=(50, 2))
y = X[:, 0] * X[:, 1]
model = vintrel.SymbolicRegressor(population=100, steps=5000, random_state=3).fit(X, y)
assert model.score(X, y) > 0.9999, model.expression_
again = pickle.loads(pickle.dumps(model))
assert (again.predict(X) == model.predict(X)).all()
print(f"installed {vintrel.__version__} in {sys.argv[1]}: y = {model.expression_}")
PY
