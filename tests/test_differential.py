"""Differential tests: the native module against the pure-Python model in
reference_model.py, on random inputs, compared bit for bit.

Results are compared through `canon`, which keeps the exact type of every
value and the bits of every float (so 0.0 and -0.0 differ and a NaN is
compared by its bits).  Failing calls are compared by exception type and
message."""

import collections
import decimal
import itertools
from fractions import Fraction
import struct

import numpy
import pytest
from hypothesis import HealthCheck, event, given, settings, strategies as st

import reference_model as ref

INT32_MIN = ref.INT32_MIN
INT32_MAX = ref.INT32_MAX

# Overflow messages that come from the host's own conversions; any other
# OverflowError is the module's refusal of a 32-bit sum or difference, whose
# wording is the module's own.
HOST_OVERFLOW_MESSAGES = {
    "Python int too large to convert to C long",
    "cannot convert float infinity to integer",
    "int too large to convert to float",
}

# numpy scalars divide by zero with a warning, and an __int__ that returns
# a bool warns: both sides meet the same warnings.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning",
                                        "ignore::DeprecationWarning")

SETTINGS = settings(
    max_examples=400,
    deadline=None,
    derandomize=True,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)


# ---------------------------------------------------------------------------
# Comparison helpers
# ---------------------------------------------------------------------------

def canon(value):
    """A comparable image of a result: exact types, float bits, dict order."""
    if type(value) is float:
        return ("float", struct.pack("<d", value).hex())
    if type(value) in (int, bool, str) or value is None:
        return (type(value).__name__, value)
    if type(value) in (tuple, list):
        return (type(value).__name__, tuple(canon(v) for v in value))
    if type(value) is dict:
        return ("dict", tuple((canon(k), canon(v)) for k, v in value.items()))
    return (type(value).__name__, repr(value))


def _message(exc):
    text = str(exc)
    if isinstance(exc, OverflowError) and text not in HOST_OVERFLOW_MESSAGES:
        return "<32-bit arithmetic overflow>"
    return text


def outcome(call):
    """("ok", canon(result)) or ("error", type name, message) of a call."""
    try:
        result = call()
    except Exception as exc:  # every failure is compared, whatever its type
        return ("error", type(exc).__name__, _message(exc))
    return ("ok", canon(result))


def note(result):
    event("result" if result[0] == "ok" else "error: " + result[1])


# ---------------------------------------------------------------------------
# Strategies for fct_cout
# ---------------------------------------------------------------------------

FRACTIONS = st.sampled_from([0.25, 0.5, 0.75, 0.3, 0.9])

# One input in four carries one or two of the faults named here (two show
# which failure comes first); the others are valid, though zeros in the
# tables and weights still reach the guarded divisions.
FAULTS = [
    "totals_short", "record_length", "record_extreme", "entry_length",
    "entry_text", "entry_extreme", "diffsym_missing", "minmax_missing",
    "minmax_short", "reps_short", "indices_wild", "indices_extreme",
    "lengths_zero", "lengths_extreme", "odd_objects", "record_shape", "entry_shape",
    "bestvalue_shape", "diffsym_shape",
]


class Items:
    """An iterable that is neither a tuple nor a list."""

    def __init__(self, items):
        self.items = list(items)

    def __iter__(self):
        return iter(self.items)


class IntReturnsFloat:
    def __int__(self):
        return 2.0


class IntReturnsSubclass:
    def __int__(self):
        return True


class IndexOnly:
    def __index__(self):
        return 2


class FloatReturnsInt:
    def __float__(self):
        return 2


ODD_INTEGERS = st.sampled_from([IntReturnsFloat(), IntReturnsSubclass(), IndexOnly(), "2",
                                None, numpy.int32(4), Fraction(9, 2), decimal.Decimal("2.5")])
ODD_WEIGHTS = st.sampled_from(["1.0", None, 2 ** 1024, FloatReturnsInt(), IndexOnly(),
                               decimal.Decimal("0.5")])
FAULT_SETS = st.integers(0, 3).flatmap(
    lambda n: st.frozensets(st.sampled_from(FAULTS), min_size=1, max_size=2) if n == 3
    else st.just(frozenset()))


def mostly_int(lo, hi):
    """Ints, now and then a float with a fractional part."""
    return st.one_of(
        st.integers(lo, hi),
        st.integers(lo, hi),
        st.integers(lo, hi),
        st.tuples(st.integers(lo, hi), FRACTIONS).map(lambda t: t[0] + t[1]),
    )


class ShiftedList(list):
    """A list whose item access adds 1: item access must go through it."""

    def __getitem__(self, index):
        item = super().__getitem__(index)
        return item if isinstance(index, slice) else item + 1


@st.composite
def running_totals(draw, n, faults):
    """n running totals and the trailing 0 read at index -1."""
    costs = draw(st.lists(st.integers(0, 9), min_size=n, max_size=n))
    totals = list(itertools.accumulate(costs)) + [0]
    if "totals_short" in faults:
        return totals[:draw(st.integers(0, n))]
    mode = draw(st.integers(0, 9))
    if mode == 0:
        totals = [t + draw(st.sampled_from([0.0, 0.5, 0.75])) for t in totals]
    elif mode == 1:
        totals[-1] = draw(st.integers(-5, 5))
    elif mode == 2:
        totals = tuple(totals)
    elif mode == 3:
        totals = numpy.array(totals, dtype=numpy.int64)
    elif mode == 4:
        totals = numpy.array(totals, dtype=numpy.float32) + numpy.float32(0.1)
    elif mode == 5:
        totals = ShiftedList(totals)
    return totals


@st.composite
def parent_record(draw, root, faults):
    if root and not faults and draw(st.booleans()):
        return (0,) * 12
    # now and then large costs, which single precision no longer holds exactly
    big = draw(st.integers(0, 7)) == 0
    cumuls = [draw(st.integers(0, 2 ** 29 if big else 40)) for _ in range(5)]
    # negative counts now and then, to reach the zero divisors nb + 1 and nb + 2
    counts = [draw(st.integers(0, 12) if draw(st.integers(0, 9)) else st.integers(-5, -1))
              for _ in range(5)]
    maxima = [draw(st.integers(0, 5)) for _ in range(2)]
    record = cumuls + counts + maxima
    if "record_extreme" in faults:
        field = draw(st.integers(0, 11))
        record[field] = draw(st.sampled_from(
            [INT32_MAX, INT32_MAX - 1, INT32_MAX - 3, INT32_MIN, INT32_MIN + 1,
             2 ** 31, -(2 ** 31) - 1]))
    elif "record_length" in faults:
        record = record[:draw(st.sampled_from([0, 1, 11]))] if draw(st.booleans()) else record + [0]
    elif "record_shape" in faults:
        return draw(st.sampled_from([5, None, Items(record), Items(record + [0]), {}]))
    mode = draw(st.integers(0, 5))
    if mode == 0 and record:
        field = draw(st.integers(0, len(record) - 1))
        record[field] = record[field] + draw(FRACTIONS)
    elif mode == 1:
        return record  # a list reads like a tuple
    return tuple(record)


@st.composite
def diffsym_entry(draw, faults):
    entry = [
        draw(st.one_of(mostly_int(0, 40), st.integers(0, 2 ** 30))),  # difference_sym
        draw(st.integers(0, 12)),   # nb_blocs_diff_sym
        draw(st.integers(0, 10)),   # inv_min_after
        draw(st.integers(0, 10)),   # inv_max_after
        draw(st.integers(-3, 10)),  # mov_min_after
        draw(st.integers(0, 10)),   # mov_max_after
    ]
    if "entry_length" in faults:
        entry = entry[:5] if draw(st.booleans()) else entry + [1]
    elif "entry_text" in faults:
        entry[draw(st.sampled_from([1, 3, 5]))] = "x"
    elif "entry_shape" in faults:
        return draw(st.sampled_from([5, Items(entry), Items(entry[:2]), dict.fromkeys(entry)]))
    elif "entry_extreme" in faults:
        entry[draw(st.integers(0, 5))] = draw(st.sampled_from([INT32_MAX, INT32_MIN, 2 ** 31]))
    elif draw(st.integers(0, 4)) == 0:
        entry[draw(st.integers(0, 5))] = draw(st.floats(-50, 50))
    return tuple(entry)


MINMAX_VALUES = st.one_of(
    st.integers(-3, 8),
    st.integers(0, 6),
    st.just(0),
    st.sampled_from([0.5, 0.3, 4.5, 2.25, -0.5, 1e300, Fraction(7, 2), numpy.int64(3),
                     numpy.float64(2.5)]),
)


@st.composite
def minmax_table(draw, n, faults):
    table = {1: draw(st.lists(MINMAX_VALUES, min_size=n, max_size=n)),
             2: draw(st.lists(MINMAX_VALUES, min_size=n, max_size=n))}
    if "minmax_missing" in faults:
        del table[draw(st.sampled_from([1, 2]))]
    elif "minmax_short" in faults:
        table[2] = table[2][:-1]
    elif draw(st.integers(0, 5)) == 0:
        table = [None, table[1], table[2]]
    elif draw(st.integers(0, 5)) == 0:
        table[2] = ShiftedList(table[2])
    return table


@st.composite
def repetitions(draw, n, faults):
    values = draw(st.lists(st.integers(1, 5) if draw(st.integers(0, 3)) else st.integers(0, 5),
                           min_size=n, max_size=n))
    if "reps_short" in faults:
        return numpy.array(values[:-1], dtype=numpy.int64)
    mode = draw(st.integers(0, 9))
    if mode == 0:
        return values  # numpy's max works on a list too
    if mode == 1:
        return numpy.array(values, dtype=numpy.float64) + 0.5
    return numpy.array(values, dtype=numpy.int64)


WEIGHTS = st.one_of(
    st.sampled_from([0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 2, 3, 1e39, -1e39, 1e-40,
                     3.4028235e38, True, numpy.float32(0.1), Fraction(1, 3), 2 ** 200]),
    st.floats(-10, 10),
    st.floats(-10, 10),
    st.floats(allow_nan=False, width=32),
)


@st.composite
def cost_case(draw):
    faults = draw(FAULT_SETS)
    n1 = draw(st.integers(1, 6))
    n2 = draw(st.integers(1, 6))
    mode = draw(st.integers(0, 3))
    k = draw(st.integers(-1, n1 - 2)) if mode else -1
    l = draw(st.integers(-1, n2 - 2)) if mode else -1
    i = draw(st.integers(k + 1, n1 - 1))
    j = draw(st.integers(l + 1, n2 - 1))
    if "indices_wild" in faults:
        # indices anywhere, in or out of order
        k, i = draw(st.integers(-2, n1)), draw(st.integers(-2, n1 + 1))
        l, j = draw(st.integers(-2, n2)), draw(st.integers(-2, n2 + 1))
    totals = [draw(running_totals(n, faults)) for n in (n1, n1, n2, n2)]
    if "indices_extreme" in faults:
        # extreme indices into sequences fail at their first fetch; into a
        # mapping that reads a zero anywhere, they reach the index arithmetic
        if draw(st.booleans()):
            totals = [collections.defaultdict(int, enumerate(t)) for t in totals]
        extreme = draw(st.sampled_from([(INT32_MIN, 0), (-1, INT32_MAX), (-1, INT32_MIN),
                                        (INT32_MAX - 1, INT32_MAX), (INT32_MIN, INT32_MIN + 1)]))
        if draw(st.booleans()):
            k, i = extreme
        else:
            l, j = extreme
    entry = draw(diffsym_entry(faults))
    diffSym = {(i, j): entry}
    if "diffsym_missing" in faults:
        diffSym = {(j, i): entry} if i != j else {}
    elif "diffsym_shape" in faults:
        diffSym = draw(st.sampled_from([None, [entry], collections.defaultdict(lambda: entry)]))
    weights = draw(st.lists(WEIGHTS, min_size=3, max_size=3))
    if draw(st.integers(0, 9)) == 0:
        weights = [0.0, 0.0, 0.0]
    l1, l2 = draw(st.integers(0, 60)), draw(st.integers(1, 60))
    if "lengths_zero" in faults:
        l1, l2 = draw(st.sampled_from([(0, 0), (5, -5), (-1, 1)]))
    elif "lengths_extreme" in faults:
        l1, l2 = draw(st.sampled_from([(INT32_MAX, 1), (INT32_MIN, -1), (INT32_MAX, 0),
                                       (2 ** 31, 0), (7.9, "3"), (None, 1)]))
    root = (k, l) == (-1, -1)
    record = draw(parent_record(root, faults))
    minmax1, minmax2 = draw(minmax_table(n1, faults)), draw(minmax_table(n2, faults))
    entry = diffSym.get((i, j)) if isinstance(diffSym, dict) else None
    if "odd_objects" in faults:
        place = draw(st.sampled_from(["k", "weight", "length", "record", "entry", "minmax"]))
        if place == "k":
            k = draw(ODD_INTEGERS)
        elif place == "weight":
            weights[draw(st.integers(0, 2))] = draw(ODD_WEIGHTS)
        elif place == "length":
            l1 = draw(ODD_INTEGERS)
        elif place == "record" and isinstance(record, (tuple, list)):
            record = (list(record) + [0] * 12)[:12]
            record[draw(st.integers(0, 11))] = draw(ODD_INTEGERS)
        elif place == "entry" and isinstance(entry, tuple):
            entry = list(entry)[:6] + [0] * max(0, 6 - len(entry))
            entry[draw(st.integers(0, 5))] = draw(ODD_INTEGERS)
            diffSym[(i, j)] = tuple(entry)
        else:
            minmax = minmax1 if draw(st.booleans()) else minmax2
            rows = list(minmax.values()) if isinstance(minmax, dict) else minmax[1:]
            row = draw(st.sampled_from(rows))
            if row:
                row[draw(st.integers(0, len(row) - 1))] = draw(ODD_INTEGERS)
    bestValue = (draw(st.floats(0, 10)), (k, l), record)
    if "bestvalue_shape" in faults:
        bestValue = draw(st.sampled_from([5, None, (1, 2), [None, None, record, None]]))
    args = [
        k, l, i, j, diffSym, *totals,
        bestValue,
        minmax1, minmax2,
        None, object(),
        draw(repetitions(n1, faults)), draw(repetitions(n2, faults)),
        *weights, l1, l2,
    ]
    return args


# ---------------------------------------------------------------------------
# fct_cout
# ---------------------------------------------------------------------------

def test_reference_reproduces_the_worked_example(cost):
    # Step of the root to (0, 0) built to give the worked example's figures:
    # f_x = 0.25, f_yINV = 0.5, f_yMOV = 0.25, cumulINS = 2, nbINS = 1,
    # cumulSUP = 1, nbSUP = 0, cumulMOV = 3, mov_min_after = 1.
    args = [
        -1, -1, 0, 0, {(0, 0): (7, 0, 2, 0, 1, 0)},
        [6, 0], [1, 0], [0, 0], [2, 0],
        (None, None, (0, 3, 0, 0, 0, 0, 2, 0, -1, 0, 0, 4)),
        {1: [2], 2: [1]}, {1: [3], 2: [4]}, None, None,
        numpy.array([4]), numpy.array([0]), 1.0, 1.0, 1.0, 10, 10,
    ]
    expected = (0.8256537914276123, (-1, -1), (6, 3, 2, 1, 0, 2, 2, 1, 0, 0, 4, 4))
    assert canon(ref.fct_cout(*args)) == canon(expected)
    assert canon(cost.fct_cout(*args)) == canon(expected)


@pytest.mark.parametrize("weights, expected", [
    ((6.0, 0.0, 0.0), 0.3333333432674408),  # f_temp = 6 * 0.5 = 3.0
    ((0.0, 0.0, 0.0), 2.0 ** 63),           # zero score: 1 / (1 / maxint)
    ((-0.0, 0.0, 0.0), 2.0 ** 63),
])
def test_reference_cost_of_a_score(cost, weights, expected):
    # Nothing moved and nothing differs, so f_x = 0.5 exactly.
    args = [
        -1, -1, 0, 0, {(0, 0): (0, 0, 1, 0, 0, 0)},
        [0, 0], [0, 0], [0, 0], [0, 0], (None, None, (0,) * 12),
        {1: [0], 2: [0]}, {1: [0], 2: [0]}, None, None,
        numpy.array([1]), numpy.array([1]), *weights, 5, 5,
    ]
    got_ref = ref.fct_cout(*args)[0]
    got_mod = cost.fct_cout(*args)[0]
    assert canon(got_ref) == canon(expected)
    assert canon(got_mod) == canon(expected)


@SETTINGS
@given(args=cost_case())
def test_fct_cout_matches_reference(cost, args):
    expected = outcome(lambda: ref.fct_cout(*args))
    note(expected)
    got = outcome(lambda: cost.fct_cout(*args))
    assert got == expected


@pytest.mark.parametrize("k, l, i, j", [
    (-1, -1, INT32_MIN, 0),  # T1R[i] fails before i - 1 is formed
    (-1, -1, 0, INT32_MIN),  # T2R[j] fails before j - 1 is formed
])
def test_index_overflow_follows_the_first_fetch(cost, k, l, i, j):
    args = [
        k, l, i, j, {(i, j): (0, 0, 1, 0, 0, 0)},
        [1, 2, 0], [1, 2, 0], [1, 2, 0], [1, 2, 0], (None, None, (0,) * 12),
        {1: [1, 1], 2: [1, 1]}, {1: [1, 1], 2: [1, 1]}, None, None,
        numpy.array([1, 1]), numpy.array([1, 1]), 1.0, 1.0, 1.0, 5, 5,
    ]
    expected = outcome(lambda: ref.fct_cout(*args))
    assert expected == ("error", "IndexError", "list index out of range")
    assert outcome(lambda: cost.fct_cout(*args)) == expected


# ---------------------------------------------------------------------------
# The search
# ---------------------------------------------------------------------------

class Recorder:
    """Stands in for the logging module: keeps every debug message object."""

    def __init__(self):
        self.messages = []

    def debug(self, msg, *args, **kwargs):
        self.messages.append(msg)


SEARCH_FAULTS = st.one_of(
    st.none(), st.none(), st.none(),
    st.sampled_from(["position_missing", "diffsym_missing", "reps_zero",
                     "lengths_zero", "coeff_none", "mo_ambiguous"]),
)


@st.composite
def text(draw, alphabet):
    if draw(st.integers(0, 15)) == 0:
        return []
    return draw(st.lists(st.sampled_from(alphabet), min_size=1, max_size=6))


@st.composite
def search_case(draw):
    alphabet = draw(st.sampled_from(["a", "ab", "ab", "abc"]))
    L1 = draw(text(alphabet))
    L2 = draw(text(alphabet))
    n1, n2 = len(L1), len(L2)
    fault = draw(SEARCH_FAULTS)

    positions = {}
    for block in alphabet:
        found = [p for p, b in enumerate(L2) if b == block]
        variant = draw(st.integers(0, 9))
        if variant == 1 and found:
            found.append(found[draw(st.integers(0, len(found) - 1))])  # repeated position
        elif variant == 2:
            found.reverse()
        elif variant == 3:
            found = tuple(found)
        positions[block] = found
    if fault == "position_missing" and L1:
        del positions[L1[draw(st.integers(0, n1 - 1))]]
    dicoPos = {1: None, 2: positions} if draw(st.booleans()) else [None, None, positions]

    diffSym = {}
    for i, j in itertools.product(range(n1), range(n2)):
        if L1[i] == L2[j]:
            left = (n1 - i - 1) + (n2 - j - 1)
            nb = left if draw(st.integers(0, 3)) == 0 else draw(st.integers(0, 12))
            diffSym[(i, j)] = (
                draw(st.integers(0, 20)), nb, draw(st.integers(0, 8)),
                draw(st.integers(0, 10)), draw(st.integers(0, 8)), draw(st.integers(0, 10)),
            )
    if fault == "diffsym_missing" and diffSym:
        keys = list(diffSym)
        del diffSym[keys[draw(st.integers(0, len(keys) - 1))]]

    def totals(n):
        # zero block costs make equal costs along different paths
        costs = draw(st.lists(st.sampled_from([0, 0, 1, 2, 3, 5]), min_size=n, max_size=n))
        values = list(itertools.accumulate(costs)) + [0]
        if draw(st.integers(0, 7)) == 0:
            values = [v + draw(st.sampled_from([0.0, 0.5])) for v in values]
        return values

    coutFixe = [[totals(n1), totals(n1)], [totals(n2), totals(n2)]]
    MO = draw(st.sampled_from([False, True, True, 0, 1, numpy.bool_(True), "x", []]))
    extras = bool(MO) or draw(st.booleans())
    if fault == "mo_ambiguous":
        MO = numpy.array([1, 2])  # its truth test raises
    args = [L1, L2, diffSym, dicoPos, coutFixe]
    if extras:
        low = 0 if fault == "reps_zero" else 1

        def reps(n):
            return numpy.array(draw(st.lists(st.integers(low, 4), min_size=n, max_size=n)),
                               dtype=numpy.int64)

        def table(n):
            return {m: draw(st.lists(st.one_of(st.integers(0, 6), st.sampled_from([0.5, 2.5])),
                                     min_size=n, max_size=n)) for m in (1, 2)}

        l_texte1 = sum(coutFixe[0][0][:-1]) + draw(st.integers(1, 10))
        l_texte2 = sum(coutFixe[1][0][:-1]) + draw(st.integers(0, 10))
        if fault == "lengths_zero":
            l_texte1 = l_texte2 = 0
        coeff = tuple(draw(st.lists(st.one_of(st.sampled_from([0.0, 1.0, 0.5, 2, -1.0]),
                                              st.floats(-4, 4)),
                                    min_size=3, max_size=3)))
        if fault == "coeff_none":
            coeff = None
        args += [table(n1), table(n2), None, None, reps(n1), reps(n2), MO,
                 l_texte1, l_texte2, coeff]
    return args


def run_native_search(cost, args):
    recorder = Recorder()
    saved = cost.logging
    cost.logging = recorder
    try:
        result = outcome(lambda: cost.deplacements_pond_Astar(*args))
    finally:
        cost.logging = saved
    return result, [canon(m) for m in recorder.messages]


def run_reference_search(args):
    recorder = Recorder()
    result = outcome(lambda: ref.deplacements_pond_Astar(*args, log=recorder.debug))
    return result, [canon(m) for m in recorder.messages]


@settings(SETTINGS, max_examples=300)
@given(args=search_case())
def test_search_matches_reference(cost, args):
    expected_result, expected_log = run_reference_search(args)
    note(expected_result)
    got_result, got_log = run_native_search(cost, args)
    assert got_result == expected_result
    assert got_log == expected_log
