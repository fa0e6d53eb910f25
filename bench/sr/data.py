"""Drawing a problem's training and test rows and writing them as CSV.

Every draw is seeded from the problem's name, so the data of a problem is the same on
every run of the benchmark. Inputs are rounded to float32 before the target is computed
(vintrel-fit reads float32), so a noise-free target is the formula's exact value on the
inputs the search sees, up to float32 rounding of the target itself. Noise, where asked
for, goes on the training target only: Gaussian, with a standard deviation of the level
times the standard deviation of the noise-free training target. Test targets are never
noisy, so that test R^2 and RMSE measure the distance to the truth.
"""

import itertools
import zlib
from pathlib import Path

import numpy as np
import sympy

from problems import Problem


def symbols_of(problem: Problem):
    """The problem's variables as SymPy symbols (positive where their ranges are)."""
    return [sympy.Symbol(v, positive=True) if problem.positive else sympy.Symbol(v, real=True)
            for v in problem.variables]


def truth(problem: Problem):
    """The problem's formula as a SymPy expression over symbols_of(problem)."""
    names = {s.name: s for s in symbols_of(problem)}
    return sympy.parse_expr(problem.formula, local_dict=names)


def _draw(sampling, rng):
    if all(s[0] == "U" for s in sampling):
        counts = {s[3] for s in sampling}
        assert len(counts) == 1, "uniform draws of one problem share their row count"
        return [rng.uniform(s[1], s[2], s[3]) for s in sampling]
    assert all(s[0] == "E" for s in sampling), "one problem's draw is all U or all E"
    axes = [np.arange(s[1], s[2] + s[3] / 2, s[3]) for s in sampling]
    grid = np.array(list(itertools.product(*axes)))
    return [grid[:, k] for k in range(len(axes))]


def seed_of(name: str, part: str) -> int:
    return zlib.crc32(f"{name}/{part}".encode())


def rows(problem: Problem, part: str, noise: float = 0.0):
    """(inputs as float32 columns, target in float64) of part "train" or "test"."""
    rng = np.random.default_rng(seed_of(problem.name, part))
    sampling = problem.train if part == "train" else problem.test
    columns = [np.asarray(c, dtype=np.float32) for c in _draw(sampling, rng)]
    f = sympy.lambdify(symbols_of(problem), truth(problem), modules="numpy")
    y = np.asarray(f(*[c.astype(np.float64) for c in columns]), dtype=np.float64)
    y = np.broadcast_to(y, columns[0].shape).copy()
    assert np.all(np.isfinite(y)), f"{problem.name}: the formula is not finite on its {part} rows"
    if noise > 0.0:
        noise_rng = np.random.default_rng(seed_of(problem.name, f"noise-{noise}"))
        y = y + noise_rng.normal(0.0, noise * np.std(y), y.shape)
    return columns, y


def write_csv(path: Path, names, columns, y):
    with open(path, "w") as out:
        out.write(",".join(list(names) + ["target"]) + "\n")
        texts = [[np.format_float_scientific(v, unique=True, trim="-") for v in c]
                 for c in columns]
        for r in range(len(y)):
            out.write(",".join([t[r] for t in texts] + [repr(float(y[r]))]) + "\n")


def write_problem(problem: Problem, noise: float, folder: Path):
    """Writes train.csv and test.csv of the problem at this noise level into `folder`;
    returns the test target's range (max - min)."""
    folder.mkdir(parents=True, exist_ok=True)
    train_x, train_y = rows(problem, "train", noise)
    test_x, test_y = rows(problem, "test")
    write_csv(folder / "train.csv", problem.variables, train_x, train_y)
    write_csv(folder / "test.csv", problem.variables, test_x, test_y)
    return float(np.max(test_y) - np.min(test_y))
