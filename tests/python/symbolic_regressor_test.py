"""SymbolicRegressor end to end: recovery, names, bad input, pickling, repeatability,
interruption and scikit-learn's estimator checks."""

import _thread
import contextlib
import io
import json
import os
import pathlib
import pickle
import re
import signal
import subprocess
import sys
import threading

import numpy as np
import pandas as pd
import pytest
from sklearn.utils.estimator_checks import parametrize_with_checks
from sklearn.utils.validation import check_is_fitted

from vintrel import SymbolicRegressor
from vintrel.regressor import input_names

# Budgets small enough for a quick suite, large enough for the formulas below.
SMALL = dict(population=200, steps=20000, max_length=15)


def quadratic_data(rows=100):
    X = np.random.RandomState(0).uniform(-2, 2, size=(rows, 2))
    return X, X[:, 0] ** 2 + X[:, 0] * X[:, 1] + 1.5


@pytest.fixture(scope="module")
def fitted():
    X, y = quadratic_data()
    return SymbolicRegressor(random_state=4, **SMALL).fit(X, y), X, y


def test_recovers_a_simple_formula(fitted):
    model, X, y = fitted
    assert model.score(X, y) > 0.9999
    # The expression, in the inputs' names, is the formula predict applies.
    formula = model.sympy()
    assert {s.name for s in formula.free_symbols} == {"x0", "x1"}
    values = [float(formula.subs({"x0": a, "x1": b})) for a, b in X[:5]]
    np.testing.assert_allclose(values, model.predict(X[:5]), rtol=1e-5)
    # The front runs shortest first, each entry better than the one before, and holds
    # the formula chosen.
    front = model.front_
    assert list(front.columns) == ["length", "loss", "score", "expression", "sympy", "rmse", "r2"]
    lengths, r2 = list(front["length"]), list(front["r2"])
    assert lengths == sorted(lengths) and r2 == sorted(r2)
    assert model.expression_ in list(front["expression"])
    # The loss is the training MSE; the score, the drop of log(1 - R^2) per added node.
    np.testing.assert_allclose(front["loss"], front["rmse"] ** 2)
    unexplained = np.maximum(1 - front["r2"].to_numpy(), 1e-9)
    gains = -np.diff(np.log(unexplained)) / np.diff(front["length"].to_numpy())
    np.testing.assert_allclose(front["score"], np.concatenate([[0.0], gains]))
    # Each row's SymPy form is its formula.
    for text, form in zip(front["expression"], front["sympy"]):
        value = float(form.subs({"x0": 0.5, "x1": -1.25}))
        np.testing.assert_allclose(
            value, eval(text.replace("^", "**"), {"x0": 0.5, "x1": -1.25}), rtol=1e-9
        )


@pytest.mark.parametrize(
    "ops",
    ["add,sub,mul,div,sqrt,log", "add,mul,pow,exp,neg,square", "add,sub,mul,sqrtabs,logabs,powabs,aq"],
)
def test_every_printed_formula_computes_what_the_model_computes(ops):
    # Inputs of both signs, so that the plain operators meet rows where they are undefined.
    rng = np.random.RandomState(3)
    X = rng.uniform(-3, 3, size=(150, 2))
    y = np.sqrt(np.abs(X[:, 0])) + X[:, 1] * np.abs(X[:, 0])
    model = SymbolicRegressor(ops=ops, random_state=2, **SMALL).fit(X, y)
    import sympy

    functions = {n: getattr(np, n) for n in ("sqrt", "log", "exp", "sin", "cos", "tanh", "abs")}
    symbols = [sympy.Symbol(n) for n in model.input_names_]
    engine = json.loads(model.to_json())["front"]
    for k, row in model.front_.iterrows():
        want = model._model.predict(X.astype(np.float32), entry=k)
        env = dict(functions, x0=X[:, 0].astype(np.float32).astype(float),
                   x1=X[:, 1].astype(np.float32).astype(float))
        with np.errstate(all="ignore"):
            got = np.asarray(eval(row["expression"].replace("^", "**"), {"__builtins__": {}}, env))
            # SymPy's form of it runs under lambdify, and computes it too.
            lambdified = sympy.lambdify(symbols, row["sympy"], "numpy")(env["x0"], env["x1"])
        got, lambdified = (np.broadcast_to(v, want.shape).astype(float) for v in (got, lambdified))
        # float32 rounds a + b*f at the scale of its terms, which its numbers show where
        # they cancel (146132.45*log(0.1*x1 + 10000) - 1345928.5).
        # The numbers it computes with count too: the printed form may have folded them.
        computed = engine[k]["expression"] + " " + row["expression"]
        numbers = [abs(float(v)) for v in re.findall(r"\d+\.?\d*(?:e[-+]?\d+)?", computed)]
        scale = max([np.max(np.abs(want[np.isfinite(want)]))] + numbers)
        for values in (got, lambdified):
            np.testing.assert_array_equal(np.isfinite(values), np.isfinite(want), row["expression"])
            finite = np.isfinite(want)
            np.testing.assert_allclose(values[finite], want[finite], rtol=1e-4, atol=1e-6 * scale,
                                       err_msg=row["expression"])
    assert model.expression_ in list(model.front_["expression"])


def test_plot_draws_the_front_the_fit_and_the_history(fitted):
    import matplotlib

    matplotlib.use("Agg")
    model, X, y = fitted
    figure = model.plot(X, y)
    front, fit, history = figure.axes
    assert len(front.lines[0].get_xdata()) == len(model.front_)
    assert front.get_yscale() == "log" and front.get_xlabel()
    chosen = model.front_[model.front_["expression"] == model.expression_]
    assert list(front.lines[1].get_xdata()) == list(chosen["length"])
    np.testing.assert_array_equal(fit.lines[0].get_ydata(), model.predict(X))
    assert len(history.lines) == 1 and history.get_xscale() == "log"
    # Over each island's evaluations; over its steps for a model that keeps no counts.
    kept = json.loads(model.to_json())
    assert history.get_xlabel() == "evaluations of each island (log scale)"
    assert list(history.lines[0].get_xdata()) == kept["history"][0]["evaluations"]
    assert len(model.plot().axes) == 2  # without data: the front and the history
    for island in kept["history"]:
        del island["evaluations"]
    older = pickle.loads(pickle.dumps(model))
    older._model = type(model._model).from_json(json.dumps(kept))
    history = older.plot().axes[1]
    assert history.get_xlabel() == "steps of each island (log scale)"
    assert list(history.lines[0].get_xdata()) == list(np.maximum(kept["history"][0]["steps"], 1))


@pytest.mark.parametrize(
    "columns, names",
    [
        (["speed", "mass"], ["speed", "mass"]),
        (["a b", "a_b", "a-b"], ["a_b", "a_b_2", "a_b_3"]),
        (["2x", "", "é"], ["_2x", "_", "__2"]),
        (["sin", "lambda", "pow"], ["sin_", "lambda_", "pow_"]),
    ],
)
def test_input_names_are_plain_unique_identifiers(columns, names):
    assert input_names(columns, len(columns)) == names
    assert input_names(None, 3) == ["x0", "x1", "x2"]


def test_frame_columns_name_the_inputs():
    X, y = quadratic_data()
    frame = pd.DataFrame(X, columns=["wind speed", "sin"])
    model = SymbolicRegressor(random_state=4, **SMALL).fit(frame, y)
    assert model.input_names_ == ["wind_speed", "sin_"]
    assert list(model.feature_names_in_) == ["wind speed", "sin"]
    assert "wind_speed" in model.expression_ and "sin_" in model.expression_
    formula = model.sympy()
    assert {s.name for s in formula.free_symbols} == {"wind_speed", "sin_"}
    # The model file keeps the columns' own names, the formulas' names beside them, and
    # a named Series' name as the target; the frame predicts as its array does.
    saved = json.loads(model.to_json())
    assert saved["inputs"] == ["wind speed", "sin"]
    assert saved["variables"] == ["wind_speed", "sin_"]
    assert saved["target"] == "y" and model.target_name_ == "y"
    named = SymbolicRegressor(random_state=4, population=50, steps=500)
    named.fit(frame, pd.Series(y, name="power (kW)"))
    assert json.loads(named.to_json())["target"] == "power (kW)"
    with pytest.warns(UserWarning, match="does not have valid feature names"):
        unnamed = model.predict(frame.to_numpy())
    np.testing.assert_array_equal(model.predict(frame), unnamed)


def bad_fits():
    X, y = quadratic_data(20)
    with_nan = X.copy()
    with_nan[3, 1] = np.nan
    with_inf = X.copy()
    with_inf[0, 0] = np.inf
    too_big = X.copy()
    too_big[5, 0] = 1e39
    wide = np.random.RandomState(1).uniform(size=(20, 97))
    return [
        ("NaN in X", {}, with_nan, y, "Input X contains NaN"),
        ("inf in X", {}, with_inf, y, "Input X contains infinity"),
        ("X beyond float32", {}, too_big, y, "too large for dtype\\('float32'\\)"),
        ("NaN in y", {}, X, np.where(y > 3, np.nan, y), "Input y contains NaN"),
        ("y beyond float32", {}, X, y * 1e39, "too large for dtype\\('float32'\\)"),
        ("one row", {}, X[:1], y[:1], "1 sample"),
        ("X of one dimension", {}, X[:, 0], y, "Expected 2D array"),
        ("lengths differ", {}, X, y[:-1], "inconsistent numbers of samples"),
        ("constant y", {}, X, np.ones(20), "one value on every row"),
        ("text in X", {}, X.astype(str).astype(object) + "m", y, "could not convert"),
        ("too many inputs", {}, wide, y, "102 primitives; at most 100"),
        ("population", {"population": 1}, X, y, "population must be 2..16383, not 1"),
        ("steps", {"steps": -1}, X, y, "steps must be 0..1099511627776, not -1"),
        ("steps beyond 2^40", {"steps": 2**63}, X, y, "steps must be 0..1099511627776"),
        ("max_length", {"max_length": 1001}, X, y, "max_length must be 1..1000"),
        ("islands", {"islands": 0}, X, y, "islands must be 1..1024"),
        ("evaluations", {"evaluations": -5}, X, y, "evaluations must be 0..9223372036854775807"),
        ("snap not a flag", {"snap": "yes"}, X, y, "snap must be True or False, not 'yes'"),
        ("rational_start not a flag", {"rational_start": 1}, X, y,
         "rational_start must be True or False, not 1"),
        ("power_start not a flag", {"power_start": "on"}, X, y,
         "power_start must be True or False, not 'on'"),
        ("periodic_start not a flag", {"periodic_start": 0}, X, y,
         "periodic_start must be True or False, not 0"),
        ("exponential_start not a flag", {"exponential_start": "off"}, X, y,
         "exponential_start must be True or False, not 'off'"),
        ("random_state", {"random_state": 70000}, X, y, "random_state must be 0..65535"),
        ("float budget", {"time": 1.5}, X, y, "time must be an integer"),
        ("unknown operator", {"ops": "add,cube"}, X, y, "unknown operator 'cube'"),
        ("repeated operator", {"ops": ["mul", "mul"]}, X, y, "'mul' is named twice"),
        ("no operator", {"ops": ""}, X, y, "no operators chosen"),
    ]


@pytest.mark.parametrize(
    "params, X, y, message", [case[1:] for case in bad_fits()], ids=[c[0] for c in bad_fits()]
)
def test_bad_input_is_refused_and_leaves_the_estimator_as_it_was(fitted, params, X, y, message):
    model = pickle.loads(pickle.dumps(fitted[0]))
    before = model.to_json(), dict(model.__dict__)
    model.set_params(**params)
    with pytest.raises(ValueError, match=message):
        model.fit(X, y)
    assert model.to_json() == before[0]
    assert model.__dict__.keys() == before[1].keys()
    assert model.n_features_in_ == 2 and model.expression_ == before[1]["expression_"]

    fresh = SymbolicRegressor(**SMALL).set_params(**params)
    with pytest.raises(ValueError, match=message):
        fresh.fit(X, y)
    assert not hasattr(fresh, "n_features_in_") and not hasattr(fresh, "expression_")


def test_n_jobs_sets_the_islands_and_sample_weight_is_refused(fitted):
    X, y = quadratic_data(30)
    budget = dict(population=50, steps=400, random_state=3)
    by_jobs = SymbolicRegressor(n_jobs=3, **budget).fit(X, y)
    by_islands = SymbolicRegressor(islands=3, **budget).fit(X, y)
    assert by_jobs.to_json() == by_islands.to_json()
    assert json.loads(by_jobs.to_json())["options"]["islands"] == 3
    every_core = SymbolicRegressor(n_jobs=-1, **budget).fit(X, y)
    assert json.loads(every_core.to_json())["options"]["islands"] == min(1024, os.cpu_count())
    for params, message in [
        ({"n_jobs": 0}, "n_jobs must not be 0"),
        ({"n_jobs": 2, "islands": 2}, "give islands or n_jobs, not both"),
        ({"n_jobs": 1.5}, "n_jobs must be an integer"),
    ]:
        with pytest.raises(ValueError, match=message):
            SymbolicRegressor(**budget, **params).fit(X, y)
    model = pickle.loads(pickle.dumps(fitted[0]))
    with pytest.raises(TypeError, match="does not take sample_weight: the search"):
        model.fit(X, y, sample_weight=np.ones(len(y)))
    assert model.to_json() == fitted[0].to_json()


def test_predict_refuses_the_wrong_columns(fitted):
    model, X, _ = fitted
    with pytest.raises(ValueError, match="X has 3 features, but SymbolicRegressor is expecting 2"):
        model.predict(np.hstack([X, X[:, :1]]))


def test_pickled_model_predicts_identically(fitted):
    model, X, y = fitted
    loaded = pickle.loads(pickle.dumps(model))
    assert loaded.expression_ == model.expression_
    assert loaded.get_params() == model.get_params()
    assert loaded.to_json() == model.to_json()
    X_new = np.random.RandomState(7).uniform(-5, 5, size=(1000, 2))
    np.testing.assert_array_equal(loaded.predict(X_new), model.predict(X_new))
    assert loaded.score(X, y) == model.score(X, y)


@pytest.mark.skipif("VINTREL_FIT" not in os.environ, reason="needs VINTREL_FIT=vintrel-fit")
def test_model_file_serves_vintrel_fit_predict(fitted, tmp_path):
    model, X, _ = fitted
    (tmp_path / "model.json").write_text(model.to_json())
    # 9 significant digits give back every float32 exactly.
    np.savetxt(tmp_path / "data.csv", X.astype(np.float32), fmt="%.9g", delimiter=",",
               header="x0,x1", comments="")
    run = subprocess.run(
        [os.environ["VINTREL_FIT"], "predict", "model.json", "data.csv"],
        cwd=tmp_path, capture_output=True, text=True, check=True,
    )
    table = pd.read_csv(io.StringIO(run.stdout), float_precision="round_trip")
    np.testing.assert_array_equal(table["prediction"].to_numpy(), model.predict(X))


def test_fixed_random_state_repeats_the_search():
    X, y = quadratic_data()
    budget = dict(population=100, steps=3000)
    runs = [SymbolicRegressor(random_state=11, **budget).fit(X, y) for _ in range(2)]
    assert runs[0].expression_ == runs[1].expression_
    assert runs[0].front_.equals(runs[1].front_)
    assert runs[0].seed_ == 11
    # Without one, the seed drawn is kept and repeats the run.
    drawn = SymbolicRegressor(**budget).fit(X, y)
    again = SymbolicRegressor(random_state=drawn.seed_, **budget).fit(X, y)
    assert again.expression_ == drawn.expression_


def test_the_evaluation_budget_and_the_snap_reach_the_search():
    X, y = quadratic_data()
    model = SymbolicRegressor(population=100, steps=0, evaluations=4000, snap=False,
                              random_state=5).fit(X, y)
    saved = json.loads(model.to_json())
    assert saved["options"]["evaluations"] == 4000
    assert saved["options"]["snap"] is False
    # The budget ends the search (at its step's last pass), nothing after it counts.
    assert 4000 <= saved["evaluations"] < 4100
    snapped = json.loads(SymbolicRegressor(population=100, steps=0, evaluations=4000,
                                           random_state=5).fit(X, y).to_json())
    assert snapped["options"]["snap"] is True
    assert snapped["evaluations"] > saved["evaluations"]


def _power_law_rows():
    X = np.random.RandomState(0).uniform(0.5, 4.0, size=(100, 1))
    return X, 1.5 + 2.0 * X[:, 0] ** 1.5


def _periodic_rows():
    X = np.random.RandomState(0).uniform(0.0, 4.0, size=(100, 2))
    return X, X[:, 0] * X[:, 1] + np.sin((X[:, 0] - 1.0) * (X[:, 1] - 2.0))


def _peak_rows():
    X = np.random.RandomState(0).uniform(0.0, 4.0, size=(100, 2))
    return X, np.exp(-(X[:, 0] - 1.0) ** 2) / (1.2 + (X[:, 1] - 2.5) ** 2)


@pytest.mark.parametrize(
    "start, rows, budget",
    [
        # A polynomial of the inputs.
        ("rational_start", quadratic_data, {}),
        # A power law of a positive input, which no ratio of polynomials writes.
        ("power_start", _power_law_rows, dict(rational_start=False, ops="add,mul,sqrt")),
        # A sine of a product beside a polynomial, which neither ratios nor power laws write.
        ("periodic_start", _periodic_rows, dict(evaluations=100000, ops="add,mul,sin")),
        # A peak over a quadratic, which neither ratios nor power laws write.
        ("exponential_start", _peak_rows,
         dict(evaluations=100000, ops="add,mul,div,square,exp")),
    ],
    ids=["rational", "power", "periodic", "exponential"],
)
def test_each_start_reaches_the_search(start, rows, budget):
    # Planted by the start, the truth is exact within the few seeding steps of this budget,
    # which random members alone are not.
    X, y = rows()
    budget = dict(population=100, steps=50, random_state=2, **budget)
    planted = SymbolicRegressor(**{start: True}, **budget).fit(X, y)
    grown = SymbolicRegressor(**{start: False}, **budget).fit(X, y)
    assert json.loads(planted.to_json())["options"][start] is True
    assert start not in json.loads(grown.to_json())["options"]
    assert planted.score(X, y) > 1 - 1e-9 > grown.score(X, y)


def test_islands_repeat_and_search_side_by_side():
    X, y = quadratic_data()
    budget = dict(population=100, steps=3000, random_state=3)
    one = SymbolicRegressor(islands=1, **budget).fit(X, y)
    runs = [SymbolicRegressor(islands=3, **budget).fit(X, y) for _ in range(2)]
    assert runs[0].expression_ == runs[1].expression_
    # Steps are per island: three islands take three times the steps of one.
    assert runs[0].steps_ == 3 * one.steps_


def test_fits_on_threads_at_once_match_fits_one_after_another():
    # Each search draws from its own thread's generator: running them together must
    # change nothing (the GIL is released while they search).
    X, y = quadratic_data()
    budget = dict(population=100, steps=3000)
    alone = [SymbolicRegressor(random_state=s, **budget).fit(X, y).expression_ for s in (5, 6)]
    together = [None, None]

    def fit(i, seed):
        together[i] = SymbolicRegressor(random_state=seed, **budget).fit(X, y).expression_

    threads = [threading.Thread(target=fit, args=(i, s)) for i, s in enumerate((5, 6))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone


def test_interrupt_stops_the_search_and_keeps_the_best_so_far():
    X, y = quadratic_data(2000)
    # No step budget: only the interrupt (or, should it be lost, the time budget) ends it.
    model = SymbolicRegressor(population=500, steps=0, time=60, random_state=2)
    timer = threading.Timer(0.5, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            model.fit(X, y)
    finally:
        timer.cancel()
    assert model.interrupted_
    assert model.steps_ > 0
    check_is_fitted(model)
    assert model.predict(X).shape == (2000,)


def test_readme_example_prints_what_the_readme_shows():
    readme = (pathlib.Path(__file__).parents[2] / "README.md").read_text()
    section = readme.split("## From Python", 1)[1]
    code, shown = re.search(r"```python\n(.*?)```.*?```text\n(.*?)```", section, re.S).groups()
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(code, {})
    assert printed.getvalue() == shown


@parametrize_with_checks([SymbolicRegressor(population=50, steps=500)])
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


def run_python(code):
    """Runs `code` in a new interpreter that imports this one's vintrel; a hang is a fault."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run(
        [sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=300
    )


# A fit with neither budget, started on a thread of its own: only a stop ends it.
ENDLESS_FIT_IN_A_THREAD = """
import threading, time
import numpy as np
from vintrel import SymbolicRegressor
X = np.random.RandomState(0).uniform(-2, 2, size=(500, 2))
y = X[:, 0] * X[:, 1]
model = SymbolicRegressor(population=200, steps=0, time=0, random_state=1)
fitting = threading.Thread(target=model.fit, args=(X, y), daemon={daemon})
fitting.start()
time.sleep(0.5)  # into the search
"""


@pytest.mark.parametrize(
    "what, tail, status",
    [
        # The interpreter exits while a daemon thread's fit runs.
        ("daemon thread at exit", "", 0),
        # Ctrl-C in the main thread, which waits for the fitting thread: the fit stops, and
        # the interpreter ends by the signal, as an uncaught KeyboardInterrupt does.
        (
            "Ctrl-C while joining",
            "import _thread; _thread.interrupt_main(); fitting.join()",
            -signal.SIGINT,
        ),
    ],
)
def test_a_fit_on_another_thread_ends_with_the_interpreter(what, tail, status):
    code = ENDLESS_FIT_IN_A_THREAD.format(daemon=what.startswith("daemon")) + tail
    ended = run_python(code)
    assert ended.returncode == status, (what, ended.stderr)
    assert "terminate called" not in ended.stderr
    if status != 0:
        assert ended.stderr.rstrip().endswith("KeyboardInterrupt"), ended.stderr


def test_the_build_backend_asks_for_numpy_and_sklearn_first():
    # -S leaves out the site packages, where NumPy and scikit-learn are.
    backend = pathlib.Path(__file__).resolve().parents[2] / "python" / "backend"
    run = subprocess.run(
        [sys.executable, "-S", "-c",
         f"import sys; sys.path.insert(0, {str(backend)!r}); import vintrel_backend; "
         "vintrel_backend.get_requires_for_build_wheel()"],
        capture_output=True, text=True,
    )
    assert run.returncode != 0
    assert "vintrel needs NumPy and scikit-learn in the Python it is installed for" in run.stderr
    assert "use /usr/bin/python3" in run.stderr and "imports numpy and sklearn" in run.stderr
