"""Reading vintrel-fit's report and judging a run: its formula against the truth.

A run is solved when the test R^2 of its reported formula is at least SOLVED_R2. It is
exact when, on noise-free training data, its test RMSE is at most EXACT_RMSE times the
range of the (noise-free) test target, or when the formula is the truth up to the
rounding of its constants: each number of the simplified formula lying within a relative
tolerance of a number of the simplified truth, of an integer up to 20 or of a fraction
p/q (q <= 12) is replaced by it, other numbers below the tolerance and an additive
constant below the tolerance times the target's range are dropped, and what is left must
simplify to the truth exactly.
The tolerance is 1e-3 on noise-free data and the noise level on noisy data, whose
constants can be no closer to the truth than the noise lets a fit of them be.
"""

import ast
import math
import re
import resource
import signal
from fractions import Fraction

import sympy

SOLVED_R2 = 0.999
EXACT_RMSE = 1e-6
SYMBOLIC_SECONDS = 10  # a simplification that takes longer counts as not exact
SYMBOLIC_BYTES = 4 << 30  # memory a simplification may take beyond what the process has


class ReportError(ValueError):
    pass


def parse_report(text: str) -> dict:
    """The formula, length and train/test RMSE and R^2 of a vintrel-fit report."""
    found = {}
    for line in text.splitlines():
        if line.startswith("formula:"):
            found["formula"] = line.split("=", 1)[1].strip()
        elif line.startswith("length:"):
            found["length"] = int(line.split()[1])
        elif line.startswith(("train:", "test:")):
            m = re.search(r"RMSE (\S+)\s+R\^2 (\S+)", line)
            if m:
                part = "train" if line.startswith("train") else "test"
                found[f"{part}_rmse"] = float(m.group(1))
                found[f"{part}_r2"] = float(m.group(2))
    missing = {"formula", "length", "test_rmse", "test_r2"} - found.keys()
    if missing:
        raise ReportError("no " + ", ".join(sorted(missing)) + " in the report")
    return found


def parse_formula(text: str, symbols):
    """A reported formula as a SymPy expression over `symbols` (name -> Symbol)."""
    names = dict(symbols)
    # sqrt and log are protected: they take the magnitude of their argument.
    names.update({"sqrt": lambda a: sympy.sqrt(sympy.Abs(a)), "exp": sympy.exp,
                  "log": lambda a: sympy.log(sympy.Abs(a)), "sin": sympy.sin,
                  "cos": sympy.cos, "tanh": sympy.tanh, "abs": sympy.Abs})
    return sympy.parse_expr(text.replace("^", "**"), local_dict=names)


def _is_constant(node) -> bool:
    called = {id(n.func) for n in ast.walk(node) if isinstance(n, ast.Call)}
    return not any(isinstance(n, ast.Name) and n.id != "pi" and id(n) not in called
                   for n in ast.walk(node))


def _length(node, ops) -> int:
    if _is_constant(node):
        return 1
    if isinstance(node, ast.Name):
        return 1
    if isinstance(node, ast.UnaryOp):
        return _length(node.operand, ops) + 1
    if isinstance(node, ast.Call):
        return 1 + sum(_length(a, ops) for a in node.args)
    assert isinstance(node, ast.BinOp), ast.dump(node)
    left, right = node.left, node.right
    if isinstance(node.op, ast.Pow):
        base = _length(left, ops)
        power = right.value if isinstance(right, ast.Constant) else None
        if power == 2 and "square" in ops:
            return base + 1
        if isinstance(power, int) and power > 0:
            return power * base + power - 1
        if power == 0.5 and "sqrt" in ops:
            return base + 1
        # exp(p*log(b)) where there is no power operator
        return base + _length(right, ops) + (1 if "pow" in ops else 3)
    return _length(left, ops) + _length(right, ops) + 1


def core_length(formula: str, ops: str) -> int:
    """Nodes of `formula` (Python syntax) as written, as vintrel counts them with the
    operators `ops`: one per input, constant and operator, a constant subexpression as
    one constant, x**n for a whole n as n-1 products (x**2 as square(x) where square is
    offered), x**0.5 as sqrt(x) where sqrt is offered. An outer additive constant and
    constant factor are not counted: vintrel-fit's linear scaling supplies them."""
    offered = set(ops.split(","))
    node = ast.parse(formula, mode="eval").body
    if isinstance(node, ast.BinOp) and isinstance(node.op, (ast.Add, ast.Sub)):
        if _is_constant(node.left):
            node = node.right
        elif _is_constant(node.right):
            node = node.left
    factors = []  # the outer chain of products and quotients, each with its operator

    def chain(n, op):
        if isinstance(n, ast.BinOp) and isinstance(n.op, (ast.Mult, ast.Div)):
            chain(n.left, op)
            chain(n.right, n.op)
        else:
            factors.append((n, op))

    chain(node, ast.Mult())
    kept = [(n, op) for n, op in factors if not _is_constant(n)]
    if not kept:
        return 1
    # a leading quotient (1/u) needs its 1 back
    extra = 1 if isinstance(kept[0][1], ast.Div) else 0
    return sum(_length(n, offered) for n, _ in kept) + len(kept) - 1 + 2 * extra


def _candidates(truth):
    """Values a rounded constant may take, each with its exact form: the truth's numbers
    and the constant parts of its sums and products, integers up to 20 and fractions."""
    forms = [n for n in truth.atoms(sympy.Number, sympy.NumberSymbol)]
    for node in sympy.preorder_traversal(truth):
        if node.is_Add or node.is_Mul:
            constant = [a for a in node.args if not a.free_symbols]
            if constant:
                forms.append(node.func(*constant))
    forms += [sympy.Integer(k) for k in range(1, 21)]
    forms += [sympy.Rational(p, q) for q in range(2, 13) for p in range(1, q)]
    values = {}
    for form in forms:
        for signed in (form, -form):
            value = float(signed)
            if value != 0.0:
                values.setdefault(value, signed)
    return values


def _snapped(expr, candidates, tolerance, scale):
    """`expr` with each float replaced by a candidate within `tolerance` of it
    (relatively), or by 0 when it is below `tolerance`, or an additive constant of the
    whole below `tolerance` * `scale`."""
    replacements = {}
    for number in expr.atoms(sympy.Float):
        value = float(number)
        # A candidate first: at 10 % noise the tolerance is 0.1, and a truth's own small
        # constant (1/(4 pi) = 0.0796) must not be taken for a spurious one and dropped.
        best = min(candidates, key=lambda c: abs(value - c))
        if abs(value - best) <= tolerance * abs(best):
            replacements[number] = candidates[best]
        elif abs(value) <= tolerance:
            replacements[number] = sympy.Integer(0)
    expr = expr.xreplace(replacements)
    if expr.is_Add:
        offset, rest = expr.as_coeff_Add()
        if offset.is_Float and abs(float(offset)) <= tolerance * scale:
            expr = rest
    return expr


class _Timeout(Exception):
    pass


def _alarm(signum, frame):
    raise _Timeout()


def symbolically_equal(formula, truth, tolerance, scale=1.0) -> bool:
    """Whether `formula` is `truth` up to constants within `tolerance` (see above).
    Gives up, as not equal, after SYMBOLIC_SECONDS or where sympy fails on it."""
    previous = signal.signal(signal.SIGALRM, _alarm)
    signal.alarm(SYMBOLIC_SECONDS)
    # The alarm cannot interrupt sympy inside one long integer operation (x**1069030 from
    # exp(1069030*log(x))), which can take all the machine's memory instead: a cap on this
    # process's address space turns that into a MemoryError.
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as statm:
        mapped = int(statm.read().split()[0]) * resource.getpagesize()
    cap = mapped + SYMBOLIC_BYTES
    if hard != resource.RLIM_INFINITY:
        cap = min(cap, hard)
    resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    try:
        candidates = _candidates(truth)
        simple = _snapped(sympy.simplify(formula), candidates, tolerance, scale)
        simple = _snapped(sympy.simplify(simple), candidates, tolerance, scale)
        difference = sympy.simplify(simple - truth)
        return difference == 0
    except (_Timeout, KeyError, MemoryError):
        # sympy's trigonometric rules raise a KeyError on some expressions
        # (cos(2*cos(y)) among them): such a formula is not proven equal either.
        return False
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def judge(report: dict, truth, symbols, noise: float, y_range: float) -> dict:
    """solved, exact and how ("rmse", "symbolic" or None) for one run's report."""
    solved = report["test_r2"] >= SOLVED_R2
    by = None
    if noise == 0.0 and report["test_rmse"] <= EXACT_RMSE * y_range:
        by = "rmse"
    elif solved and report["test_r2"] >= 0.99:
        try:
            formula = parse_formula(report["formula"], symbols)
        except (SyntaxError, TypeError, sympy.SympifyError):
            formula = None
        tolerance = max(1e-3, noise)
        if formula is not None and symbolically_equal(formula, truth, tolerance, y_range):
            by = "symbolic"
    return {"solved": solved, "exact": by is not None, "exact_by": by}


def finite_or_none(value):
    return value if isinstance(value, (int, float)) and math.isfinite(value) else None
