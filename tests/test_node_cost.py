"""fct_cout: the exact figures of the edit accounting and the weighted cost,
its branches, every failure with its type, message and traceback line, and
host code that changes the inputs while a call is running."""

import copy
import math
import sys
import types
from pathlib import Path

import numpy
import pytest

from conftest import cost_entries, run_python
from node_cost_inputs import (
    WORKED_COST, WORKED_RECORD, any_index_args, diff_entry, fct_cout_args, positional,
    record, worked_example,
)

FCT = "tavrin40.TavrinAppli.cost.fct_cout"
TESTS_DIR = Path(__file__).resolve().parent
F32 = numpy.float32


def single(x):
    return float(F32(x))


def weighted_cost(f_x=0.0, f_y=(0.0,) * 5, f_z=(0.0, 0.0), coeff=(1.0, 1.0, 1.0),
                  maxint=sys.maxsize):
    """The cost from the scores (each a single, or a double rounded once):
    f_y the mean of its five parts, f_z the mean of its two, the weighted sum
    in single precision, a zero sum replaced by 1 / maxint, the reciprocal
    rounded to single."""
    total = F32(f_y[0])
    for part in f_y[1:]:
        total = total + F32(part)
    fy = F32(float(total) / 5.0)
    fz = F32(float(F32(f_z[0]) + F32(f_z[1])) * 0.5)
    cx, cy, cz = (F32(c) for c in coeff)
    f_temp = (cx * F32(f_x) + cy * fy) + cz * fz
    if f_temp == 0:
        f_temp = F32(1.0 / maxint)
    return float(F32(1.0 / float(f_temp)))


def bits(x):
    return numpy.float64(x).tobytes()


class Boom(Exception):
    """Raised by test objects at the chosen point."""


class Seq:
    """Item access over `items` that logs each key and raises Boom on the
    n-th access (counting from 1)."""

    def __init__(self, items, fail_at=None):
        self.items = items
        self.fail_at = fail_at
        self.keys = []

    def __getitem__(self, key):
        self.keys.append(key)
        if len(self.keys) == self.fail_at:
            raise Boom(f"access {self.fail_at}")
        return self.items[key]


class Greatest:
    """Greater than anything; converts by `__int__` to `value`; `add`
    chooses whether it can be added to a number."""

    def __init__(self, value=0, add=True, int_error=False):
        self.value, self.add, self.int_error = value, add, int_error

    def __gt__(self, other):
        return True

    def __int__(self):
        if self.int_error:
            raise Boom("__int__")
        return self.value

    def __radd__(self, other):
        if not self.add:
            raise Boom("__radd__")
        return other + self.value


class Least(Greatest):
    def __gt__(self, other):
        return False


class BadCompare:
    def __gt__(self, other):
        raise Boom("__gt__")


class BadTruth:
    def __bool__(self):
        raise Boom("__bool__")


class BadTruthCompare:
    def __gt__(self, other):
        return BadTruth()


class NumpyRecorder:
    """Stands in for the module's `numpy`: records what `max` is given."""

    def __init__(self, result=None, error=None):
        self.calls = []
        self.result, self.error = result, error

    def max(self, values, *rest, **options):
        self.calls.append((list(values), rest, options))
        if self.error is not None:
            raise self.error("max")
        return numpy.max(values) if self.result is None else self.result


def call(cost, args):
    return cost.fct_cout(*positional(args))


# ---------------------------------------------------------------------------
# Figures
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("step", [
    dict(),                                               # the root's first step
    dict(k=0, l=1, i=3, j=4, predecessor=(7, 8)),          # blocks passed over
])
def test_worked_example(cost, step):
    args = worked_example(**step)
    result = call(cost, args)
    assert result == (WORKED_COST, (args["k"], args["l"]), WORKED_RECORD)
    assert result[2] == (3, 3, 2, 1, 0, 2, 2, 1, 0, 0, 2, 4)
    assert type(result) is tuple and type(result[1]) is tuple and type(result[2]) is tuple
    assert all(type(v) is int for v in result[1] + result[2])
    assert type(result[0]) is float
    # The composition used for the figures below reproduces the example.
    assert weighted_cost(0.25, (0.5, 0.25, 0.75, 1.0, 5 / 2 / 6), (5 / 17, 6 / 13)) == WORKED_COST


def test_predecessor_is_parent_pairing_and_inputs_unchanged(cost):
    args = worked_example(k=2, l=0, i=5, j=3, predecessor=(1, 1))
    args["lSuppression"], args["lInsertion"] = [1, 2], {"x": 3}
    before = copy.deepcopy(args)
    cost.fct_cout(**args)
    assert call(cost, args)[1] == (2, 0)
    assert args == before


# Settings that leave one block-level score; the others are 0 (min/max items
# of 0 make both normalisers 0, which zeroes the insertion, suppression and
# replacement scores).
INV_075 = dict(child=record(cumulINV=20, nbINV=2, current_inv_max=10),
               entry=diff_entry(inv_min_after=10), m1=(0, 0), m2=(0, 0))
NO_INV = dict(current_inv_max=1)  # with inv_min_after 0: f_yINV = 0 / 4 / 1
MOV_06 = dict(child=record(cumulMOV=10, nbMOV=3, current_mov_max=5, **NO_INV),
              entry=diff_entry(inv_min_after=0, mov_min_after=5), m1=(0, 0), m2=(0, 0))
INS_08125 = dict(child=record(cumulINS=2, nbINS=1, **NO_INV), entry=diff_entry(inv_min_after=0),
                 m2=(3, 4.5), m1=(0, -4.5))


def with_(base, **changes):
    options = dict(base)
    options.update(changes)
    return options


FIGURES = [
    # f_x = (1 - (10 + 30) / 200) / 2, alone
    ("f_x 0.4", dict(child=record(cumulMOV=10), entry=diff_entry(difference_sym=30),
                     l_texte=(120, 80), coeff=(1, 0, 0)),
     weighted_cost(0.4000000059604645, coeff=(1, 0, 0))),
    ("negative f_x", dict(entry=diff_entry(difference_sym=300), coeff=(1, 0, 0)), -1.0),
    ("f_temp 3", dict(coeff=(6.0, 0.0, 0.0)), 0.3333333432674408),
    ("negative weight", dict(coeff=(-1.0, 0.0, 0.0)), -2.0),
    ("f_yINV 0.75", with_(INV_075, coeff=(0, 1, 0)), weighted_cost(f_y=(0.75, 0, 0, 0, 0),
                                                                   coeff=(0, 1, 0))),
    ("f_yMOV 0.6", with_(MOV_06, coeff=(0, 1, 0)),
     weighted_cost(f_y=(0, 0.6000000238418579, 0, 0, 0), coeff=(0, 1, 0))),
    ("f_yMOV 0 without its divisor", with_(INV_075, coeff=(0, 1, 0),
                                           child=record(cumulINV=20, nbINV=2, current_inv_max=10,
                                                        nbMOV=-2, cumulMOV=7)),
     weighted_cost(f_y=(0.75, 0, 0, 0, 0), coeff=(0, 1, 0))),
    ("f_yINS 0.8125", with_(INS_08125, coeff=(0, 1, 0)),
     weighted_cost(f_y=(0, 0, 0.8125, 0, 0), coeff=(0, 1, 0))),
    # deno2 = int(0.5) = 0: f_yINS = 0 and nbINS + 1 = 0 is never divided by
    ("deno2 0", with_(INV_075, coeff=(0, 1, 0), m2=(0.5, 0.3),
                      child=record(cumulINV=20, nbINV=2, current_inv_max=10, nbINS=-1)),
     weighted_cost(f_y=(0.75, 0, 0, 0, 0), coeff=(0, 1, 0))),
    # deno1 + deno2 = 3 - 3 = 0: f_yREP = 0 (f_yINS = 0 / 2 / -3, f_ySUP = 0 / 1 / 3)
    ("deno1 3 deno2 -3", with_(INV_075, coeff=(0, 1, 0), m1=(3, 0), m2=(-3, -3),
                               child=record(cumulINV=20, nbINV=2, current_inv_max=10,
                                            cumulINS=3)),
     weighted_cost(f_y=(0.75, 0, 0, 0, 0), coeff=(0, 1, 0))),
    # deno1 = 0: f_ySUP = 0; f_yINS = (0 + 4) / 2 / 4, f_yREP = (2 + 4 + 0) / 2 / 4
    ("deno1 0 deno2 4", dict(child=record(cumulREP=2, nbINS=1, **NO_INV),
                             entry=diff_entry(inv_min_after=0), m1=(0, 0), m2=(3, 4),
                             coeff=(0, 1, 0)),
     weighted_cost(f_y=(0, 0, 0.5, 0, 0.75), coeff=(0, 1, 0))),
    # denominateur_z1 = 2 + 1 + 0 + (0 - 3) = 0: f_z = (0 + 1 / 3) / 2
    ("denominateur_z1 0", dict(child=record(cumulINS=2, cumulSUP=1),
                               entry=diff_entry(mov_min_after=-3), m1=(0, 0), m2=(0, 0),
                               coeff=(0, 0, 1)),
     weighted_cost(f_z=(0, 1 / 3), coeff=(0, 0, 1))),
    # denominateur_z2 = 0: f_z = ((3 + 1.0 + 1) / 4 + 0) / 2
    ("denominateur_z2 0", dict(child=record(cumulMOV=3), entry=diff_entry(mov_min_after=1),
                               m1=(0, 0), m2=(0, 0), coeff=(0, 0, 1)),
     weighted_cost(f_z=(1.25, 0), coeff=(0, 0, 1))),
    ("weights zero", dict(coeff=(0.0, 0.0, 0.0)), weighted_cost(coeff=(0, 0, 0))),
    ("weights -0.0", dict(coeff=(-0.0, -0.0, -0.0)), weighted_cost(coeff=(0, 0, 0))),
    ("score cancels", dict(coeff=(1.0, 0.0, 0.0), entry=diff_entry(difference_sym=100)),
     weighted_cost(coeff=(0, 0, 0))),
]


@pytest.mark.parametrize("options,expected", [row[1:] for row in FIGURES],
                         ids=[row[0] for row in FIGURES])
def test_cost_figures(cost, options, expected):
    assert bits(call(cost, fct_cout_args(**options))[0]) == bits(expected)


def test_zero_score_costs_maxint(cost):
    result = call(cost, fct_cout_args(coeff=(0, 0, 0)))[0]
    if sys.maxsize == 2 ** 63 - 1:
        assert result == 2.0 ** 63
    assert result == single(1 / single(1 / sys.maxsize))


def test_zero_score_reads_maxint_at_use(cost, monkeypatch):
    monkeypatch.setattr(cost, "sys", types.SimpleNamespace(maxsize=2 ** 31 - 1))
    assert call(cost, fct_cout_args(coeff=(0, 0, 0)))[0] == 2.0 ** 31


@pytest.mark.parametrize("coeff", [(math.nan, 0, 0), (0, 0, math.nan), (math.inf, 0, -math.inf)])
def test_nan_score_gives_nan_cost(cost, coeff):
    assert math.isnan(call(cost, fct_cout_args(coeff=coeff))[0])


# ---------------------------------------------------------------------------
# The child's record
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("best_inv_max,item,expected", [
    (2, 2, 2), (2, 2.0, 2), (2, 7.9, 7), (8, 7.9, 8), (2, True, 2), (0, True, 1), (-5, -3.5, -3),
])
def test_current_inv_max(cost, best_inv_max, item, expected):
    args = fct_cout_args(parent=record(current_inv_max=best_inv_max, nbINV=2))
    args["arrayRepetT1"] = [item]
    args["diffSym"] = {(0, 0): diff_entry(inv_min_after=1)}
    assert call(cost, args)[2][10] == expected


def test_record_from_running_totals(cost):
    # Step (0, 1) -> (3, 4); block costs: repeated 1..4 in text 1, 10..50 in
    # text 2, non-repeated 100.. and 1000..; the first item of each running
    # total array is the total after block 0.
    r1 = [1, 3, 6, 10, 0]
    n1 = [100, 300, 600, 1000, 0]
    r2 = [10, 30, 60, 100, 150, 0]
    n2 = [1000, 3000, 6000, 10000, 15000, 0]
    parent = (7, 5, 3, 2, 9, 4, 6, 8, 1, 11, 1, 2)
    args = fct_cout_args(parent=parent, k=0, l=1, i=3, j=4,
                         entry=diff_entry(inv_min_after=1))
    args.update(coutFixeRepeteT1=r1, coutFixeNonRepeteT1=n1,
                coutFixeRepeteT2=r2, coutFixeNonRepeteT2=n2,
                arrayRepetT1=[9, 3, 4, 2], arrayRepetT2=[9, 9, 1, 5, 0])
    result = call(cost, args)
    assert result[1] == (0, 1)
    assert result[2] == (
        7 + (10 - 6) + (150 - 100),     # blocks 3 and 4
        5 + (6 - 1) + (100 - 30),       # blocks 1..2 of text 1, 2..3 of text 2
        3 + (15000 - 3000),
        2 + (1000 - 100),
        9,
        4 + 2,
        6 + 2 + 2,
        8 + 3,
        1 + 3,
        11,
        2,                              # arrayRepetT1[3] = 2 > 1
        5,                              # max(2, max(3, 4), max(1, 5))
    )


def test_root_step_reads_last_items(cost):
    # At the root, index -1 of each running total array reads its last item.
    args = fct_cout_args(parent=record(), entry=diff_entry(inv_min_after=1))
    args.update(coutFixeRepeteT1=[10, 4], coutFixeNonRepeteT1=[30, 1],
                coutFixeRepeteT2=[20, 3], coutFixeNonRepeteT2=[50, 5])
    assert call(cost, args)[2][:9] == (10 - 4 + 20 - 3, 0, 50 - 5, 30 - 1, 0, 2, 0, 1, 1)


@pytest.mark.parametrize("k,l,i,j,slices", [
    (-1, -1, 0, 0, []),
    (0, 1, 1, 2, []),
    (2, 2, 1, 0, []),                       # i - k - 1 and j - l - 1 negative
    (-1, -1, 3, 0, [[5, 1, 7]]),            # text 1 only: called once
    (-1, 0, 0, 3, [[2, 3]]),                # text 2 only
    (0, 0, 3, 4, [[1, 7], [2, 3, 8]]),      # text 1 first, then text 2
])
def test_numpy_max_calls(cost, monkeypatch, k, l, i, j, slices):
    recorder = NumpyRecorder()
    monkeypatch.setattr(cost, "numpy", recorder)
    parent = record(nbMOV=10, current_mov_max=4, nbINS=5, nbSUP=5)
    args = fct_cout_args(parent=parent, k=k, l=l, i=i, j=j, entry=diff_entry(inv_min_after=1))
    args["arrayRepetT1"] = [5, 1, 7, 0]
    args["arrayRepetT2"] = [4, 2, 3, 8, 6, 0]
    result = call(cost, args)
    assert [c[0] for c in recorder.calls] == slices
    assert all(c[1:] == ((), {}) for c in recorder.calls)
    record_ = result[2]
    assert record_[6] == 10 + max(i - k - 1, 0) + max(j - l - 1, 0)
    assert record_[11] == max([4] + [max(s) for s in slices])


def test_numpy_max_result_converted(cost, monkeypatch):
    monkeypatch.setattr(cost, "numpy", NumpyRecorder(result=9.7))
    args = fct_cout_args(parent=record(current_mov_max=4), i=2, entry=diff_entry(inv_min_after=1))
    assert call(cost, args)[2][11] == 9


# ---------------------------------------------------------------------------
# The min/max tables: fetch order, both subscripts each time
# ---------------------------------------------------------------------------

class LoggedTable:
    def __init__(self, name, table, log):
        self.name, self.table, self.log = name, table, log

    def __getitem__(self, n):
        self.log.append((self.name, n))
        return LoggedEntry(self.name, n, self.table[n], self.log)


class LoggedEntry:
    def __init__(self, name, n, items, log):
        self.name, self.n, self.items, self.log = name, n, items, log

    def __getitem__(self, index):
        self.log.append((self.name, self.n, index))
        return self.items[index]


# The items each value fetches, in the order of the values.
FETCHES = {
    "deno2": ["m2(2)", "m2(1)"], "f_yINS": ["m2(2)"], "deno1": ["m1(2)", "m1(1)"],
    "f_ySUP": ["m1(2)"], "f_yREP": ["m2(2)", "m1(2)"],
    "denominateur_z1": ["m2(2)", "m1(2)", "m2(2)", "m1(2)"],
    "denominateur_z2": ["m2(2)", "m1(2)", "m2(2)", "m1(2)"], "f_z2": ["m2(2)", "m1(2)"],
}


@pytest.mark.parametrize("changes,skipped", [
    (dict(), []),
    (dict(m2=(0.5, 0.3)), ["f_yINS"]),                  # deno2 = 0
    (dict(m1=(0, 0)), ["f_ySUP"]),                      # deno1 = 0
    (dict(m1=(3, 3), m2=(-3, -3)), ["f_yREP"]),         # deno1 + deno2 = 0
    (dict(m1=(0, 0), m2=(0, 0), child=record(current_inv_max=1, cumulMOV=2)),
     ["f_yINS", "f_ySUP", "f_yREP", "f_z2"]),           # and denominateur_z2 = 0
])
def test_min_max_fetches(cost, changes, skipped):
    args = worked_example(i=1, j=2, **changes)
    log = []
    args["dicoMinMax1"] = LoggedTable("m1", args["dicoMinMax1"], log)
    args["dicoMinMax2"] = LoggedTable("m2", args["dicoMinMax2"], log)
    call(cost, args)
    expected = []
    for value, names in FETCHES.items():
        if value not in skipped:
            for name in names:
                table, n = name[:2], int(name[3])
                expected += [(table, n), (table, n, 1 if table == "m1" else 2)]
    assert log == expected


# ---------------------------------------------------------------------------
# Failures
# ---------------------------------------------------------------------------

def put(**values):
    def edit(args, cost, mp):
        args.update(values)
    return edit


def put_item(name, index, value):
    def edit(args, cost, mp):
        args[name][index] = value
    return edit


def fail_on(name, n):
    def edit(args, cost, mp):
        args[name] = Seq(args[name], n)
    return edit


def fail_min_max(name, entry, n):
    def edit(args, cost, mp):
        args[name][entry] = Seq(args[name][entry], n)
    return edit


def put_record(items):
    def edit(args, cost, mp):
        args["bestValue"] = args["bestValue"][:2] + (items() if callable(items) else items,)
    return edit


def put_record_field(index, value):
    def edit(args, cost, mp):
        fields = list(args["bestValue"][2])
        fields[index] = value
        args["bestValue"] = args["bestValue"][:2] + (tuple(fields),)
    return edit


def put_entry(items):
    def edit(args, cost, mp):
        (key,) = args["diffSym"]
        args["diffSym"] = {key: items}
    return edit


def put_entry_field(index, value):
    def edit(args, cost, mp):
        ((key, fields),) = args["diffSym"].items()
        fields = list(fields)
        fields[index] = value
        args["diffSym"] = {key: tuple(fields)}
    return edit


def patch(attr, value):
    def edit(args, cost, mp):
        mp.setattr(cost, attr, value)
    return edit


def unset(attr):
    def edit(args, cost, mp):
        mp.delattr(cost, attr)
    return edit


def anything(args, cost, mp):
    """Running totals, repetition values and the diffSym entry for any index."""
    args.update({name: value for name, value in any_index_args().items()
                 if name.startswith(("coutFixe", "arrayRepet", "diffSym"))})


def failing_record():
    yield 1
    yield 2
    raise Boom("iteration")


BIG = 2 ** 31
TOP = 2 ** 31 - 1
EMPTY_MAX = "zero-size array to reduction operation maximum which has no identity"
FLOAT_DIVISION = "float division"
NO_INT = "an integer is required"
W = worked_example  # base builder: every branch of the weighted cost is taken

FAILURES = [
    # the parent's record
    ("bestValue short", W(), [put(bestValue=(0.0, (-1, -1)))], IndexError,
     "tuple index out of range", 53),
    ("bestValue int", W(), [put(bestValue=3)], TypeError, "'int' object is not subscriptable", 53),
    ("bestValue access", W(), [fail_on("bestValue", 1)], Boom, None, 53),
    ("record 11", W(), [put_record((0,) * 11)], ValueError,
     "need more than 11 values to unpack", 51),
    ("record 13", W(), [put_record([0] * 13)], ValueError,
     "too many values to unpack (expected 12)", 51),
    ("record 1", W(), [put_record((0,))], ValueError, "need more than 1 value to unpack", 51),
    ("record 0", W(), [put_record(())], ValueError, "need more than 0 values to unpack", 51),
    ("record not iterable", W(), [put_record(5)], TypeError, None, 51),
    ("record iteration raises", W(), [put_record(failing_record)], Boom, None, 51),
    ("record last field str", W(), [put_record_field(11, "4")], TypeError, NO_INT, 51),
    ("record field out of range", W(), [put_record_field(0, BIG)], OverflowError, None, 51),
    ("record field __int__", W(), [put_record_field(6, Greatest(int_error=True))], Boom, None, 51),
    # running totals, read in this order: T1R at i, i-1 (cumulINV), then i-1,
    # k (cumulMOV); T2R at j, j-1, then j-1, l; T2N at j, l; T1N at i, k
    ("T1R[i]", W(), [fail_on("coutFixeRepeteT1", 1)], Boom, None, 58),
    ("T1R[i-1]", W(), [fail_on("coutFixeRepeteT1", 2)], Boom, None, 58),
    ("T2R[j]", W(), [fail_on("coutFixeRepeteT2", 1)], Boom, None, 59),
    ("T2R[j-1]", W(), [fail_on("coutFixeRepeteT2", 2)], Boom, None, 59),
    ("T1R[i] str", W(), [put_item("coutFixeRepeteT1", 0, "x")], TypeError, None, 58),
    ("adding T2R[j]", W(), [put_item("coutFixeRepeteT2", 0, "x")], TypeError, None, 58),
    ("subtracting T2R[j-1]", W(), [put_item("coutFixeRepeteT2", -1, "x")], TypeError, None, 59),
    ("cumulINV range", W(), [put_item("coutFixeRepeteT1", 0, BIG)], OverflowError, None, 58),
    ("T1R[i-1] again", W(), [fail_on("coutFixeRepeteT1", 3)], Boom, None, 65),
    ("T1R[k]", W(), [fail_on("coutFixeRepeteT1", 4)], Boom, None, 65),
    ("T2R[j-1] again", W(), [fail_on("coutFixeRepeteT2", 3)], Boom, None, 66),
    ("T2R[l]", W(), [fail_on("coutFixeRepeteT2", 4)], Boom, None, 66),
    ("cumulMOV range", W(k=0, i=2, parent=record(cumulMOV=TOP, nbINV=0)),
     [put(coutFixeRepeteT1=[0, 1, 1, 0])], OverflowError, None, 65),
    ("T2N[j]", W(), [fail_on("coutFixeNonRepeteT2", 1)], Boom, None, 71),
    ("T2N[l]", W(), [fail_on("coutFixeNonRepeteT2", 2)], Boom, None, 72),
    ("T2N[j] str", W(), [put_item("coutFixeNonRepeteT2", 0, "x")], TypeError, None, 71),
    ("cumulINS range", W(), [put_item("coutFixeNonRepeteT2", 0, BIG)], OverflowError, None, 71),
    ("T1N[i]", W(), [fail_on("coutFixeNonRepeteT1", 1)], Boom, None, 77),
    ("T1N[k]", W(), [fail_on("coutFixeNonRepeteT1", 2)], Boom, None, 78),
    ("cumulSUP range", W(), [put_item("coutFixeNonRepeteT1", 0, -BIG - 5)], OverflowError,
     None, 77),
    # the diffSym entry
    ("diffSym not subscriptable", W(), [put(diffSym=5)], TypeError,
     "'int' object is not subscriptable", 96),
    ("diffSym access", W(), [fail_on("diffSym", 1)], Boom, None, 96),
    ("entry 5", W(), [put_entry((0,) * 5)], ValueError, "need more than 5 values to unpack", 95),
    ("entry 7", W(), [put_entry([0] * 7)], ValueError,
     "too many values to unpack (expected 6)", 95),
    ("entry 1", W(), [put_entry([1])], ValueError, "need more than 1 value to unpack", 95),
    ("entry 0", W(), [put_entry(())], ValueError, "need more than 0 values to unpack", 95),
    ("entry not iterable", W(), [put_entry(None)], TypeError, None, 95),
    ("entry item 1 str", W(), [put_entry_field(1, "1")], TypeError, NO_INT, 95),
    ("entry item 3 None", W(), [put_entry_field(3, None)], TypeError, NO_INT, 95),
    ("entry item 5 range", W(), [put_entry_field(5, BIG)], OverflowError, None, 95),
    # the text lengths
    ("lengths 0", W(l_texte=(0, 0)), [], ZeroDivisionError, FLOAT_DIVISION, 107),
    ("lengths cancel", W(l_texte=(3, -3)), [], ZeroDivisionError, FLOAT_DIVISION, 107),
    ("lengths range", W(l_texte=(TOP, 1)), [], OverflowError, None, 107),
    # arrayRepetT1[i] against the parent's maximum
    ("arrayRepetT1[i]", W(), [fail_on("arrayRepetT1", 1)], Boom, None, 113),
    ("arrayRepetT1[i] str", W(), [put(arrayRepetT1=["3"])], TypeError, None, 113),
    ("arrayRepetT1[i] comparison", W(), [put(arrayRepetT1=[BadCompare()])], Boom, None, 113),
    ("arrayRepetT1[i] truth", W(), [put(arrayRepetT1=[BadTruthCompare()])], Boom, None, 113),
    ("arrayRepetT1[i] conversion", W(), [put(arrayRepetT1=[Greatest(int_error=True)])], Boom,
     None, 113),
    ("arrayRepetT1[i] range", W(), [put(arrayRepetT1=[BIG])], OverflowError, None, 113),
    # numpy's max of the blocks passed over
    ("slice text 1", W(i=2), [fail_on("arrayRepetT1", 2)], Boom, None, 122),
    ("numpy missing", W(i=2), [unset("numpy")], NameError, None, 122),
    ("numpy without max", W(i=2), [patch("numpy", object())], AttributeError, None, 122),
    ("max raises text 1", W(i=2), [patch("numpy", NumpyRecorder(error=Boom))], Boom, None, 122),
    ("max result str", W(i=2), [patch("numpy", NumpyRecorder(result="5"))], TypeError, NO_INT, 122),
    ("max result range", W(i=2), [patch("numpy", NumpyRecorder(result=BIG))], OverflowError,
     None, 122),
    ("max raises text 2", W(j=2), [patch("numpy", NumpyRecorder(error=Boom))], Boom, None, 132),
    ("slice text 2", W(j=2), [fail_on("arrayRepetT2", 1)], Boom, None, 132),
    ("empty slice text 2", W(j=2), [put(arrayRepetT2=[])], ValueError, EMPTY_MAX, 132),
    ("empty array text 2", W(j=2), [put(arrayRepetT2=numpy.zeros(0, dtype=numpy.int64))],
     ValueError, EMPTY_MAX, 132),
    ("empty array text 1", W(),
     [anything, put(k=-3, i=-1, arrayRepetT1=numpy.zeros(1, dtype=numpy.int64))],
     ValueError, EMPTY_MAX, 122),
    # 32-bit index arithmetic
    ("i - 1", W(), [anything, put(i=-BIG)], OverflowError, None, 58),
    ("j - 1", W(), [anything, put(j=-BIG)], OverflowError, None, 59),
    ("i - k - 1", W(), [anything, put(k=-BIG, i=1)], OverflowError, None, 122),
    ("j - l - 1", W(), [anything, put(l=-BIG, j=1)], OverflowError, None, 132),
    # counts and the paired and moved-block scores
    ("nbINV range", W(parent=record(nbINV=TOP - 1)), [], OverflowError, None, 162),
    ("nbINS range", W(parent=record(nbINS=TOP)), [], OverflowError, None, 162),
    ("nbSUP range", W(parent=record(nbSUP=TOP)), [], OverflowError, None, 162),
    ("nbMOV range", W(i=2, parent=record(nbMOV=TOP)), [], OverflowError, None, 162),
    ("nbINV + 2 zero", W(child=record(nbINV=-2, current_inv_max=2)), [], ZeroDivisionError,
     FLOAT_DIVISION, 162),
    ("nbINV + 2 range", W(child=record(nbINV=TOP - 1, current_inv_max=2)), [], OverflowError,
     None, 162),
    ("deno zero", W(child=record(nbINV=2), entry=diff_entry(inv_min_after=0)), [],
     ZeroDivisionError, FLOAT_DIVISION, 162),
    ("nbMOV + 2 zero", W(child=record(nbINV=2, nbMOV=-2, current_inv_max=1, current_mov_max=1)),
     [], ZeroDivisionError, FLOAT_DIVISION, 168),
    ("nbMOV + 2 range", W(child=record(nbMOV=TOP, current_inv_max=1, current_mov_max=1)), [],
     OverflowError, None, 168),
    ("cumulMOV + mov_min_after", W(child=record(cumulMOV=TOP, current_inv_max=1,
                                                current_mov_max=1)), [], OverflowError, None, 168),
    # the min/max normalisers and the insertion, suppression, replacement scores
    ("dicoMinMax2 without 2", W(), [put(dicoMinMax2={1: [0]})], KeyError, None, 174),
    ("dicoMinMax2 None", W(), [put(dicoMinMax2=None)], TypeError,
     "'NoneType' object is not subscriptable", 174),
    ("m2 comparison", W(m2=(0, BadCompare())), [], Boom, None, 174),
    ("m2 truth", W(m2=(0, BadTruthCompare())), [], Boom, None, 174),
    ("deno2 conversion", W(m2=(0, Greatest(int_error=True))), [], Boom, None, 174),
    ("deno2 range", W(m2=(BIG, 0)), [], OverflowError, None, 174),
    ("nbINS + 1 zero", W(child=record(nbINS=-1, current_inv_max=1)), [], ZeroDivisionError,
     "division by zero", 178),
    ("f_yINS addition", W(m2=(0, Greatest(4, add=False))), [], Boom, None, 178),
    ("m1 comparison", W(m1=(0, BadCompare())), [], Boom, None, 184),
    ("deno1 range", W(m1=(-BIG - 1, -BIG - 2)), [], OverflowError, None, 184),
    ("nbSUP + 1 zero", W(child=record(nbSUP=-1, current_inv_max=1)), [], ZeroDivisionError,
     "division by zero", 188),
    ("f_ySUP addition", W(m1=(0, Greatest(4, add=False))), [], Boom, None, 188),
    ("nbREP + 2 zero", W(child=record(nbREP=-2, current_inv_max=1)), [], ZeroDivisionError,
     "division by zero", 193),
    ("deno1 + deno2 range", W(m1=(TOP, 1)), [], OverflowError, None, 194),
    # the two ratio scores (deno1 = deno2 = 0 so that the first addition of a
    # min/max item is that of denominateur_z1)
    ("z1 A", W(m1=(0, 0), m2=(0, Least(add=False))), [], Boom, None, 204),
    ("z1 B", W(m1=(0, Least(add=False)), m2=(0, 0)), [], Boom, None, 205),
    ("z1 conversion", W(m2=(3, 2 ** 30)), [], OverflowError, None, 206),
    ("z1 D", W(child=record(cumulMOV=TOP, current_inv_max=1)), [], OverflowError, None, 207),
    ("z2 conversion", W(m2=(3, 2 ** 30), entry=diff_entry(inv_min_after=1, mov_min_after=-2 ** 30)),
     [], OverflowError, None, 214),
    # the zero score
    ("sys missing", W(coeff=(0, 0, 0)), [unset("sys")], NameError, None, 224),
    ("maxsize missing", W(coeff=(0, 0, 0)), [patch("sys", object())], AttributeError, None, 224),
    ("maxsize str", W(coeff=(0, 0, 0)), [patch("sys", types.SimpleNamespace(maxsize="x"))],
     TypeError, None, 224),
    ("maxsize beyond double", W(coeff=(0, 0, 0)),
     [patch("sys", types.SimpleNamespace(maxsize=10 ** 400))], OverflowError, None, 224),
    ("1 / maxint rounds to 0", W(coeff=(0, 0, 0)),
     [patch("sys", types.SimpleNamespace(maxsize=10 ** 60))], ZeroDivisionError, FLOAT_DIVISION,
     225),
]

# Each fetch of m2(2) and m1(2), in order (every branch taken), and the line
# of the value that makes it.
M2_FETCH_LINES = [174, 178, 193, 204, 206, 213, 214, 218]
M1_FETCH_LINES = [184, 188, 193, 205, 206, 214, 214, 218]
FAILURES += [(f"m2(2) fetch {n}", W(), [fail_min_max("dicoMinMax2", 2, n)], Boom, None, line)
             for n, line in enumerate(M2_FETCH_LINES, 1)]
FAILURES += [(f"m1(2) fetch {n}", W(), [fail_min_max("dicoMinMax1", 2, n)], Boom, None, line)
             for n, line in enumerate(M1_FETCH_LINES, 1)]
FAILURES += [
    ("m2(1) fetch", W(), [fail_min_max("dicoMinMax2", 1, 1)], Boom, None, 174),
    ("m1(1) fetch", W(), [fail_min_max("dicoMinMax1", 1, 1)], Boom, None, 184),
]


@pytest.mark.parametrize("args,edits,exc_type,message,line", [row[1:] for row in FAILURES],
                         ids=[row[0] for row in FAILURES])
def test_failures(cost, monkeypatch, args, edits, exc_type, message, line):
    args = copy.deepcopy(args)
    for edit in edits:
        edit(args, cost, monkeypatch)
    with pytest.raises(exc_type) as info:
        call(cost, args)
    if message is not None:
        assert str(info.value) == message
    assert cost_entries(info.value) == [(FCT, line)]


def test_missing_diffsym_key(cost):
    args = worked_example(i=2, j=1)
    args["diffSym"] = {(1, 2): args["diffSym"][(2, 1)]}
    with pytest.raises(KeyError) as info:
        call(cost, args)
    assert info.value.args == ((2, 1),) and type(info.value.args[0][0]) is int
    assert cost_entries(info.value) == [(FCT, 96)]


def test_zero_lengths_fail_after_lookup_before_repetitions(cost):
    args = worked_example(l_texte=(0, 0))
    args["diffSym"] = Seq(args["diffSym"])
    args["arrayRepetT1"] = Seq(args["arrayRepetT1"], fail_at=1)
    with pytest.raises(ZeroDivisionError):
        call(cost, args)
    assert args["diffSym"].keys == [(0, 0)] and args["arrayRepetT1"].keys == []


def test_first_failure_wins(cost):
    # A bad record and a bad entry: the record is read first.
    args = worked_example()
    put_record_field(3, None)(args, cost, None)
    put_entry_field(0, None)(args, cost, None)
    with pytest.raises(TypeError) as info:
        call(cost, args)
    assert cost_entries(info.value) == [(FCT, 51)]


def test_failed_call_changes_no_input(cost):
    # Fails at the insertion score, after every other input has been read.
    args = worked_example(child=record(nbINS=-1, current_inv_max=1, current_mov_max=1))
    args["bestValue"] = (0.0, [-1, -1], list(args["bestValue"][2]))
    args["diffSym"] = {key: list(value) for key, value in args["diffSym"].items()}
    args["lInsertion"] = None
    before = copy.deepcopy(args)
    with pytest.raises(ZeroDivisionError):
        call(cost, args)
    assert args == before


# ---------------------------------------------------------------------------
# Other shapes of the record and the entry
# ---------------------------------------------------------------------------

class Iterable:
    def __init__(self, items):
        self.items = items

    def __iter__(self):
        return iter(self.items)


@pytest.mark.parametrize("shape", [list, Iterable, lambda items: (x for x in items),
                                   lambda items: [float(x) + 0.5 if x >= 0 else x for x in items]],
                         ids=["list", "iterable", "generator", "floats"])
def test_record_and_entry_shapes(cost, shape):
    args = worked_example()
    expected = call(cost, args)
    args["bestValue"] = args["bestValue"][:2] + (shape(args["bestValue"][2]),)
    args["diffSym"] = {key: shape(value) for key, value in args["diffSym"].items()}
    assert call(cost, args) == expected


@pytest.mark.parametrize("value", [None, 0, "anything", object()])
def test_unread_inputs(cost, value):
    args = worked_example()
    args["lSuppression"] = args["lInsertion"] = value
    args["bestValue"] = ("not a cost", "not a pair", args["bestValue"][2])
    assert call(cost, args)[0] == WORKED_COST


def test_running_totals_as_mappings_and_arrays(cost):
    args = worked_example(k=0, l=1, i=3, j=4)
    expected = call(cost, args)
    for name in ("coutFixeRepeteT1", "coutFixeNonRepeteT1", "coutFixeRepeteT2",
                 "coutFixeNonRepeteT2", "arrayRepetT1", "arrayRepetT2"):
        items = args[name]
        args[name] = numpy.array(items) if name.startswith("array") else dict(enumerate(items))
    assert call(cost, args) == expected


# ---------------------------------------------------------------------------
# Host code that changes the inputs during the call (fresh processes, so that
# a crash shows as a failed test)
# ---------------------------------------------------------------------------

class ClearsOnInt:
    """Converts to `value`; clears `target` first."""

    def __init__(self, value, target):
        self.value, self.target = value, target

    def __int__(self):
        self.target.clear()
        return self.value


class Number:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


def mutating_record():
    import tavrin40.TavrinAppli.cost as cost
    args = worked_example()
    parent = args["bestValue"][2]
    # The record is unpacked before its fields are converted: emptying the
    # list while converting field 0 changes nothing, and the fields, held
    # by the list alone until then, stay alive.
    fields = []
    fields.append(ClearsOnInt(parent[0], fields))
    fields.extend(Number(v) for v in parent[1:])
    args["bestValue"] = (0.0, (-1, -1), fields)
    assert call(cost, args) == (WORKED_COST, (-1, -1), WORKED_RECORD)
    assert fields == []


def mutating_entry():
    import tavrin40.TavrinAppli.cost as cost
    args = worked_example()
    ((key, values),) = args["diffSym"].items()
    items = []
    items.append(ClearsOnInt(values[0], items))
    items.extend(Number(v) for v in values[1:])
    args["diffSym"] = {key: items}
    assert call(cost, args)[0] == WORKED_COST


class ClearsOnSub(int):
    def __new__(cls, value, target):
        self = super().__new__(cls, value)
        self.target = target
        return self

    def __sub__(self, other):
        self.target.clear()
        return int(self) - other


def mutating_running_totals():
    import tavrin40.TavrinAppli.cost as cost
    args = worked_example()
    # T1R[i] - T1R[i-1] empties T2R before its items are fetched.
    args["coutFixeRepeteT1"][0] = ClearsOnSub(0, args["coutFixeRepeteT2"])
    try:
        call(cost, args)
    except IndexError as exc:
        assert str(exc) == "list index out of range"
        assert cost_entries(exc) == [(FCT, 59)]
    else:
        raise AssertionError("no IndexError")


class ClearsOnCompare:
    def __init__(self, value, target, replacement=None):
        self.value, self.target, self.replacement = value, target, replacement

    def __gt__(self, other):
        if self.replacement is None:
            self.target.clear()
        else:
            self.target[:] = self.replacement
        return True

    def __int__(self):
        return self.value


def mutating_repetitions():
    import tavrin40.TavrinAppli.cost as cost
    args = worked_example(i=2)
    repet = args["arrayRepetT1"]
    # The compared item is held by the call after the list drops it; the
    # slice of the emptied list is then empty and numpy's max refuses it.
    repet[2] = ClearsOnCompare(5, repet)
    try:
        call(cost, args)
    except ValueError as exc:
        assert cost_entries(exc) == [(FCT, 122)]
    else:
        raise AssertionError("no ValueError")
    args = worked_example(i=2)
    repet = args["arrayRepetT1"]
    repet[2] = ClearsOnCompare(5, repet, replacement=[6, 8, 1])
    assert call(cost, args)[2][10:] == (5, 8)


def mutating_min_max():
    import tavrin40.TavrinAppli.cost as cost
    args = worked_example()
    entry2 = args["dicoMinMax2"][2]
    # The comparison for deno2 puts a plain 4 in the place of the
    # compared m2(2), which the call still holds: the same result.
    entry2[0] = ClearsOnCompare(4, entry2, replacement=[4])
    assert call(cost, args) == (WORKED_COST, (-1, -1), WORKED_RECORD)
    # m2(2) is fetched anew through both subscripts: once the comparison has
    # emptied the table, the next fetch fails.
    args = worked_example()
    table = args["dicoMinMax2"]
    table[2][0] = ClearsOnCompare(4, table)
    try:
        call(cost, args)
    except KeyError as exc:
        assert exc.args == (2,)
        assert cost_entries(exc) == [(FCT, 178)]
    else:
        raise AssertionError("no KeyError")


@pytest.mark.parametrize("scenario", ["mutating_record", "mutating_entry",
                                      "mutating_running_totals", "mutating_repetitions",
                                      "mutating_min_max"])
def test_inputs_changed_by_host_code(scenario):
    done = run_python(f"import test_node_cost as t; t.{scenario}(); print('done')",
                      extra_paths=[TESTS_DIR])
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "done"
