"""Hand-built searches of deplacements_pond_Astar whose outcome is worked out
by hand: the order of the three maps, reopening, goals and stops, the calls
of fct_cout, the debug messages and every failure with its traceback line."""

import builtins
import collections
import logging
import sys
import types
from pathlib import Path

import pytest

SEARCH = "tavrin40.TavrinAppli.cost.deplacements_pond_Astar"
FCT_COUT = "tavrin40.TavrinAppli.cost.fct_cout"
ROOT = (-1, -1)
START = "len(L1)={} / len(L2)={}"
ZERO_TOTALS = [[[0] * 8], [[0] * 8]]          # basic cost: cout = diffSym[(i, j)][0]
FOUR_CELLS = [["R1", "N1"], ["R2", "N2"]]     # only forwarded to a scripted fct_cout
COEFF = (1.0, 0.5, 0.25)


def diagonal(blocks):
    """Texts made of the same distinct blocks: block x sits at position x."""
    return list(blocks), list(blocks), {2: {b: [x] for x, b in enumerate(blocks)}}


def entries(exc):
    out, tb = [], exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        out.append((code.co_name, code.co_filename, tb.tb_lineno))
        tb = tb.tb_next
    return out


def search_line(exc):
    hits = [e for e in entries(exc) if e[0] == SEARCH]
    assert len(hits) == 1 and hits[0][1] == "cost", entries(exc)
    return hits[0][2]


@pytest.fixture
def log(cost, monkeypatch):
    """Every object given to logging.debug, in order."""
    messages = []
    monkeypatch.setattr(cost, "logging", types.SimpleNamespace(debug=messages.append))
    return messages


def scripted(price):
    """A stand-in for fct_cout: price(parent, child, parent_cost, n) gives the
    cost of the n-th call; the root's own cost counts as 0 for it."""
    calls = []

    def fct_cout(*args, **kwargs):
        assert not kwargs and len(args) == 21
        parent, child, value = (args[0], args[1]), (args[2], args[3]), args[9]
        n = len(calls)
        calls.append(parent + child)
        cost = price(parent, child, 0 if parent == ROOT else value[0], n)
        return (cost, parent, ("call", n))

    fct_cout.calls = calls
    return fct_cout


def absolute(table):
    return lambda parent, child, base, n: table[parent, child]


def additive(steps, default=100):
    return lambda parent, child, base, n: base + steps.get((parent, child), default)


@pytest.fixture
def run_scripted(cost, monkeypatch):
    def run(price, L1, L2, diffSym, dicoPos, **extra):
        fct = scripted(price)
        monkeypatch.setattr(cost, "fct_cout", fct)
        kwargs = dict(coutFixe=FOUR_CELLS, MO=True, coeff=COEFF)
        kwargs.update(extra)
        result = cost.deplacements_pond_Astar(L1, L2, diffSym, dicoPos, **kwargs)
        return result, fct.calls

    return run


# --- MO false: the basic cost operation --------------------------------------

HAND_BUILT = [
    # id, L1, L2, diffSym, dicoPos, coutFixe, best, closedSet items, selections
    ("goal_by_count_then_empty_L1", ["a", "b"], ["a", "b"],
     {(0, 0): (1, 2), (1, 1): (3, 0)}, {2: {"a": [0], "b": [1]}}, ZERO_TOTALS,
     (0, 0), [((0, 0), (1, ROOT, 0)), ((1, 1), (3, ROOT, 0))], [(0, 0), (1, 1)]),
    ("cheaper_non_goal_is_expanded", ["a", "b"], ["a", "b"],
     {(0, 0): (1, 99), (1, 1): (3, 0)}, {2: {"a": [0], "b": [1]}}, ZERO_TOTALS,
     (1, 1), [((0, 0), (1, ROOT, 0)), ((1, 1), (3, ROOT, 0))], [(0, 0), (1, 1)]),
    # (0, 1) is inserted before (0, 0): it wins the tie in the selection and,
    # recorded first, among the goals; entries without item 1 show that the
    # count is not read once L1 is empty.
    ("tie_first_inserted_wins", ["a"], ["a", "a"],
     {(0, 1): (2,), (0, 0): (2,)}, {2: {"a": [1, 0]}}, ZERO_TOTALS,
     (0, 1), [((0, 1), (2, ROOT, 0)), ((0, 0), (2, ROOT, 0))], [(0, 1), (0, 0)]),
    ("goal_at_condition_2", ["a", "x"], ["a"],
     {(0, 0): (4,)}, {2: {"a": [0], "x": []}}, ZERO_TOTALS,
     (0, 0), [((0, 0), (4, ROOT, 0))], [(0, 0)]),
    ("goal_at_condition_4", ["a", "x"], ["a", "y"],
     {(0, 0): (4, 99)}, {2: {"a": [0], "x": []}}, ZERO_TOTALS,
     (0, 0), [((0, 0), (4, ROOT, 0))], [(0, 0)]),
    # g from the running totals: (1, 1) costs 1 + 10 + 5 from the root, (2, 2)
    # 3 + 30 from the root but 11 through (1, 1); (0, 0) is a goal only
    # because the open set is empty after its selection.
    ("running_totals", ["a", "b", "c"], ["a", "b", "c"],
     {(0, 0): (20, 99), (1, 1): (5, 99), (2, 2): (0, 99)},
     {2: {"a": [0], "b": [1], "c": [2]}}, [[[1, 3, 6, 0]], [[10, 30, 60, 0]]],
     (2, 2), [((1, 1), (16, ROOT, 11)), ((2, 2), (11, (1, 1), 11)), ((0, 0), (20, ROOT, 0))],
     [(1, 1), (2, 2), (0, 0)]),
    ("empty_L1", [], ["a", "b"], {}, {}, None, None, [], []),
    ("empty_L2_no_positions", ["a"], [], {}, {2: {"a": []}}, None, None, [], []),
    ("no_candidate_from_root", ["a", "b"], ["c"], {}, {2: {"a": [], "b": [-1, -3]}},
     None, None, [], []),
]


@pytest.mark.parametrize(
    "L1,L2,diffSym,dicoPos,coutFixe,best,closed_items,selected",
    [case[1:] for case in HAND_BUILT], ids=[case[0] for case in HAND_BUILT])
def test_hand_built_search(cost, log, L1, L2, diffSym, dicoPos, coutFixe, best,
                           closed_items, selected):
    result = cost.deplacements_pond_Astar(L1, L2, diffSym, dicoPos, coutFixe)
    assert type(result) is tuple and len(result) == 2
    assert result[0] == best
    closed = result[1]
    assert type(closed) is dict
    assert list(closed.items()) == closed_items
    assert log == [START.format(len(L1), len(L2)), "openSet = {}", "closedSet = {}"] + selected
    # the logged node is the selected key itself, not a copy
    for message in log[3:]:
        assert any(message is key for key in closed)


def test_closed_set_is_new_and_owned_by_caller(cost):
    L1, L2, dicoPos = diagonal("ab")
    args = (L1, L2, {(0, 0): (1, 2), (1, 1): (3, 0)}, dicoPos, ZERO_TOTALS)
    first = cost.deplacements_pond_Astar(*args)
    second = cost.deplacements_pond_Astar(*args)
    assert first == second and first[1] is not second[1]
    best, closed = first
    del first
    assert sys.getrefcount(closed) == 2
    closed.clear()
    assert cost.deplacements_pond_Astar(*args) == second


# --- MO true with a scripted fct_cout ------------------------------------------

@pytest.mark.parametrize("step_a_to_b,reopened", [(-5, True), (-4, False), (0, False)],
                         ids=["strictly_lower_reopens", "equal_keeps", "higher_keeps"])
def test_reopening_of_closed_node(run_scripted, log, step_a_to_b, reopened):
    # B = (1, 1) is closed first (cost 1); A = (0, 0) then reaches it for
    # 5 + step: only a strictly lower cost reopens it, at the end of the open
    # order behind C = (2, 2).
    L1, L2, dicoPos = diagonal("abc")
    diffSym = {(x, x): (0, 99) for x in range(3)}
    A, B, C = (0, 0), (1, 1), (2, 2)
    steps = {(ROOT, A): 5, (ROOT, B): 1, (ROOT, C): 9,
             (B, C): 8, (A, B): step_a_to_b, (A, C): 4}
    (best, closed), calls = run_scripted(additive(steps), L1, L2, diffSym, dicoPos)
    first_calls = [ROOT + A, ROOT + B, ROOT + C, B + C, A + B, A + C]
    start = [START.format(3, 3), "openSet = {}", "closedSet = {}"]
    assert best == C
    if reopened:
        assert calls == first_calls + [B + C]
        assert list(closed.items()) == [(A, (5, ROOT, ("call", 0))),
                                        (B, (0, A, ("call", 4))),
                                        (C, (8, B, ("call", 6)))]
        assert log == start + ["cout=5", "cout=1", "cout=9", B, "cout=9", A,
                               "cout=0", "cout=9", B, "cout=8", C]
    else:
        cost_b = 5 + step_a_to_b
        assert calls == first_calls
        assert list(closed.items()) == [(B, (1, ROOT, ("call", 1))),
                                        (A, (5, ROOT, ("call", 0))),
                                        (C, (9, ROOT, ("call", 2)))]
        assert log == start + ["cout=5", "cout=1", "cout=9", B, "cout=9", A,
                               "cout=%d" % cost_b, "cout=9", C]


@pytest.mark.parametrize("root_to_a,x_to_a,kept", [(7, 6, True), (8, 6, False), (7, 8, True)],
                         ids=["equal_keeps_value", "lower_replaces_in_place", "higher_keeps"])
def test_open_node_keeps_its_place(run_scripted, root_to_a, x_to_a, kept):
    # Open order after the root: X, A, B. X reaches A again; A must stay
    # before B whatever happens to its value, so it wins the tie with B.
    L1, L2 = ["x", "a", "b"], ["b", "x", "a"]
    dicoPos = {2: {"x": [1], "a": [2], "b": [0]}}
    X, A, B = (0, 1), (1, 2), (2, 0)
    steps = {(ROOT, X): 1, (ROOT, A): root_to_a, (ROOT, B): 7, (X, A): x_to_a}
    (best, closed), calls = run_scripted(additive(steps), L1, L2, {X: (0, 99)}, dicoPos)
    assert calls == [ROOT + X, ROOT + A, ROOT + B, X + A]
    expected_a = (7, ROOT, ("call", 1)) if kept else (7, X, ("call", 3))
    assert list(closed.items()) == [(X, (1, ROOT, ("call", 0))), (A, expected_a),
                                    (B, (7, ROOT, ("call", 2)))]
    assert best == A        # goals A and B cost 7: the first recorded


def test_five_goals_stop_with_open_nodes_left(run_scripted, log):
    # Every selected node is a goal by its count; later goals get cheaper,
    # so the answer is the first of the cheapest, not the first or the last.
    L1, L2, dicoPos = diagonal("abcdefg")
    diffSym = {(x, x): (0, 2 * (6 - x)) for x in range(7)}
    n = [(x, x) for x in range(7)]
    steps = {(ROOT, n[0]): 5, (n[0], n[1]): -2, (n[1], n[2]): 0, (n[2], n[3]): 1,
             (n[3], n[4]): -1}
    steps.update({(ROOT, n[x]): 50 + x for x in range(1, 7)})
    (best, closed), calls = run_scripted(additive(steps), L1, L2, diffSym, dicoPos)
    assert list(closed) == n[:5]
    assert [value[0] for value in closed.values()] == [5, 3, 3, 4, 3]
    assert best == (1, 1)
    assert len(calls) == 7 + 6 + 5 + 4 + 3
    assert [m for m in log if isinstance(m, tuple)] == n[:5]


@pytest.mark.parametrize("costs,kept_call", [((5, 3), 1), ((3, 5), 0), ((4, 4), 0)],
                         ids=["second_cheaper", "second_dearer", "equal"])
def test_repeated_position_gives_same_node_twice(run_scripted, costs, kept_call):
    result, calls = run_scripted(lambda p, c, b, n: costs[n], ["a"], ["a"], {},
                                 {2: {"a": [0, 0]}})
    assert calls == [ROOT + (0, 0)] * 2
    assert result == ((0, 0), {(0, 0): (min(costs), ROOT, ("call", kept_call))})


class Recording:
    """A container that notes every key asked of it."""

    def __init__(self, name, items, seen):
        self.name, self.items, self.seen = name, items, seen

    def __getitem__(self, key):
        self.seen.append((self.name, key))
        return self.items[key]


def test_expansion_positions_and_position_test(run_scripted):
    # (0, 1) expands block b at positions 0, 1, 2: only 2 is after its j.
    seen = []
    dicoPos = Recording("dicoPos", {2: {"a": [1], "b": [0, 1, 2]}}, seen)
    table = {(ROOT, (0, 1)): 1, (ROOT, (1, 0)): 9, (ROOT, (1, 1)): 9,
             (ROOT, (1, 2)): 9, ((0, 1), (1, 2)): 9}
    (best, closed), calls = run_scripted(absolute(table), ["a", "b"], ["b", "a", "b"],
                                         {(0, 1): (0, 99)}, dicoPos)
    assert calls == [(-1, -1, 0, 1), (-1, -1, 1, 0), (-1, -1, 1, 1), (-1, -1, 1, 2),
                     (0, 1, 1, 2)]
    # item 2 is fetched once per remaining block of each expansion
    assert seen == [("dicoPos", 2)] * 3
    assert list(closed) == [(0, 1), (1, 0), (1, 1), (1, 2)]
    assert best == (1, 0)
    assert closed[1, 2] == (9, ROOT, ("call", 3))


def test_fct_cout_receives_21_arguments_in_order(cost, monkeypatch):
    received = []
    returned = []

    def recorder(*args, **kwargs):
        assert not kwargs
        received.append(args)
        value = (float(len(received)), (args[0], args[1]), ("record", len(received)))
        returned.append(value)
        return value

    pass_through = [object() for _ in range(6)]
    l1, l2 = object(), object()
    cells = [[object(), object()], [object(), object()]]
    coeff = [object(), object(), object()]
    diffSym = {(0, 0): (0, 99), (1, 1): (0, 0)}
    L1, L2, dicoPos = diagonal("ab")
    monkeypatch.setattr(cost, "fct_cout", recorder)
    best, closed = cost.deplacements_pond_Astar(L1, L2, diffSym, dicoPos, cells, *pass_through,
                                                True, l1, l2, coeff)
    assert [args[:4] for args in received] == [(-1, -1, 0, 0), (-1, -1, 1, 1), (0, 0, 1, 1)]
    fixed = [diffSym] + [cells[0][0], cells[0][1], cells[1][0], cells[1][1]]
    for args in received:
        assert len(args) == 21
        assert all(a is b for a, b in zip(args[4:9], fixed))
        assert all(a is b for a, b in zip(args[10:16], pass_through))
        assert all(a is b for a, b in zip(args[16:19], coeff))
        assert args[19] is l1 and args[20] is l2
    root_value = received[0][9]
    assert received[1][9] is root_value
    assert type(root_value[0]) is float
    assert root_value[0] in (float(2 ** 31 - 1), float(2 ** 63 - 1))
    assert root_value[1] == ROOT and root_value[2] == (0,) * 12
    assert received[2][9] is returned[0]         # the parent's own NodeValue
    assert best == (1, 1)
    assert closed[0, 0] is returned[0] and closed[1, 1] is returned[1]
    # the root's pair and record are the constants made at load
    cost.deplacements_pond_Astar(["a"], ["a"], {}, {2: {"a": [0]}}, cells, MO=True, coeff=coeff)
    assert received[-1][9][1] is root_value[1] and received[-1][9][2] is root_value[2]


@pytest.mark.parametrize("MO", [False, True])
def test_inputs_left_unchanged(cost, MO):
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "benchmarks"))
    try:
        from synthetic_inputs import make_inputs
    finally:
        del sys.path[0]
    inputs = make_inputs(15, 15, seed=11)
    before = repr(inputs)
    best, closed = cost.deplacements_pond_Astar(MO=MO, **inputs)
    assert repr(inputs) == before and closed and best in closed


def test_arguments_formed_in_order(cost, monkeypatch):
    seen = []
    cells = Recording("coutFixe", [Recording("coutFixe[0]", ["R1", "N1"], seen),
                                   Recording("coutFixe[1]", ["R2", "N2"], seen)], seen)
    coeff = Recording("coeff", [1, 2, 3], seen)
    monkeypatch.setattr(cost, "fct_cout", scripted(lambda *a: 1.0))
    cost.deplacements_pond_Astar(["a"], ["a"], {}, {2: {"a": [0]}}, cells, MO=True,
                                 coeff=coeff)
    assert seen == [("coutFixe", 0), ("coutFixe[0]", 0), ("coutFixe", 0), ("coutFixe[0]", 1),
                    ("coutFixe", 1), ("coutFixe[1]", 0), ("coutFixe", 1), ("coutFixe[1]", 1),
                    ("coeff", 0), ("coeff", 1), ("coeff", 2)]


class Truth:
    def __init__(self, value):
        self.value, self.calls = value, 0

    def __bool__(self):
        self.calls += 1
        return self.value


@pytest.mark.parametrize("value", [False, True])
def test_mo_truth_tested_for_every_candidate(cost, monkeypatch, value):
    fct = scripted(lambda parent, child, base, n: (1, 3)[child[0]])
    monkeypatch.setattr(cost, "fct_cout", fct)
    L1, L2, dicoPos = diagonal("ab")
    MO = Truth(value)
    best, closed = cost.deplacements_pond_Astar(
        L1, L2, {(0, 0): (1, 2), (1, 1): (3, 0)}, dicoPos,
        [[[0] * 3, None], [[0] * 3, None]], MO=MO, coeff=COEFF)
    assert MO.calls == 1 + 3                     # the root, then three candidates
    assert len(fct.calls) == (3 if value else 0)
    assert best == (0, 0) and list(closed) == [(0, 0), (1, 1)]


def test_messages_through_real_logging(cost, caplog):
    L1, L2, dicoPos = diagonal("ab")
    with caplog.at_level(logging.DEBUG):
        cost.deplacements_pond_Astar(L1, L2, {(0, 0): (1, 2), (1, 1): (3, 0)}, dicoPos,
                                     ZERO_TOTALS)
    records = [r for r in caplog.records if r.levelno == logging.DEBUG]
    assert [r.getMessage() for r in records] == [
        "len(L1)=2 / len(L2)=2", "openSet = {}", "closedSet = {}", "(0, 0)", "(1, 1)"]
    assert records[3].msg == (0, 0) and records[3].args == ()


class Shown:
    """A cost whose text conversions are counted."""

    def __init__(self):
        self.shown = 0

    def __str__(self):
        self.shown += 1
        return "shown"


def test_messages_composed_whatever_the_level(cost, monkeypatch, caplog):
    costs = [Shown()]
    monkeypatch.setattr(cost, "fct_cout", scripted(lambda *a: costs[0]))
    with caplog.at_level(logging.WARNING):
        best, closed = cost.deplacements_pond_Astar(["a"], ["a"], {}, {2: {"a": [0]}},
                                                    FOUR_CELLS, MO=True, coeff=COEFF)
    assert best == (0, 0) and costs[0].shown == 1
    assert not [r for r in caplog.records if r.levelno == logging.DEBUG]


def test_fct_cout_found_among_builtins(cost, monkeypatch):
    fct = scripted(lambda *a: 2.0)
    monkeypatch.delattr(cost, "fct_cout")
    monkeypatch.setattr(builtins, "fct_cout", fct, raising=False)
    result = cost.deplacements_pond_Astar(["a"], ["a"], {}, {2: {"a": [0]}}, FOUR_CELLS,
                                          MO=True, coeff=COEFF)
    assert result == ((0, 0), {(0, 0): (2.0, ROOT, ("call", 0))})
    assert fct.calls == [ROOT + (0, 0)]


def raising_fct_cout(*args):
    raise TypeError("boom")


@pytest.mark.parametrize("change,replacement,exc_type,message,own_entry", [
    ({"diffSym": {}}, None, KeyError, "(0, 0)", (FCT_COUT, "cost", 96)),
    ({"l_texte1": None}, None, TypeError, "an integer is required", (FCT_COUT, "cost", 15)),
    ({}, raising_fct_cout, TypeError, "boom",
     ("raising_fct_cout", __file__, raising_fct_cout.__code__.co_firstlineno + 1)),
], ids=["native_diffSym_lookup", "native_binding", "python_callable"])
def test_error_inside_fct_cout_keeps_its_entry(cost, monkeypatch, change, replacement,
                                               exc_type, message, own_entry):
    if replacement is not None:
        monkeypatch.setattr(cost, "fct_cout", replacement)
    kwargs = dict(L1Static=["a"], L2Static=["a"], diffSym={(0, 0): (0, 0, 1, 1, 0, 0)},
                  dicoPos={2: {"a": [0]}}, coutFixe=[[[0, 0], [0, 0]], [[0, 0], [0, 0]]],
                  MO=True, l_texte1=1, l_texte2=1, coeff=COEFF)
    kwargs.update(change)
    with pytest.raises(exc_type) as info:
        cost.deplacements_pond_Astar(**kwargs)
    assert str(info.value) == message
    chain = entries(info.value)
    at = [n for n, e in enumerate(chain) if e[0] == SEARCH]
    assert len(at) == 1 and chain[at[0]] == (SEARCH, "cost", 261)
    assert chain[at[0] + 1:] == [own_entry]


# --- the failure table ----------------------------------------------------------

class Cost:
    """A comparable cost; the operations named in `fail` raise."""

    def __init__(self, value, fail=()):
        self.value, self.fail = value, set(fail)

    def _other(self, op, other):
        if op in self.fail:
            raise TypeError("cost %s refuses %s" % (self.value, op))
        return other.value if isinstance(other, Cost) else other

    def __lt__(self, other):
        return self.value < self._other("lt", other)

    def __gt__(self, other):
        return self.value > self._other("gt", other)

    def __str__(self):
        return str(self.value)


class Position:
    """A position comparable with ints, hashed like its value."""

    def __init__(self, value):
        self.value = value

    def __lt__(self, other):
        return self.value < other

    def __hash__(self):
        return hash(self.value)


class Unhashable(Position):
    __hash__ = None


def hash_fails_at(at):
    """dicoPos whose single position raises on its at-th hash."""
    count = [0]

    class Counted(Position):
        def __hash__(self):
            count[0] += 1
            if count[0] == at:
                raise ValueError("hash %d" % at)
            return hash(self.value)

    return {2: {"a": [Counted(0)]}}


class LenOnce(list):
    """A list whose length can be taken once."""

    lengths = 0

    def __len__(self):
        self.lengths += 1
        if self.lengths > 1:
            raise RuntimeError("length asked twice")
        return super().__len__()


class LenOnly:
    def __len__(self):
        return 1


class TruthFailsAt:
    def __init__(self, at):
        self.at, self.calls = at, 0

    def __bool__(self):
        self.calls += 1
        if self.calls == self.at:
            raise RuntimeError("truth %d" % self.calls)
        return False


class EqFails:
    def __eq__(self, other):
        raise RuntimeError("count refused")

    __hash__ = object.__hash__


def debug_fails_at(at):
    calls = []

    def debug(message):
        calls.append(message)
        if len(calls) == at:
            raise RuntimeError("message %d" % at)

    return types.SimpleNamespace(debug=debug)


def debug_refusing(test):
    def debug(message):
        if test(message):
            raise RuntimeError("refused %s" % (message,))

    return types.SimpleNamespace(debug=debug)


class Raw:
    """A replacement fct_cout used as it is, not through `scripted`."""

    def __init__(self, function):
        self.function = function


DELETE = object()
BASE = dict(L1Static=["a", "b"], L2Static=["a", "b"], diffSym={(0, 0): (1, 2), (1, 1): (3, 0)},
            dicoPos={2: {"a": [0], "b": [1]}}, coutFixe=ZERO_TOTALS)
MO_TRUE = dict(BASE, coutFixe=FOUR_CELLS, MO=True, coeff=COEFF)
THREE = dict(MO_TRUE, L1Static=list("abc"), L2Static=list("abc"),
             dicoPos={2: {"a": [0], "b": [1], "c": [2]}},
             diffSym={(x, x): (0, 99) for x in range(3)})
A, B, C = (0, 0), (1, 1), (2, 2)
ONE = lambda *a: 1.0  # noqa: E731  (a scripted price)

# Each row: id, a set-up giving (arguments, fct_cout, logging), exception
# type, its text, line of the search's entry.  fct_cout is None (the module's
# own), DELETE, Raw(callable) or a price for `scripted`; logging is None
# (the real module), DELETE or a replacement.
FAILURES = [
    ("L1_no_len", lambda: (dict(BASE, L1Static=5), None, None),
     TypeError, "object of type 'int' has no len()", 243),
    ("L2_no_len", lambda: (dict(BASE, L2Static=None), None, None),
     TypeError, "object of type 'NoneType' has no len()", 243),
    ("logging_deleted", lambda: (BASE, None, DELETE),
     NameError, "name 'logging' is not defined", 243),
    ("logging_without_debug", lambda: (BASE, None, object()),
     AttributeError, "'object' object has no attribute 'debug'", 243),
    ("first_message_refused", lambda: (BASE, None, debug_fails_at(1)),
     RuntimeError, "message 1", 243),
    ("second_message_refused", lambda: (BASE, None, debug_fails_at(2)),
     RuntimeError, "message 2", 244),
    ("third_message_refused", lambda: (BASE, None, debug_fails_at(3)),
     RuntimeError, "message 3", 245),
    ("MO_truth_at_start", lambda: (dict(BASE, MO=TruthFailsAt(1)), None, None),
     RuntimeError, "truth 1", 247),
    ("L1_length_at_expansion", lambda: (dict(BASE, L1Static=LenOnce("ab")), None, None),
     RuntimeError, "length asked twice", 252),
    ("dicoPos_no_key_2", lambda: (dict(BASE, dicoPos={}), None, None), KeyError, "2", 254),
    ("dicoPos_no_index_2", lambda: (dict(BASE, dicoPos=[{}]), None, None),
     IndexError, "list index out of range", 254),
    ("block_missing", lambda: (dict(BASE, dicoPos={2: {"a": [0]}}), None, None),
     KeyError, "'b'", 254),
    ("positions_not_iterable", lambda: (dict(BASE, dicoPos={2: {"a": 0}}), None, None),
     TypeError, "'int' object is not iterable", 254),
    ("position_not_comparable", lambda: (dict(BASE, dicoPos={2: {"a": ["0"]}}), None, None),
     TypeError, "'<' not supported between instances of 'str' and 'int'", 255),
    ("MO_truth_at_candidate", lambda: (dict(BASE, MO=TruthFailsAt(2)), None, None),
     RuntimeError, "truth 2", 259),
    ("cout_message_refused",
     lambda: (MO_TRUE, ONE, debug_refusing(lambda m: str(m).startswith("cout="))),
     RuntimeError, "refused cout=1.0", 260),
    ("fct_cout_deleted", lambda: (MO_TRUE, DELETE, None),
     NameError, "name 'fct_cout' is not defined", 261),
    ("fct_cout_not_callable", lambda: (MO_TRUE, Raw(None), None),
     TypeError, "'NoneType' object is not callable", 261),
    ("coutFixe_none", lambda: (dict(MO_TRUE, coutFixe=None), ONE, None),
     TypeError, "'NoneType' object is not subscriptable", 262),
    ("coutFixe_0_short", lambda: (dict(MO_TRUE, coutFixe=[["R1"], ["R2", "N2"]]), ONE, None),
     IndexError, "list index out of range", 262),
    # the first missing argument is the one reported
    ("coutFixe_1_missing",
     lambda: (dict(MO_TRUE, coutFixe=[["R1", "N1"]], coeff=None), ONE, None),
     IndexError, "list index out of range", 263),
    ("coeff_default_none", lambda: (dict(MO_TRUE, coeff=None), ONE, None),
     TypeError, "'NoneType' object is not subscriptable", 266),
    ("coeff_short", lambda: (dict(MO_TRUE, coeff=(1.0, 2.0)), ONE, None),
     IndexError, "tuple index out of range", 266),
    ("fct_cout_returns_none", lambda: (MO_TRUE, Raw(lambda *a: None), None),
     TypeError, "'NoneType' object is not subscriptable", 269),
    ("basic_cost_diffSym_missing", lambda: (dict(BASE, diffSym={}), None, None),
     KeyError, "(0, 0)", 271),
    ("basic_cost_entry_not_subscriptable",
     lambda: (dict(BASE, diffSym={(0, 0): 5}), None, None),
     TypeError, "'int' object is not subscriptable", 271),
    ("basic_cost_coutFixe_short", lambda: (dict(BASE, coutFixe=[[[0]]]), None, None),
     IndexError, "list index out of range", 271),
    ("basic_cost_totals_not_numbers",
     lambda: (dict(BASE, coutFixe=[[["x"] * 3], [[0] * 3]]), None, None),
     TypeError, "unsupported operand type(s) for -: 'str' and 'str'", 271),
    ("node_unhashable",
     lambda: (dict(MO_TRUE, dicoPos={2: {"a": [Unhashable(0)], "b": []}}), ONE, None),
     TypeError, "unhashable type: 'Unhashable'", 273),
    # B is closed (cost 1) when A reaches it again
    ("closed_cost_comparison", lambda: (THREE, absolute(
        {(ROOT, A): Cost(5), (ROOT, B): Cost(1, {"gt"}), (ROOT, C): Cost(9),
         (B, C): Cost(9), (A, B): Cost(0), (A, C): Cost(9)}), None),
     TypeError, "cost 1 refuses gt", 274),
    # hashes of the node: closed membership, open membership, insertion
    ("open_membership_hash",
     lambda: (dict(MO_TRUE, L1Static=["a"], L2Static=["a"], dicoPos=hash_fails_at(2)), ONE,
              None), ValueError, "hash 2", 277),
    ("open_cost_comparison", lambda: (MO_TRUE, absolute(
        {(ROOT, A): Cost(1), (ROOT, B): Cost(5, {"gt"}), (A, B): Cost(3)}), None),
     TypeError, "cost 5 refuses gt", 278),
    ("new_node_insertion_hash",
     lambda: (dict(MO_TRUE, L1Static=["a"], L2Static=["a"], dicoPos=hash_fails_at(3)), ONE,
              None), ValueError, "hash 3", 280),
    ("selection_comparison", lambda: (MO_TRUE, absolute(
        {(ROOT, A): Cost(1), (ROOT, B): Cost(5, {"lt"})}), None),
     TypeError, "cost 5 refuses lt", 296),
    ("selected_node_message_refused",
     lambda: (BASE, None, debug_refusing(lambda m: isinstance(m, tuple))),
     RuntimeError, "refused (0, 0)", 299),
    ("L1_unsliceable", lambda: (dict(BASE, L1Static=collections.deque("ab")), None, None),
     TypeError, "'collections.deque' object is unsliceable", 300),
    ("L2_unsliceable",
     lambda: (dict(BASE, L2Static=LenOnly(), dicoPos={2: {"a": [0], "b": []}}), None, None),
     TypeError, "'LenOnly' object is unsliceable", 301),
    ("goal_diffSym_missing", lambda: (dict(MO_TRUE, diffSym={}), ONE, None),
     KeyError, "(0, 0)", 305),
    ("goal_entry_without_count",
     lambda: (dict(BASE, diffSym={(0, 0): (1,), (1, 1): (3,)}), None, None),
     IndexError, "tuple index out of range", 305),
    ("goal_entry_not_subscriptable", lambda: (dict(MO_TRUE, diffSym={(0, 0): None}), ONE, None),
     TypeError, "'NoneType' object is not subscriptable", 305),
    ("goal_count_equality_fails",
     lambda: (dict(BASE, diffSym={(0, 0): (1, EqFails()), (1, 1): (3, 0)}), None, None),
     RuntimeError, "count refused", 305),
    # slices of tuples never equal an empty list: the count is read even
    # when nothing is left of the texts
    ("tuple_texts_read_the_count",
     lambda: (dict(BASE, L1Static=("a",), L2Static=("a",), diffSym={(0, 0): (1,)}), None, None),
     IndexError, "tuple index out of range", 305),
    # goals A (cost 1) then B (cost 3 through A), compared only at the end
    ("final_choice_comparison", lambda: (dict(MO_TRUE, diffSym={A: (0, 2), B: (0, 0)}), absolute(
        {(ROOT, A): Cost(1), (ROOT, B): Cost(5), (A, B): Cost(3, {"lt"})}), None),
     TypeError, "cost 3 refuses lt", 311),
]


@pytest.mark.parametrize("setup,exc_type,message,line", [row[1:] for row in FAILURES],
                         ids=[row[0] for row in FAILURES])
def test_failure_table(cost, monkeypatch, setup, exc_type, message, line):
    kwargs, fct, debug = setup()
    if fct is DELETE:
        monkeypatch.delattr(cost, "fct_cout")
    elif isinstance(fct, Raw):
        monkeypatch.setattr(cost, "fct_cout", fct.function)
    elif fct is not None:
        monkeypatch.setattr(cost, "fct_cout", scripted(fct))
    if debug is DELETE:
        monkeypatch.delattr(cost, "logging")
    elif debug is not None:
        monkeypatch.setattr(cost, "logging", debug)
    with pytest.raises(exc_type) as info:
        cost.deplacements_pond_Astar(**kwargs)
    assert type(info.value) is exc_type
    assert str(info.value) == message
    assert search_line(info.value) == line
    # below the search's entry, only the host code of this file that raised
    chain = entries(info.value)
    below = chain[[e[0] for e in chain].index(SEARCH) + 1:]
    assert all(e[1] == __file__ for e in below), chain


def test_fct_cout_not_called_when_an_argument_is_missing(cost, monkeypatch):
    fct = scripted(ONE)
    monkeypatch.setattr(cost, "fct_cout", fct)
    with pytest.raises(IndexError) as info:
        cost.deplacements_pond_Astar(**dict(MO_TRUE, coutFixe=[["R1", "N1"]]))
    assert search_line(info.value) == 263 and fct.calls == []
