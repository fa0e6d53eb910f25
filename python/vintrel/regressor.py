"""SymbolicRegressor: a readable formula for y in the columns of X, as a scikit-learn
estimator."""

import numbers
import os
import re
import threading

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.utils import check_random_state
from sklearn.utils.validation import check_is_fitted

from vintrel import _vintrel

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # earlier releases validate through the estimator's own method

    def _validate_data(estimator, *args, **kwargs):
        return estimator._validate_data(*args, **kwargs)


# Fits running on threads other than the main one see no Ctrl-C (Python runs signal
# handlers on the main thread only); when the interpreter begins to shut down, before it
# waits for its threads, every running fit is stopped so that they end with it.
threading._register_atexit(_vintrel.stop_all)

# vintrel-fit's defaults, from the library itself.
_DEFAULTS = _vintrel.DEFAULTS

# The functions a formula may call, as SymPy names them.
_SYMPY_FUNCTIONS = {
    "sqrt": "sqrt",
    "exp": "exp",
    "log": "log",
    "sin": "sin",
    "cos": "cos",
    "tanh": "tanh",
    "abs": "Abs",
}


def _columns(feature_names, n_features):
    """The inputs' own names: the feature names, or x0, x1, ... without them."""
    if feature_names is None:
        return [f"x{i}" for i in range(n_features)]
    return [str(name) for name in feature_names]


def input_names(feature_names, n_features):
    """The names a formula gives the inputs, by vintrel-fit's own rule.

    Without feature names (a NumPy array) they are x0, x1, ... With them (a pandas
    frame's columns) each is made a plain identifier, so that a formula reads back
    unambiguously (sympy() parses it): every character other than an ASCII letter,
    digit or underscore becomes "_"; a name that is empty or starts with a digit gets a
    leading "_"; a Python keyword or an operator's name gets a trailing "_"; a name
    already taken gets "_2", "_3", ... appended.
    """
    return list(_vintrel.formula_names(_columns(feature_names, n_features)))


def _integer(name, value, low, high=None):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be an integer, not {value!r}")
    if value < low or (high is not None and value > high):
        bound = f"{low}..{high}" if high is not None else f"at least {low}"
        raise ValueError(f"{name} must be {bound}, not {value}")
    return int(value)


def _share(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0 <= value < 1:
        raise ValueError(f"{name} must be a number from 0 to below 1, not {value!r}")
    return float(value)


def _flag(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise ValueError(f"{name} must be True or False, not {value!r}")
    return bool(value)


def _rule(value):
    if value not in ("validation", "score", "accuracy"):
        raise ValueError(f"select must be 'validation', 'score' or 'accuracy', not {value!r}")
    return value


def _front_entries(front):
    """The front's rows as dicts, with the loss and the score (see front_)."""
    entries = []
    for length, text, rmse, r2, score in front:
        entries.append(
            {"length": length, "loss": rmse * rmse, "score": score, "expression": text,
             "rmse": rmse, "r2": r2}
        )
    return entries


def _sympy_reader(names):
    """A function from a formula's text to its SymPy form, in Symbols named `names`.
    Raises ImportError without SymPy."""
    import sympy
    from sympy.parsing.sympy_parser import (
        convert_xor,
        parse_expr,
        standard_transformations,
    )

    local = {name: getattr(sympy, f) for name, f in _SYMPY_FUNCTIONS.items()}
    local.update({name: sympy.Symbol(name) for name in names})
    transformations = standard_transformations + (convert_xor,)
    return lambda text: parse_expr(text, local_dict=local, transformations=transformations)


class SymbolicRegressor(RegressorMixin, BaseEstimator):
    """Finds a readable formula for y in the columns of X by genetic programming.

    The search is vintrel-fit's: a steady-state population of expressions over the
    inputs, a table of 256 constants and the chosen operators, each scored by the mean
    squared error of its best linear scaling a + b*f. Every row of X trains; scikit-learn's
    model selection holds rows out where wanted.

    The parameters' defaults are vintrel-fit's (vintrel._vintrel.DEFAULTS holds them).

    Parameters
    ----------
    population : int
        Members of the population, 2..16383.
    steps : int
        Step budget (one child per step); 0 for none.
    time : int
        Time budget in seconds; 0 for none. With neither budget the search runs until
        interrupted.
    ops : str or sequence of str
        Operators, comma-separated or as a sequence, from add, sub, mul, div, neg,
        square, sqrt, exp, log, sin, cos, tanh, abs, pow and the guarded forms sqrtabs
        (sqrt(abs(a))), logabs (log(abs(a))), powabs (abs(a)^b) and aq (a/sqrt(1 + b^2)).
        Each is the plain function of real numbers; a formula that is NaN or infinite
        on a training row is never chosen.
    max_length : int
        Most nodes in a formula, 1..1000.
    validation_fraction : float
        Share of the rows, from 0 to below 1, kept from the search to choose the formula
        on (vintrel-fit's --validation-fraction), drawn by the seed.
    select : str
        The rule choosing expression_ from the front (vintrel-fit's --select):
        "validation" (of those about as good on the validation rows, the least
        n log(MSE) + length log(n) over the training rows),
        "score" (most accuracy per added node among those near the best) or
        "accuracy" (the lowest training error).
    evaluations : int
        Budget of evaluations, passes of a formula over the rows the search trains on
        (every scoring, the constants' fit included; vintrel-fit's --evaluations); 0 for
        none. The first budget spent ends the search. The snap's passes after it count
        too, so the model may report a few more.
    snap : bool
        Whether the front's constants are made simple where the data allow it
        (vintrel-fit's --snap): 0.5 for a noisy 0.4871, while a constant that matters on
        exact data stays.
    rational_start : bool
        Whether sparse ratios of polynomials of the inputs, fitted by least squares before
        the first step, are planted among the first members (vintrel-fit's
        --rational-start); their fit's passes over the rows count as evaluations.
    power_start : bool
        Whether power laws b + a x1^p1 x2^p2 ... of the inputs positive on every row, their
        exponents made simple where that fits as well, are fitted before the first step and
        planted ranked with the rational start's models (vintrel-fit's --power-start); their
        fit's passes count as evaluations.
    periodic_start : bool
        Whether y = P(x) + c sin(Q(x)), P a sparse polynomial and Q one of degree up to 2 in
        one or two inputs, is fitted before the first step where the operators hold sin or
        cos, and planted where it fits better than the rational start's best
        (vintrel-fit's --periodic-start); its passes count as evaluations.
    exponential_start : bool
        Whether y = exp(Q(x)) P(x) / D(x), Q of the form a x or a x^2 + b x in one input and
        P / D a sparse ratio of monomials, is fitted before the first step where the
        operators hold exp, and planted where it fits better than the other starts' best
        (vintrel-fit's --exponential-start); its passes count as evaluations.
    islands : int, default 1
        Populations searching side by side, one thread each, that send their best
        members to the next one every few thousand steps (vintrel-fit's --islands;
        population and steps are per island). The same random_state and islands give
        the same formula.
    n_jobs : None or int, default None
        What scikit-learn users set for parallel work: here it sets islands (which run
        side by side, up to one core each), so unlike most estimators' n_jobs it changes
        the result. None leaves islands as given; -1 is one island per core, -2 one fewer,
        and so on. Give islands or n_jobs, not both.
    random_state : None, int or numpy.random.RandomState, default None
        An int 0..65535 is the search's seed itself (vintrel-fit's --seed); otherwise
        the seed is drawn from the given or the global NumPy generator. The seed used is
        kept in seed_, so ``random_state=model.seed_`` repeats a run.

    Attributes
    ----------
    expression_ : str
        The formula chosen from the front by the rule `select`, in infix, in
        input_names_, with its scaling folded in, written as what it computes.
    front_ : pandas.DataFrame (a list of dict without pandas)
        The accuracy-versus-length front, shortest first: for each length whose best
        formula beats every shorter one, a row of "length", "loss" (the training mean
        squared error), "score" (the accuracy gained per added node over the row
        before: the drop of log(1 - R^2) per node, 0 for the first row), "expression"
        (infix), "sympy" (the SymPy form, None without SymPy), "rmse" and "r2" (the
        training RMSE and R^2).
    input_names_ : list of str
        The inputs' names in the formulas (see input_names); the model file keeps the
        feature names themselves as its inputs, and these as its variables.
    target_name_ : str
        The target's name in the model file: y's own when y is a named pandas Series,
        else "y".
    seed_ : int
        The search's seed.
    steps_ : int
        Steps the search took.
    interrupted_ : bool
        Whether the search was interrupted (Ctrl-C).
    n_features_in_, feature_names_in_
        As scikit-learn defines them.

    Ctrl-C during fit stops the search at its next step and fit raises KeyboardInterrupt;
    the estimator is then fitted with the best formula found so far (interrupted_ is
    True), and a new fit starts over. A fit on another thread sees no Ctrl-C (only the
    main thread does) and raises nothing; it stops, fitted with the best so far, when the
    interpreter begins to shut down, so that a program ends cleanly with fits still
    running in its threads, daemon threads or not.
    """

    def __init__(
        self,
        population=_DEFAULTS["population"],
        steps=_DEFAULTS["steps"],
        time=_DEFAULTS["time"],
        ops=_DEFAULTS["ops"],
        max_length=_DEFAULTS["max_length"],
        islands=1,
        validation_fraction=_DEFAULTS["validation_fraction"],
        select=_DEFAULTS["select"],
        evaluations=_DEFAULTS["evaluations"],
        snap=_DEFAULTS["snap"],
        rational_start=_DEFAULTS["rational_start"],
        power_start=_DEFAULTS["power_start"],
        periodic_start=_DEFAULTS["periodic_start"],
        exponential_start=_DEFAULTS["exponential_start"],
        n_jobs=None,
        random_state=None,
    ):
        self.population = population
        self.steps = steps
        self.time = time
        self.ops = ops
        self.max_length = max_length
        self.islands = islands
        self.validation_fraction = validation_fraction
        self.select = select
        self.evaluations = evaluations
        self.snap = snap
        self.rational_start = rational_start
        self.power_start = power_start
        self.periodic_start = periodic_start
        self.exponential_start = exponential_start
        self.n_jobs = n_jobs
        self.random_state = random_state

    def _search_options(self):
        ops = self.ops.split(",") if isinstance(self.ops, str) else list(self.ops)
        if not all(isinstance(op, str) for op in ops):
            raise ValueError(f"ops must be operator names, not {self.ops!r}")
        return {
            "ops": [op.strip() for op in ops if op.strip()],
            "population": _integer("population", self.population, 2, 16383),
            "steps": _integer("steps", self.steps, 0, _vintrel.MAX_STEPS),
            "time": _integer("time", self.time, 0, 2**31 - 1),
            "max_length": _integer("max_length", self.max_length, 1, 1000),
            "islands": self._islands(),
            "validation_fraction": _share("validation_fraction", self.validation_fraction),
            "select": _rule(self.select),
            "evaluations": _integer("evaluations", self.evaluations, 0, 2**63 - 1),
            "snap": _flag("snap", self.snap),
            "rational_start": _flag("rational_start", self.rational_start),
            "power_start": _flag("power_start", self.power_start),
            "periodic_start": _flag("periodic_start", self.periodic_start),
            "exponential_start": _flag("exponential_start", self.exponential_start),
        }

    def _islands(self):
        islands = _integer("islands", self.islands, 1, 1024)
        if self.n_jobs is None:
            return islands
        if islands != 1:
            raise ValueError("give islands or n_jobs, not both (n_jobs sets islands)")
        jobs = _integer("n_jobs", self.n_jobs, -1024, 1024)
        if jobs == 0:
            raise ValueError("n_jobs must not be 0 (None, a count, or -1 for every core)")
        cores = os.cpu_count() or 1
        return min(1024, jobs if jobs > 0 else max(1, cores + 1 + jobs))

    def _seed(self):
        if isinstance(self.random_state, numbers.Integral) and not isinstance(
            self.random_state, bool
        ):
            return _integer("random_state", self.random_state, 0, 65535)
        return int(check_random_state(self.random_state).randint(65536))

    def fit(self, X, y, **fit_params):
        """Searches for a formula of y (n_samples,) in X (n_samples, n_features).

        Raises ValueError for input the search cannot use (NaN, infinities, values
        beyond float32, fewer than 2 rows, a constant y) and KeyboardInterrupt when
        interrupted (see the class notes). Returns self.

        sample_weight is refused with a TypeError: the search and its linear scaling
        weigh every row alike. Repeat rows to weigh them more.
        """
        if "sample_weight" in fit_params:
            raise TypeError(
                "SymbolicRegressor.fit does not take sample_weight: the search and its linear "
                "scaling weigh every row alike (repeat rows to weigh them more)"
            )
        if fit_params:
            raise TypeError(f"fit got unexpected arguments: {', '.join(sorted(fit_params))}")
        before = dict(self.__dict__)
        # A named Series names the target in the model file.
        target = getattr(y, "name", None)
        target = "y" if target is None else str(target)
        try:
            options = self._search_options()
            # Values beyond float32 become infinities, which validation then refuses.
            with np.errstate(over="ignore"):
                X, y = _validate_data(
                    self, X, y, dtype=np.float32, order="F", ensure_min_samples=2, y_numeric=True
                )
                y = np.asarray(y, dtype=np.float32)
            if not np.isfinite(y).all():
                raise ValueError("Input y contains a value too large for dtype('float32').")
            columns = _columns(getattr(self, "feature_names_in_", None), X.shape[1])
            model, interruption = _vintrel.fit(
                X, y, columns, target=target, seed=self._seed(), **options
            )
        except BaseException:
            # A fit that fails leaves the estimator as it was.
            self.__dict__.clear()
            self.__dict__.update(before)
            raise
        self._model = model
        self.input_names_ = list(model.variables)
        self.target_name_ = target
        self.expression_ = model.expression
        self._front = _front_entries(model.front)
        self.seed_ = model.seed
        self.steps_ = model.steps
        self.interrupted_ = model.interrupted
        if interruption is not None:
            raise interruption
        return self

    def predict(self, X):
        """The formula's value on every row of X, as float64 (n_samples,)."""
        check_is_fitted(self, "expression_")
        with np.errstate(over="ignore"):
            X = _validate_data(self, X, dtype=np.float32, order="F", reset=False)
        return self._model.predict(X)

    def sympy(self):
        """The best formula as a SymPy expression in Symbols named input_names_.

        Every operator is written as the plain functions it computes, which SymPy's
        functions of the same names compute too.
        """
        check_is_fitted(self, "expression_")
        return _sympy_reader(self.input_names_)(self.expression_)

    @property
    def front_(self):
        if "_front" not in self.__dict__:
            raise AttributeError("front_ is set by fit")
        try:
            import pandas
        except ImportError:
            return [dict(entry) for entry in self._front]
        try:
            read = _sympy_reader(self.input_names_)
        except ImportError:
            read = lambda text: None  # noqa: E731
        frame = pandas.DataFrame(
            self._front, columns=["length", "loss", "score", "expression", "rmse", "r2"]
        )
        frame.insert(4, "sympy", [read(text) for text in frame["expression"]])
        return frame

    def plot(self, X=None, y=None):
        """Draws the front (loss on a log scale against length, the chosen formula
        marked), and with X and y the chosen formula's predictions against y, and the
        best error of each island over its evaluations during the search, with
        matplotlib (imported here). Returns the matplotlib Figure."""
        check_is_fitted(self, "expression_")
        import json

        import matplotlib.pyplot as plt

        history = json.loads(self._model.to_json()).get("history", [])
        panels = 1 + (X is not None) + bool(history)
        figure, axes = plt.subplots(1, panels, figsize=(5.2 * panels, 4.2), squeeze=False)
        axes = list(axes[0])
        front = self._front
        ax = axes.pop(0)
        lengths = [f["length"] for f in front]
        ax.plot(lengths, [f["loss"] for f in front], "o-", drawstyle="steps-post", label="front")
        chosen = [f for f in front if f["expression"] == self.expression_]
        ax.plot([f["length"] for f in chosen], [f["loss"] for f in chosen], "o", markersize=14,
                markerfacecolor="none", markeredgecolor="black", label="chosen")
        ax.set(yscale="log", xlabel="length (nodes)", ylabel="training MSE (log scale)",
               title="Error against length")
        ax.legend()
        if X is not None:
            ax = axes.pop(0)
            y = np.asarray(y, dtype=float)
            ax.plot(y, self.predict(X), "o", markersize=3, label="rows")
            low, high = float(np.min(y)), float(np.max(y))
            ax.plot([low, high], [low, high], "--", color="gray", label="predicted = observed")
            ax.set(xlabel="observed", ylabel="predicted", title="Predicted against observed")
            ax.legend()
        if history:
            ax = axes.pop(0)
            markers = "os^Dvx+"
            # Over each island's evaluations; over its steps when a model keeps no counts.
            along = "evaluations" if all(
                len(island.get("evaluations", [])) == len(island["steps"]) for island in history
            ) else "steps"
            for n, island in enumerate(history):
                ax.plot(np.maximum(island[along], 1), island["rmse"], drawstyle="steps-post",
                        marker=markers[n % len(markers)], markersize=4, label=f"island {n}")
            ax.set(xscale="log", yscale="log", xlabel=f"{along} of each island (log scale)",
                   ylabel="best training RMSE (log scale)", title="Best error during the search")
            if len(history) > 1:
                ax.legend()
        figure.tight_layout()
        return figure

    def to_json(self):
        """The fitted model as vintrel-fit's model file (vintrel-fit predict applies it
        to a CSV file whose columns bear the feature names, or x0, x1, ... without
        them)."""
        check_is_fitted(self, "expression_")
        return self._model.to_json()
