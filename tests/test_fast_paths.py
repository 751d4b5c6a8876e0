"""Native shortcuts must be invisible: the same results, errors and messages
as the general path through the host's own objects."""

import numpy
import pytest

from conftest import subprocess_env  # noqa: F401  (keeps the package view set up)


def node_cost_args(repet1, repet2, i=3, j=4, k=-1, l=-1):
    totals1 = list(range(0, 40, 3)) + [0]
    totals2 = list(range(0, 50, 4)) + [0]
    diff_sym = {(i, j): (5, 2, 3, 4, 1, 2)}
    minmax1 = {1: [2] * 12, 2: [3] * 12}
    minmax2 = {1: [1] * 12, 2: [4] * 12}
    best_value = (0.5, (k, l), (1, 2, 3, 4, 0, 2, 1, 1, 1, 0, 1, 1))
    return [k, l, i, j, diff_sym, totals1, totals1, totals2, totals2, best_value,
            minmax1, minmax2, None, None, repet1, repet2, 1.0, 0.5, 0.25, 30, 40]


def outcome(call):
    try:
        return ("ok", repr(call()))
    except Exception as exc:  # compared as type and message
        return (type(exc).__name__, str(exc))


class Subclass(numpy.ndarray):
    pass


ARRAYS = [
    numpy.arange(12, dtype=numpy.int64) % 5,
    (numpy.arange(12, dtype=numpy.int32) * 7) % 11,
    numpy.arange(12, dtype=numpy.uint8)[::-1].copy(),
    numpy.arange(24, dtype=numpy.int16)[::2],            # strided view
    numpy.array([3, 2**31, 1, 0, 5, 6, 7, 8, 9, 1, 2, 3], dtype=numpy.int64),  # overflow
    numpy.array([3, -2**31 - 5] + [0] * 10, dtype=numpy.int64),
    numpy.array([3, 2**63 + 1] + [0] * 10, dtype=numpy.uint64),
    numpy.linspace(0.5, 9.5, 12),                         # floats: numpy's own path
    numpy.array([1, 2], dtype=numpy.int64),               # too short: empty slices
    (numpy.arange(12) % 4).view(Subclass),                # subclass: numpy's own path
    numpy.zeros((12, 1), dtype=numpy.int64),              # 2-D slices
    numpy.array([True, False] * 6),
]


@pytest.mark.parametrize("array", ARRAYS, ids=lambda a: f"{a.dtype}-{a.shape}")
@pytest.mark.parametrize("k,l,i,j", [(-1, -1, 3, 4), (0, 1, 5, 9), (2, 2, 3, 3), (-14, -10, 3, -2)])
def test_repetition_max_matches_numpy(cost, monkeypatch, array, k, l, i, j):
    args = node_cost_args(array, array[::-1], i=i, j=j, k=k, l=l)
    native = outcome(lambda: cost.fct_cout(*args))
    real_max = numpy.max
    seen = []

    def through_python(values):
        seen.append(values)
        return real_max(values)

    monkeypatch.setattr(numpy, "max", through_python)
    general = outcome(lambda: cost.fct_cout(*args))
    assert native == general
    if native[0] == "ok" and (i - k - 1 > 0 or j - l - 1 > 0):
        assert seen


def test_search_calls_own_fct_cout_like_any_callable(cost, monkeypatch):
    import sys
    sys.path.insert(0, str(__import__("conftest").ROOT / "benchmarks"))
    from synthetic_inputs import make_inputs

    inputs = make_inputs(25, 25, seed=3)
    messages = []

    class Recorder:
        @staticmethod
        def debug(message):
            messages.append(str(message))

    monkeypatch.setattr(cost, "logging", Recorder)
    direct = cost.deplacements_pond_Astar(MO=True, **inputs)
    direct_messages, messages[:] = list(messages), []

    native = cost.fct_cout
    monkeypatch.setattr(cost, "fct_cout", lambda *a: native(*a))
    wrapped = cost.deplacements_pond_Astar(MO=True, **inputs)
    assert repr(direct) == repr(wrapped)
    assert direct_messages == messages
    assert len(messages) > 100


@pytest.mark.parametrize("array", ARRAYS[:-3], ids=lambda a: f"{a.dtype}-{a.shape}")
@pytest.mark.parametrize("i", [0, 3, 11, 12, -1, -13])
def test_repetition_item_matches_subclass_path(cost, array, i):
    # An ndarray subclass always goes through numpy's own item access,
    # comparison and max.
    args = node_cost_args(array, array, i=i, j=4, k=-1 if i >= 0 else -14, l=-1)
    args[4] = {(i, 4): (5, 2, 3, 4, 1, 2)}
    exact = outcome(lambda: cost.fct_cout(*args))
    args[14] = args[15] = array.view(Subclass)
    assert exact == outcome(lambda: cost.fct_cout(*args))


class Position(int):
    """An int the search cannot take natively: every operation is the host's."""


@pytest.mark.parametrize("hosted_input", ["positions", "running totals"])
@pytest.mark.parametrize("mo", [True, False])
def test_search_with_host_numbers_matches_exact_ints(cost, mo, hosted_input):
    import sys
    sys.path.insert(0, str(__import__("conftest").ROOT / "benchmarks"))
    from synthetic_inputs import make_inputs

    inputs = make_inputs(30, 30, seed=5)
    exact = cost.deplacements_pond_Astar(MO=mo, **inputs)
    if hosted_input == "positions":
        inputs["dicoPos"] = {2: {block: [Position(p) for p in positions]
                                 for block, positions in inputs["dicoPos"][2].items()}}
    else:
        inputs["coutFixe"] = tuple(tuple(HostList(totals) for totals in text)
                                   for text in inputs["coutFixe"])
    hosted = cost.deplacements_pond_Astar(MO=mo, **inputs)
    assert repr(exact) == repr(hosted)
    assert len(exact[1]) > 3


class HostList(list):
    """A list the cost cannot read natively: items go through the host."""


class HostDict(dict):
    pass


EDGE_VALUES = [0, 1, -1, 3, 7, 2**31 - 1, -2**31, 2**31, 2**40, -5]


def random_step(rng):
    """A step whose running totals and tables hold hostile plain ints."""
    n1, n2 = rng.randint(1, 6), rng.randint(1, 6)
    pick = lambda: rng.choice(EDGE_VALUES) if rng.random() < 0.2 else rng.randint(-9, 40)
    totals = lambda n: [pick() for _ in range(n + 1)]
    k, i = rng.randint(-2, n1 - 1), rng.randint(-n1, n1)
    l, j = rng.randint(-2, n2 - 1), rng.randint(-n2, n2)
    record = tuple(rng.choice([0, 1, -1, -2, 5, 2**31 - 2, -2**31]) if rng.random() < 0.15
                   else rng.randint(0, 30) for _ in range(12))
    table = lambda n: {1: [pick() for _ in range(n)], 2: [pick() for _ in range(n)]}
    return [k, l, i, j, {(i, j): tuple(rng.randint(-3, 30) for _ in range(6))},
            totals(n1), totals(n1), totals(n2), totals(n2), (0.0, (k, l), record),
            table(n1), table(n2), None, None, numpy.ones(n1, dtype=numpy.int64),
            numpy.ones(n2, dtype=numpy.int64), 1.0, 0.5, 0.25, rng.randint(0, 90), 60]


def hosted(args):
    """The same arguments in containers that force the general path."""
    args = list(args)
    for n in (5, 6, 7, 8):
        args[n] = HostList(args[n])
    for n in (10, 11):
        args[n] = HostDict({key: HostList(values) for key, values in args[n].items()})
    return args


def test_native_arithmetic_matches_host_arithmetic(cost):
    import random

    rng = random.Random(11)
    kinds = set()
    for _ in range(4000):
        args = random_step(rng)
        native = outcome(lambda: cost.fct_cout(*args))
        assert native == outcome(lambda: cost.fct_cout(*hosted(args))), args
        kinds.add(native[0] if native[0] != "ok" else "ok")
    # Both the results and the host's errors were compared.
    assert {"ok", "OverflowError", "ZeroDivisionError", "IndexError"} <= kinds


class Cost(float):
    """A cost the selection cannot compare natively."""


@pytest.mark.parametrize("coeff", [(1.0, 0.0, 0.0), (1.0, 1.0, 1.0), (float("nan"), 1.0, 0.0)])
def test_selection_with_host_costs_matches_exact_floats(cost, monkeypatch, coeff):
    import sys
    sys.path.insert(0, str(__import__("conftest").ROOT / "benchmarks"))
    from synthetic_inputs import make_inputs

    inputs = make_inputs(25, 25, seed=8)
    inputs["coeff"] = coeff
    exact = cost.deplacements_pond_Astar(MO=True, **inputs)
    native = cost.fct_cout

    def host_costs(*args):
        value = native(*args)
        return (Cost(value[0]),) + value[1:]

    monkeypatch.setattr(cost, "fct_cout", host_costs)
    hosted = cost.deplacements_pond_Astar(MO=True, **inputs)
    assert hosted[0] == exact[0]
    assert list(hosted[1]) == list(exact[1])
    assert [repr(float(v[0])) for v in hosted[1].values()] == \
        [repr(v[0]) for v in exact[1].values()]
    assert all(type(v[0]) is Cost for v in hosted[1].values())
    assert len(exact[1]) > 3
