"""The benchmark's problems: standard formulas from the symbolic-regression literature,
each with the variable ranges and sampling its source gives for training and testing,
and the operators that source searches with (as vintrel-fit names them).

Sampling, per variable:
  ("U", lo, hi, n)     n points drawn uniformly from [lo, hi] (all variables together: n rows)
  ("E", lo, hi, step)  the points lo, lo+step, ... up to hi; several variables form a grid
A problem's variables all use "U" or all use "E" within one draw (training or test).

Where a source's test draw is a grid of more than about 5,000 points, or it gives no
test draw, the test rows are drawn uniformly from the training ranges instead (noted
below as "test U"). Korns' problems train on 2,000 rows rather than 10,000, to keep the
benchmark at minutes.
"""

from dataclasses import dataclass, field

NGUYEN_OPS = "add,sub,mul,div,sin,cos,exp,log"
KEIJZER_OPS = "add,mul,div,neg,sqrt"
KORNS_OPS = "add,sub,mul,div,square,sqrt,exp,log,sin,cos,tanh"
VLAD_OPS = "add,sub,mul,div,square,exp"
FEYNMAN_OPS = "add,sub,mul,div,sqrt,exp,log,sin,cos"


@dataclass
class Problem:
    name: str
    family: str
    formula: str  # SymPy syntax over the variables
    variables: list  # names, in column order
    train: list  # one sampling per variable
    test: list
    ops: str
    positive: bool = False  # every variable ranges over positive values only
    noisy: bool = False  # also run with 1 % and 10 % noise on the training target
    notes: str = ""
    extra: dict = field(default_factory=dict)


def _same(sampling, count):
    return [sampling] * count


def _u(lo, hi, n, count=1):
    return _same(("U", lo, hi, n), count)


def _nguyen(k, formula, variables, lo=-1.0, hi=1.0, n=20):
    count = len(variables)
    return Problem(f"nguyen-{k}", "nguyen", formula, variables, _u(lo, hi, n, count),
                   _u(lo, hi, 1000, count), NGUYEN_OPS, positive=lo >= 0, noisy=True,
                   notes="test U")


# Uy, Hoai, O'Neill, McKay, Galvan-Lopez (2011), as tabulated by McDermott et al. (2012).
NGUYEN = [
    _nguyen(1, "x**3 + x**2 + x", ["x"]),
    _nguyen(2, "x**4 + x**3 + x**2 + x", ["x"]),
    _nguyen(3, "x**5 + x**4 + x**3 + x**2 + x", ["x"]),
    _nguyen(4, "x**6 + x**5 + x**4 + x**3 + x**2 + x", ["x"]),
    _nguyen(5, "sin(x**2)*cos(x) - 1", ["x"]),
    _nguyen(6, "sin(x) + sin(x + x**2)", ["x"]),
    _nguyen(7, "log(x + 1) + log(x**2 + 1)", ["x"], 0.0, 2.0),
    _nguyen(8, "sqrt(x)", ["x"], 0.0, 4.0),
    _nguyen(9, "sin(x) + sin(y**2)", ["x", "y"], n=100),
    _nguyen(10, "2*sin(x)*cos(y)", ["x", "y"], n=100),
    _nguyen(11, "x**y", ["x", "y"], 0.0, 1.0, n=100),
    _nguyen(12, "x**4 - x**3 + y**2/2 - y", ["x", "y"], n=100),
]


def _keijzer(k, formula, ops=KEIJZER_OPS):
    return Problem(f"keijzer-{k}", "keijzer", formula, ["x", "y"], _u(-3, 3, 20, 2),
                   _u(-3, 3, 1000, 2), ops, notes="test U")


# Keijzer (2003). His operators are +, *, 1/x, -x and sqrt; div stands in for 1/x, and the
# sines and cosines the formulas need are added.
KEIJZER = [
    Problem("keijzer-4", "keijzer",
            "x**3*exp(-x)*cos(x)*sin(x)*(sin(x)**2*cos(x) - 1)", ["x"],
            [("E", 0.0, 10.0, 0.05)], [("E", 0.05, 10.05, 0.05)],
            "add,sub,mul,div,neg,sin,cos,exp", positive=True),
    _keijzer(11, "x*y + sin((x - 1)*(y - 1))", KEIJZER_OPS + ",sin"),
    _keijzer(12, "x**4 - x**3 + y**2/2 - y"),
    _keijzer(13, "6*sin(x)*cos(y)", KEIJZER_OPS + ",sin,cos"),
    _keijzer(14, "8/(2 + x**2 + y**2)"),
    _keijzer(15, "x**3/5 + y**3/2 - y - x"),
]


def _korns(k, formula):
    names = [f"x{i}" for i in range(5)]
    return Problem(f"korns-{k}", "korns", formula, names, _u(-50, 50, 2000, 5),
                   _u(-50, 50, 2000, 5), KORNS_OPS, notes="2000 training rows")


# Korns (2011); his log and sqrt are protected, taking the magnitude of their argument.
KORNS = [
    _korns(1, "1.57 + 24.3*x3"),
    _korns(2, "0.23 + 14.2*(x3 + x1)/(3*x4)"),
    _korns(3, "-5.41 + 4.9*(x3 - x0 + x1/x4)/(3*x4)"),
    _korns(4, "-2.3 + 0.13*sin(x2)"),
    _korns(5, "3 + 2.13*log(Abs(x4))"),
    _korns(6, "1.3 + 0.13*sqrt(Abs(x0))"),
]


def _vlad_ops(formula):
    extra = ",sin,cos" if "sin" in formula or "cos" in formula else ""
    return VLAD_OPS + extra


def _vlad(k, formula, variables, train, test, notes=""):
    return Problem(f"vladislavleva-{k}", "vladislavleva", formula, variables, train, test,
                   _vlad_ops(formula), positive=True, notes=notes)


# Vladislavleva, Smits, den Hertog (2009). Their operator sets hold +, -, *, /, square and
# exp among others; sin and cos are added where the formula has them.
_V2 = "exp(-x)*x**3*cos(x)*sin(x)*(cos(x)*sin(x)**2 - 1)"
VLADISLAVLEVA = [
    _vlad(1, "exp(-(x - 1)**2)/(1.2 + (y - 2.5)**2)", ["x", "y"], _u(0.3, 4, 100, 2),
          _same(("E", -0.2, 4.2, 0.1), 2)),
    _vlad(2, _V2, ["x"], [("E", 0.05, 10, 0.1)], [("E", -0.5, 10.5, 0.05)]),
    _vlad(3, f"({_V2})*(y - 5)", ["x", "y"], [("E", 0.05, 10, 0.1), ("E", 0.05, 10.05, 2)],
          [("E", -0.5, 10.5, 0.05), ("E", -0.5, 10.5, 0.5)]),
    _vlad(4, "10/(5 + (x1 - 3)**2 + (x2 - 3)**2 + (x3 - 3)**2 + (x4 - 3)**2 + (x5 - 3)**2)",
          ["x1", "x2", "x3", "x4", "x5"], _u(0.05, 6.05, 1024, 5), _u(-0.25, 6.35, 5000, 5)),
    _vlad(5, "30*(x - 1)*(z - 1)/(y**2*(x - 10))", ["x", "y", "z"],
          [("U", 0.05, 2, 300), ("U", 1, 2, 300), ("U", 0.05, 2, 300)],
          [("E", -0.05, 2.1, 0.15), ("E", 0.95, 2.05, 0.1), ("E", -0.05, 2.1, 0.15)]),
    _vlad(6, "6*sin(x)*cos(y)", ["x", "y"], _u(0.1, 5.9, 30, 2),
          _same(("E", -0.05, 6.05, 0.1), 2), notes="test grid step 0.1, not 0.02"),
    _vlad(7, "(x - 3)*(y - 3) + 2*sin((x - 4)*(y - 4))", ["x", "y"], _u(0.05, 6.05, 300, 2),
          _u(-0.25, 6.35, 1000, 2)),
    _vlad(8, "((x - 3)**4 + (y - 3)**3 - (y - 3))/((y - 2)**4 + 10)", ["x", "y"],
          _u(0.05, 6.05, 50, 2), _same(("E", -0.25, 6.35, 0.2), 2)),
]


def _feynman(name, formula, ranges):
    variables = list(ranges)
    train = [("U", lo, hi, 500) for lo, hi in ranges.values()]
    test = [("U", lo, hi, 1000) for lo, hi in ranges.values()]
    return Problem(f"feynman-{name}", "feynman", formula, variables, train, test, FEYNMAN_OPS,
                   positive=True, noisy=True, notes="500 training rows")


_R15 = (1.0, 5.0)
# Udrescu and Tegmark (2020): formulas of the Feynman lectures with their variable ranges.
FEYNMAN = [
    _feynman("I.6.2a", "exp(-theta**2/2)/sqrt(2*pi)", {"theta": (1.0, 3.0)}),
    _feynman("I.8.14", "sqrt((x2 - x1)**2 + (y2 - y1)**2)",
             {"x1": _R15, "x2": _R15, "y1": _R15, "y2": _R15}),
    _feynman("I.10.7", "m0/sqrt(1 - v**2/c**2)", {"m0": _R15, "v": (1.0, 2.0), "c": (3.0, 10.0)}),
    _feynman("I.12.1", "mu*Nn", {"mu": _R15, "Nn": _R15}),
    _feynman("I.12.11", "q*(Ef + B*v*sin(theta))",
             {"q": _R15, "Ef": _R15, "B": _R15, "v": _R15, "theta": _R15}),
    _feynman("I.14.4", "k*x**2/2", {"k": _R15, "x": _R15}),
    _feynman("I.18.4", "(m1*r1 + m2*r2)/(m1 + m2)", {"m1": _R15, "m2": _R15, "r1": _R15, "r2": _R15}),
    _feynman("I.25.13", "q/C", {"q": _R15, "C": _R15}),
    _feynman("I.27.6", "1/(1/d1 + n/d2)", {"d1": _R15, "d2": _R15, "n": _R15}),
    _feynman("I.29.4", "omega/c", {"omega": (1.0, 10.0), "c": (1.0, 10.0)}),
    _feynman("I.34.27", "h/(2*pi)*omega", {"h": _R15, "omega": _R15}),
    _feynman("I.39.22", "n*kb*T/V", {"n": _R15, "T": _R15, "V": _R15, "kb": _R15}),
    _feynman("I.48.2", "m*c**2/sqrt(1 - v**2/c**2)", {"m": _R15, "v": (1.0, 2.0), "c": (3.0, 10.0)}),
    _feynman("II.3.24", "P/(4*pi*r**2)", {"P": _R15, "r": _R15}),
]

PROBLEMS = NGUYEN + KEIJZER + KORNS + VLADISLAVLEVA + FEYNMAN
NOISE_LEVELS = (0.01, 0.1)
