"""The symbolic-regression benchmark's own pieces: reading a report, the true length,
the judgement of exactness, and the data it draws."""

import resource
import sys
from pathlib import Path

import numpy as np
import pytest
import sympy

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench" / "sr"))
import ceiling  # noqa: E402
import check  # noqa: E402
import data  # noqa: E402
import rejudge  # noqa: E402
from problems import PROBLEMS, Problem  # noqa: E402

REPORT = """seed: 1
target: target  inputs: x
rows: 20 training, 1000 test
steps: 2000 over 1 island
formula: target = 0.5*x^2 - 1.25
length: 3
train: RMSE 1.5e-07  R^2 1.00000000  (20 rows)
test:  RMSE 2.5e-07  R^2 0.99999999  (1000 rows)
front (length, training RMSE, training R^2, test RMSE, formula):
   1  0.3  0.9  0.3  x
"""


def by_name(name):
    return next(p for p in PROBLEMS if p.name == name)


def test_report_is_read_and_a_missing_line_is_an_error():
    found = check.parse_report(REPORT)
    assert found["formula"] == "0.5*x^2 - 1.25"
    assert (found["length"], found["test_rmse"], found["test_r2"]) == (3, 2.5e-07, 0.99999999)
    assert found["train_r2"] == 1.0
    for dropped in ("formula:", "length:", "test:"):
        text = "\n".join(line for line in REPORT.splitlines() if not line.startswith(dropped))
        with pytest.raises(check.ReportError):
            check.parse_report(text)


@pytest.mark.parametrize("formula,ops,length", [
    ("x**3 + x**2 + x", "add,mul", 11),   # powers as products
    ("x**2 + x", "add,mul,square", 4),    # x**2 as square(x) where offered
    ("1.57 + 24.3*x3", "add,mul", 1),     # the scaling is not counted
    ("2*sin(x)*cos(y)", "mul,sin,cos", 5),
    ("q/C", "div", 3),
    ("8/(2 + x**2 + y**2)", "add,mul,div", 11),  # 1/u needs its 1
    ("exp(-theta**2/2)/sqrt(2*pi)", "mul,div,exp,neg", 7),
    ("sqrt(x)", "sqrt", 2),
    ("x**y", "exp,log,mul", 5),           # exp(y*log(x))
])
def test_true_length(formula, ops, length):
    assert check.core_length(formula, ops) == length


X = sympy.Symbol("x", real=True)
NGUYEN_1 = X**3 + X**2 + X


@pytest.mark.parametrize("formula,noise,test_rmse,exact_by", [
    ("x*x*x + x*(x + 1)", 0.0, 1e-3, "symbolic"),
    ("1.0004*x^3 + x^2 + 0.9996*x + 0.001", 0.0, 1e-3, "symbolic"),
    ("1.01*x^3 + x^2 + x", 0.0, 1e-3, None),          # beyond rounding without noise
    ("1.01*x^3 + x^2 + x", 0.1, 1e-3, "symbolic"),    # within it under 10 % noise
    ("x^3 + x^2 + x + 0.1", 0.0, 1e-3, None),         # an offset beyond rounding
    ("x^3 + x^2 + sin(x)", 0.0, 1e-3, None),
    ("sin(x) + x^2", 0.0, 1e-9, "rmse"),              # the error alone decides
    ("sin(x) + x^2", 0.01, 1e-9, None),               # ... only on noise-free data
])
def test_exactness(formula, noise, test_rmse, exact_by):
    report = {"formula": formula, "test_rmse": test_rmse, "test_r2": 0.9999999}
    judged = check.judge(report, NGUYEN_1, {"x": X}, noise, y_range=4.0)
    assert judged == {"solved": True, "exact": exact_by is not None, "exact_by": exact_by}


def test_a_formula_that_sympy_fails_to_simplify_is_not_exact():
    # Reported on Nguyen-9 (seed 14, 100,000 evaluations): sympy's trigonometric rules
    # raise a KeyError on cos(2*cos(y)).
    problem = by_name("nguyen-9")
    symbols = {str(s): s for s in data.symbols_of(problem)}
    report = {"formula": "0.9999989*(((0.2806149*cos(cos(y)) + 0.6892803)*cos(y) - 1.8113347)"
                         "*cos(-2*cos(y) - 2.2322538) + sin(x)) - 0.4482511",
              "test_rmse": 5.55556e-06, "test_r2": 1.0}
    judged = check.judge(report, data.truth(problem), symbols, 0.0, 2.479)
    assert judged == {"solved": True, "exact": False, "exact_by": None}


def test_a_simplification_that_outgrows_its_memory_is_not_exact_and_lifts_its_cap(monkeypatch):
    # exp(1069030*log(x)) in a Nguyen-11 report made sympy expand x**1069030 inside one
    # integer operation, which the alarm cannot interrupt: the address-space cap ends it.
    caps = []

    def greedy(expr, *args, **kwargs):
        caps.append(resource.getrlimit(resource.RLIMIT_AS)[0])
        raise MemoryError  # what the cap makes of an allocation beyond it

    monkeypatch.setattr(sympy, "simplify", greedy)
    before = resource.getrlimit(resource.RLIMIT_AS)
    x = sympy.Symbol("x")
    assert not check.symbolically_equal(x, x, 1e-3)
    assert caps and caps[0] != resource.RLIM_INFINITY and caps[0] > check.SYMBOLIC_BYTES
    assert resource.getrlimit(resource.RLIMIT_AS) == before


def test_exactness_knows_the_truths_own_constants_and_protected_operators():
    h, w = sympy.symbols("h omega", positive=True)
    truth = h / (2 * sympy.pi) * w
    report = {"formula": "0.15914234506246308*h*omega + 0.000184", "test_rmse": 1e-4,
              "test_r2": 0.99999999}
    assert check.judge(report, truth, {"h": h, "omega": w}, 0.01, 3.7)["exact"]
    # A constant of the truth below the tolerance (1/(4 pi) at 10 % noise) is that
    # constant, not a spurious term to drop; a spurious one is still dropped.
    p, r = sympy.symbols("P r", positive=True)
    truth = p / (4 * sympy.pi * r**2)
    for formula, exact in [("0.07967786*P/r^2", True), ("0.0797*P/r^2 + 0.05*P", True),
                           ("0.0797*P/r^2 + 0.3*P", False)]:
        report = {"formula": formula, "test_rmse": 1e-3, "test_r2": 0.99999}
        assert check.judge(report, truth, {"P": p, "r": r}, 0.1, 1.0)["exact"] == exact, formula
    x4 = sympy.Symbol("x4", real=True)
    report = {"formula": "2.13*log(x4) + 3", "test_rmse": 1e-4, "test_r2": 0.9999999}
    assert check.judge(report, 3 + 2.13 * sympy.log(sympy.Abs(x4)), {"x4": x4}, 0.0, 18.0)["exact"]
    report["test_r2"] = 0.99
    assert not check.judge(report, 3 + 2.13 * sympy.log(sympy.Abs(x4)), {"x4": x4}, 0.0, 18.0)[
        "solved"]


def test_data_is_seeded_and_noise_goes_on_the_training_target_only():
    problem = by_name("nguyen-9")
    x, y = data.rows(problem, "train")
    again_x, again_y = data.rows(problem, "train")
    assert all(np.array_equal(a, b) for a, b in zip(x, again_x)) and np.array_equal(y, again_y)
    assert len(x) == 2 and x[0].dtype == np.float32 and len(y) == 100
    assert np.allclose(y, np.sin(x[0].astype(np.float64)) + np.sin(x[1].astype(np.float64) ** 2),
                       rtol=0, atol=1e-12)
    _, noisy = data.rows(problem, "train", 0.1)
    assert 0.05 < np.std(noisy - y) / np.std(y) < 0.15
    test_x, test_y = data.rows(problem, "test")
    assert len(test_y) == 1000 and not np.array_equal(test_x[0][:100], x[0])


def test_grid_sampling_covers_its_axes(tmp_path):
    problem = Problem("grid", "t", "x*y", ["x", "y"], [("E", 0, 1, 0.5), ("E", 0, 2, 1)],
                      [("U", 0, 1, 3), ("U", 0, 1, 3)], "mul")
    (x, y), target = data.rows(problem, "train")
    assert sorted(zip(x.tolist(), y.tolist())) == [(a, b) for a in (0, 0.5, 1) for b in (0, 1, 2)]
    assert data.write_problem(problem, 0.0, tmp_path) >= 0.0
    lines = (tmp_path / "train.csv").read_text().splitlines()
    assert lines[0] == "x,y,target" and len(lines) == 10


def test_the_ceiling_scales_the_truth_to_the_training_rows_and_judges_it_on_the_test_rows():
    # Noise-free, the scaled truth is the truth; noisy, its fitted scale and offset lose a
    # little on the noise-free test rows (judged on the noisy training rows it would lose
    # about the noise's share, 0.01 at ten per cent), and more at ten times the noise.
    problem = by_name("nguyen-1")
    assert ceiling.scaled_truth_r2(problem, 0.0) == pytest.approx(1.0, abs=1e-12)
    small, large = ceiling.scaled_truth_r2(problem, 0.01), ceiling.scaled_truth_r2(problem, 0.1)
    assert 0.999 < large < small < 1.0


def test_rejudging_a_stored_run_applies_todays_judge_and_keeps_a_failed_run():
    problems = {p.name: p for p in PROBLEMS}
    stored = {"problem": "feynman-II.3.24", "noise": 0.1, "status": 0,
              "formula": "0.07967786*P/r^2", "test_r2": 0.99999728, "test_rmse": 1e-3,
              "test_range": 1.2, "solved": True, "exact": False, "exact_by": None}
    again = rejudge.rejudged(stored, problems)
    assert (again["exact"], again["exact_by"]) == (True, "symbolic")
    assert {k: v for k, v in again.items() if "exact" not in k} == {
        k: v for k, v in stored.items() if "exact" not in k}
    failed = {"problem": "nguyen-1", "noise": 0.0, "status": 1, "error": "x",
              "solved": False, "exact": False, "exact_by": None}
    assert rejudge.rejudged(failed, problems) == failed
