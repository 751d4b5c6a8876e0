"""Host code that runs in the middle of a search (logging handlers, a rebound
fct_cout, comparisons and hashes of positions, the truth of MO) and changes
the inputs or the module's names: the search must follow what Python itself
would do, and must neither crash nor keep anything alive after the call.

Each scenario runs in a child interpreter with the debug allocator, so that
a read of freed memory fails loudly instead of passing by chance."""

import gc
import logging
import subprocess
import sys
import types
import weakref
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent
SEARCH = "tavrin40.TavrinAppli.cost.deplacements_pond_Astar"
ROOT = (-1, -1)
COEFF = (1.0, 0.5, 0.25)


def inputs(**changes):
    kwargs = dict(L1Static=["a", "b"], L2Static=["a", "b"],
                  diffSym={(0, 0): (1, 2), (1, 1): (3, 0)},
                  dicoPos={2: {"a": [0], "b": [1]}},
                  coutFixe=[[[0] * 4, None], [[0] * 4, None]])
    kwargs.update(changes)
    return kwargs


def mo_inputs(**changes):
    return inputs(MO=True, coeff=COEFF, **changes)


def scripted(costs=None, tag="call", before=None):
    """A stand-in for fct_cout: the cost comes from `costs` by child (1.0 by
    default); `before(n)` runs first, as host code, on the n-th call."""
    calls = []

    def fct_cout(*args):
        n = len(calls)
        calls.append(args[:4])
        if before is not None:
            before(n)
        cost = 1.0 if costs is None else costs[args[2], args[3]]
        return (cost, (args[0], args[1]), (tag, n))

    fct_cout.calls = calls
    return fct_cout


class P:
    """A position, equal to and hashed like its int value."""

    def __init__(self, value, on_lt=None, on_eq=None, on_hash=None):
        self.value, self.on_lt, self.on_eq, self.on_hash = value, on_lt, on_eq, on_hash

    def __lt__(self, other):
        if self.on_lt:
            self.on_lt()
        return self.value < other

    def __eq__(self, other):
        if self.on_eq:
            self.on_eq()
        return self.value == getattr(other, "value", other)

    def __add__(self, other):
        return self.value + other

    def __sub__(self, other):
        return self.value - other

    def __hash__(self):
        if self.on_hash:
            self.on_hash()
        return hash(self.value)

    def __repr__(self):
        return "P(%d)" % self.value


class Flipping:
    """MO whose truth follows a cycle of values."""

    def __init__(self, *values):
        self.values, self.calls = values, 0

    def __bool__(self):
        self.calls += 1
        return self.values[(self.calls - 1) % len(self.values)]


def outcome(cost, kwargs, *extra):
    try:
        result = cost.deplacements_pond_Astar(**kwargs)
    except Exception as exc:
        lines = []
        tb = exc.__traceback__
        while tb is not None:
            if tb.tb_frame.f_code.co_name == SEARCH:
                lines.append(tb.tb_lineno)
            tb = tb.tb_next
        return (type(exc).__name__, str(exc), lines)
    return ("ok", result) + tuple(e() if callable(e) else e for e in extra)


# --- scenarios: each takes the module and returns its outcome -----------------

def handler_clears_L1Static_on_cout(cost):
    kwargs = mo_inputs()

    class Clearing(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith("cout="):
                kwargs["L1Static"].clear()

    root = logging.getLogger()
    root.setLevel(logging.DEBUG)
    root.addHandler(Clearing())
    cost.fct_cout = scripted()
    return outcome(cost, kwargs)


def debug_clears_L1Static_at_selection(cost):
    kwargs = mo_inputs()

    def debug(message):
        if isinstance(message, tuple):
            kwargs["L1Static"].clear()

    cost.logging = types.SimpleNamespace(debug=debug)
    cost.fct_cout = fct = scripted({(0, 0): 1.0, (1, 1): 3.0})
    return outcome(cost, kwargs, fct.calls)


def fct_cout_deletes_diffSym_entry(cost):
    kwargs = mo_inputs()
    cost.fct_cout = scripted(before=lambda n: kwargs["diffSym"].pop((0, 0), None))
    return outcome(cost, kwargs)


def position_test_deletes_diffSym_entry(cost):
    kwargs = inputs()
    kwargs["dicoPos"][2]["a"] = [P(0, on_lt=lambda: kwargs["diffSym"].pop((0, 0), None))]
    return outcome(cost, kwargs)


def fct_cout_rebinds_fct_cout(cost):
    second = scripted({(1, 1): 5.0}, tag="second")

    def rebind(n):
        cost.fct_cout = second

    first = scripted({(0, 0): 1.0}, tag="first", before=rebind)
    cost.fct_cout = first
    return outcome(cost, mo_inputs(), first.calls, second.calls)


def debug_rebinds_logging(cost):
    first, second = [], []

    def debug(message):
        first.append(message)
        cost.logging = types.SimpleNamespace(debug=second.append)

    cost.logging = types.SimpleNamespace(debug=debug)
    return outcome(cost, inputs(), first, second)


def fct_cout_replaces_positions_map(cost):
    kwargs = mo_inputs()

    def replace(n):
        kwargs["dicoPos"][2] = {"b": [1, 1]}

    cost.fct_cout = fct = scripted({(0, 0): 1.0, (1, 1): 3.0}, before=replace)
    return outcome(cost, kwargs, fct.calls)


def fct_cout_appends_to_positions_in_use(cost):
    kwargs = mo_inputs(diffSym={(0, 0): (0, 2)})
    positions = kwargs["dicoPos"][2]["a"]

    def append(n):
        if n == 0:
            positions.append(1)

    cost.fct_cout = fct = scripted({(0, 0): 1, (0, 1): 2, (1, 1): 3}, before=append)
    return outcome(cost, kwargs, fct.calls)


def fct_cout_appends_block_to_L1Static(cost):
    kwargs = mo_inputs(L1Static=["a"], dicoPos={2: {"a": [0, 1], "b": [1]}},
                       diffSym={(0, 0): (0, 99)})

    def append(n):
        if n == 0:
            kwargs["L1Static"].append("b")

    cost.fct_cout = fct = scripted({(0, 0): 1, (0, 1): 2, (1, 1): 3}, before=append)
    return outcome(cost, kwargs, fct.calls)


def position_eq_clears_L1Static(cost):
    kwargs = mo_inputs()
    clear = kwargs["L1Static"].clear
    kwargs["dicoPos"][2]["a"] = [P(0, on_eq=clear), P(0, on_eq=clear)]
    cost.fct_cout = scripted()
    return outcome(cost, kwargs)


def position_hash_clears_positions(cost):
    positions = []
    positions.extend([P(0, on_hash=positions.clear), 1])
    kwargs = mo_inputs(L1Static=["a"], L2Static=["a", "a"], dicoPos={2: {"a": positions}})
    cost.fct_cout = fct = scripted()
    return outcome(cost, kwargs, fct.calls)


def mo_false_then_true(cost):
    MO = Flipping(False, True)
    cost.fct_cout = scripted()
    return outcome(cost, inputs(MO=MO, coeff=COEFF), lambda: MO.calls)


def mo_true_then_false(cost):
    cost.fct_cout = scripted()
    return outcome(cost, inputs(MO=Flipping(True, False), coeff=COEFF))


SCENARIOS = {
    handler_clears_L1Static_on_cout:
        ("IndexError", "list index out of range", [254]),
    # the slice is cut after the message: nothing is left to expand
    debug_clears_L1Static_at_selection:
        ("ok", ((0, 0), {(0, 0): (1.0, ROOT, ("call", 0)), (1, 1): (3.0, ROOT, ("call", 1))}),
         [(-1, -1, 0, 0), (-1, -1, 1, 1)]),
    fct_cout_deletes_diffSym_entry: ("KeyError", "(0, 0)", [305]),
    position_test_deletes_diffSym_entry: ("KeyError", "(0, P(0))", [271]),
    fct_cout_rebinds_fct_cout:
        ("ok", ((0, 0), {(0, 0): (1.0, ROOT, ("first", 0)), (1, 1): (5.0, ROOT, ("second", 0))}),
         [(-1, -1, 0, 0)], [(-1, -1, 1, 1), (0, 0, 1, 1)]),
    debug_rebinds_logging:
        ("ok", ((0, 0), {(0, 0): (1, ROOT, 0), (1, 1): (3, ROOT, 0)}),
         ["len(L1)=2 / len(L2)=2"], ["openSet = {}", "closedSet = {}", (0, 0), (1, 1)]),
    # dicoPos[2] is fetched again for every block
    fct_cout_replaces_positions_map:
        ("ok", ((0, 0), {(0, 0): (1.0, ROOT, ("call", 0)), (1, 1): (3.0, ROOT, ("call", 1))}),
         [(-1, -1, 0, 0), (-1, -1, 1, 1), (-1, -1, 1, 1), (0, 0, 1, 1), (0, 0, 1, 1)]),
    # the list iterator sees the appended position
    fct_cout_appends_to_positions_in_use:
        ("ok", ((0, 0), {(0, 0): (1, ROOT, ("call", 0)), (0, 1): (2, ROOT, ("call", 1)),
                         (1, 1): (3, ROOT, ("call", 2))}),
         [(-1, -1, 0, 0), (-1, -1, 0, 1), (-1, -1, 1, 1), (0, 0, 1, 1)]),
    # the root's loop keeps the length it took; the slices see the new block
    fct_cout_appends_block_to_L1Static:
        ("ok", ((0, 1), {(0, 0): (1, ROOT, ("call", 0)), (0, 1): (2, ROOT, ("call", 1)),
                         (1, 1): (3, (0, 0), ("call", 2))}),
         [(-1, -1, 0, 0), (-1, -1, 0, 1), (0, 0, 1, 1)]),
    position_eq_clears_L1Static: ("IndexError", "list index out of range", [254]),
    # the list iterator stops at the cleared list
    position_hash_clears_positions:
        ("ok", ((0, P(0)), {(0, P(0)): (1.0, ROOT, ("call", 0))}), [(-1, -1, 0, P(0))]),
    mo_false_then_true:
        ("ok", ((0, 0), {(0, 0): (1.0, ROOT, ("call", 0)), (1, 1): (1.0, (0, 0), ("call", 1))}),
         4),
    mo_true_then_false:
        ("TypeError", 'can only concatenate tuple (not "int") to tuple', [271]),
}
BY_NAME = {f.__name__: f for f in SCENARIOS}


def run_in_child(name):
    """Entry point of the child interpreter: prints the outcome's repr."""
    import tavrin40.TavrinAppli.cost as cost

    print(repr(BY_NAME[name](cost)))


@pytest.mark.parametrize("name", list(BY_NAME))
def test_host_code_mid_search(name):
    from conftest import subprocess_env

    env = subprocess_env(extra_paths=[TESTS])
    env["PYTHONMALLOC"] = "debug"
    code = "import test_search_host_code as t; t.run_in_child(%r)" % name
    proc = subprocess.run([sys.executable, "-X", "faulthandler", "-c", code], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == repr(SCENARIOS[BY_NAME[name]])


# --- nothing outlives a call ---------------------------------------------------

def synthetic(seed):
    sys.path.insert(0, str(TESTS.parent / "benchmarks"))
    try:
        from synthetic_inputs import make_inputs
    finally:
        sys.path.remove(str(TESTS.parent / "benchmarks"))
    return make_inputs(12, 12, seed=seed)


def failing_call(cost, kwargs):
    try:
        cost.deplacements_pond_Astar(**kwargs)
    except Exception:
        return
    raise AssertionError("the call should have failed")


class LenOnly:
    def __len__(self):
        return 12


LOOPS = {
    "MO_true_native_fct_cout": lambda cost, data: cost.deplacements_pond_Astar(MO=True, **data),
    "MO_false": lambda cost, data: cost.deplacements_pond_Astar(**data),
    "goal_diffSym_missing": lambda cost, data: failing_call(
        cost, dict(data, diffSym={k: v[:1] for k, v in data["diffSym"].items()})),
    "fct_cout_error": lambda cost, data: failing_call(
        cost, dict(data, MO=True, l_texte1=None)),
    "unsliceable": lambda cost, data: failing_call(cost, dict(data, L2Static=LenOnly())),
}


@pytest.mark.parametrize("name", list(LOOPS))
def test_no_growth_over_many_calls(cost, name):
    data = synthetic(seed=5)
    call = LOOPS[name]
    for _ in range(20):
        call(cost, data)
    gc.collect()
    objects, blocks = len(gc.get_objects()), sys.getallocatedblocks()
    for _ in range(300):
        call(cost, data)
    gc.collect()
    assert len(gc.get_objects()) - objects < 30
    assert sys.getallocatedblocks() - blocks < 60


class Cost:
    def __init__(self, value):
        self.value = value

    def __lt__(self, other):
        return self.value < other.value

    def __gt__(self, other):
        return self.value > other.value

    def __str__(self):
        return str(self.value)


@pytest.mark.parametrize("diffSym,fails,evaluated", [
    ({(0, 0): (0, 2), (1, 1): (0, 0)}, False, 3), ({}, True, 2)], ids=["result", "failure"])
def test_costs_and_positions_freed_after_call(cost, monkeypatch, diffSym, fails, evaluated):
    made = []

    def fct_cout(*args):
        value = Cost(len(made))
        made.append(weakref.ref(value))
        return (value, (args[0], args[1]), None)

    positions = [P(0), P(1)]
    refs = [weakref.ref(p) for p in positions]
    dicoPos = {2: {"a": [positions[0]], "b": [positions[1]]}}
    monkeypatch.setattr(cost, "fct_cout", fct_cout)
    kwargs = mo_inputs(diffSym=diffSym, dicoPos=dicoPos,
                       L1Static=["a", "b"], L2Static=["a", "b"])
    try:
        result = cost.deplacements_pond_Astar(**kwargs)
    except KeyError:
        assert fails
    else:
        assert not fails and len(result[1]) == 2
        del result
    assert len(made) == evaluated
    del positions, dicoPos, kwargs
    gc.collect()
    assert [r() for r in made + refs] == [None] * (evaluated + 2)
