"""The search run natively, on a copy of its inputs with the GIL released,
against the same search on host objects (the general path).

The native run is taken only where the caller cannot tell the difference,
so these tests compare the two paths on the same inputs: the general path
is forced by turning DEBUG on for the root logger, with a handler that
drops the records.  Whether the native run happened is seen from another
thread: with a switch interval far longer than any test, a thread waiting
for the GIL runs during the call only if the call releases it, which the
general path never does."""

import contextlib
import itertools
import logging
import math
import random
import subprocess
import sys
import textwrap
import threading
import time

import numpy
import pytest
from hypothesis import assume, given, settings, strategies as st

import reference_model as ref
from conftest import cost_entries, default_sigint, one_at_a_time, subprocess_env, ROOT
from test_differential import SETTINGS, canon, search_case
from test_differential import outcome as modelled_outcome

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning",
                                        "ignore::DeprecationWarning")


# ---------------------------------------------------------------------------
# Running a search either way
# ---------------------------------------------------------------------------

class Records(logging.Handler):
    """Keeps the message of every record, and lets none through."""

    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.msg)


@contextlib.contextmanager
def root_logger(level, handler):
    root = logging.getLogger()
    saved = root.level
    root.addHandler(handler)
    root.setLevel(level)
    try:
        yield handler
    finally:
        root.removeHandler(handler)
        root.setLevel(saved)


def quiet_root():
    """The root logger as a host leaves it: a handler, DEBUG disabled."""
    return root_logger(logging.WARNING, logging.NullHandler())


def debug_on():
    """DEBUG enabled on the root logger; yields the handler keeping the
    messages."""
    return root_logger(logging.DEBUG, Records())


def outcome(call):
    """A result or an exception, in a form compared bit for bit: canon of
    the result, the closed set's key and predecessor identities, or the
    exception's type, message and the module's traceback entries."""
    try:
        result = call()
    except Exception as exc:
        return ("raised", type(exc), str(exc), cost_entries(exc))
    return ("returned", canon(result), identities(result))


def identities(result):
    """Which closed-set key object the best node and each value's item 1
    are (None for an object that is no key of the closed set)."""
    best, closed = result
    where = {id(key): n for n, key in enumerate(closed)}
    links = []
    for value in closed.values():
        item = value[1] if type(value) is tuple and len(value) > 1 else None
        links.append(where.get(id(item)))
    return where.get(id(best)), links


def native_outcome(cost, args):
    with quiet_root():
        return outcome(lambda: cost.deplacements_pond_Astar(*args))


def general_outcome(cost, args):
    with debug_on():
        return outcome(lambda: cost.deplacements_pond_Astar(*args))


def matches_the_model(cost, args):
    """The native run's result, or its exception's type and message (an
    overflow's wording aside), are the model's."""
    with quiet_root():
        got = modelled_outcome(lambda: cost.deplacements_pond_Astar(*args))
    return got == modelled_outcome(lambda: ref.deplacements_pond_Astar(*args,
                                                                       log=lambda m: None))


@contextlib.contextmanager
def watching_gil():
    """Yields a function telling whether another thread ran since the
    context began; no thread takes the GIL from a holder meanwhile."""
    ticks = [0]
    stop = threading.Event()
    started = threading.Event()

    def spin():
        started.set()
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0)  # releases the GIL and waits to retake it

    saved = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    thread = threading.Thread(target=spin, daemon=True)
    thread.start()
    try:
        started.wait()
        first = ticks[0]
        yield lambda: ticks[0] != first
    finally:
        sys.setswitchinterval(saved)
        stop.set()
        thread.join()


def released_gil(call, seconds=10, attempts=10):
    """(outcome of call, whether it released the GIL).  A short native run
    can end before the other thread is scheduled, the more often the busier
    the machine: the call is repeated, `attempts` times at least, until the
    other thread is seen to run or `seconds` have passed.  Where the call is
    not to release the GIL, a short look will do: the other thread never
    runs without a release."""
    got = None
    start = time.monotonic()
    with watching_gil() as others_ran:
        for attempt in itertools.count(1):
            again = outcome(call)
            assert got is None or again == got
            got = again
            if others_ran():
                return got, True
            if attempt >= attempts and time.monotonic() - start >= seconds:
                return got, False


# ---------------------------------------------------------------------------
# Inputs of the front end, for random revisions of a random document
# ---------------------------------------------------------------------------

LINES = ["a", "b", "c", "d", "e", "a b", "b c", "c d", "Notes", "----"]


def revision_texts(seed, size):
    rng = random.Random(seed)
    first = [rng.choice(LINES) for _ in range(size)]
    second = list(first)
    for _ in range(rng.randint(1, 4)):
        start, length = rng.randrange(len(second)), rng.randint(1, 5)
        action = rng.choice("mmdir")
        if action == "m":
            chunk = second[start:start + length]
            del second[start:start + length]
            at = rng.randrange(len(second) + 1)
            second[at:at] = chunk
        elif action == "d" and len(second) > length:
            del second[start:start + length]
        elif action == "i":
            second[start:start] = [rng.choice(LINES) for _ in range(length)]
        else:
            second[start] += " x"
    return "\n".join(first) + "\n", "\n".join(second) + "\n"


def frontend_args(seed, size, mo, coeff):
    """The search's arguments, or None for texts with no line in common."""
    from blockalign.blocks import inputs
    from blockalign.reading import units

    first, second = revision_texts(seed, size)
    built = inputs.build(units.cut("a", first), units.cut("b", second), coeff=coeff, mo=mo)
    return None if built.skipped else list(built.arguments())


def document_args(lines, mo, seed=0):
    sys.path.insert(0, str(ROOT / "benchmarks"))
    try:
        from bench_inputs import texts
    finally:
        sys.path.remove(str(ROOT / "benchmarks"))
    from blockalign.blocks import inputs
    from blockalign.reading import units

    first, second = texts(lines, seed=seed)
    return list(inputs.build(units.cut("a", first), units.cut("b", second), mo=mo).arguments())


COEFFS = [(1.0, 0.0, 0.0), (1.0, 1.0, 1.0), (0.5, 2.0, 0.0), (1.0, 0.0, 1.5), (2.0, 0.25, 3.0),
          (1.0, 2.0, 0.0)]


# ---------------------------------------------------------------------------
# Differential: native against general
# ---------------------------------------------------------------------------

@settings(SETTINGS, max_examples=300)
@given(args=search_case())
def test_random_searches_match_the_general_path(cost, args):
    assert native_outcome(cost, args) == general_outcome(cost, args)
    assert matches_the_model(cost, args)


@settings(SETTINGS, max_examples=60)
@given(seed=st.integers(0, 10**6), size=st.integers(4, 40), mo=st.booleans(),
       coeff=st.sampled_from(COEFFS))
def test_frontend_searches_match_the_general_path(cost, seed, size, mo, coeff):
    args = frontend_args(seed, size, mo, coeff)
    assume(args is not None)
    assert native_outcome(cost, args) == general_outcome(cost, args)
    assert matches_the_model(cost, args)


@pytest.mark.parametrize("mo, coeff", [(False, None)] + [(True, c) for c in COEFFS])
@pytest.mark.parametrize("lines", [100, 200])
def test_frontend_documents_are_searched_natively(cost, lines, mo, coeff):
    # Large expansions lower many open nodes at once, past what the open
    # set's heap sifts one by one.
    args = document_args(lines, mo)
    if coeff is not None:
        args[14] = coeff
    native, released = released_gil(lambda: cost.deplacements_pond_Astar(*args))
    assert released
    assert native == general_outcome(cost, args)


def selections(args):
    """The nodes the general path selects, in order (its debug messages)."""
    import tavrin40.TavrinAppli.cost as cost

    with debug_on() as records:
        cost.deplacements_pond_Astar(*args)
    return [message for message in records.messages if type(message) is tuple]


def test_reopened_nodes_close_as_on_the_general_path(cost):
    # With all three weights the cost of a node can fall after it closed.
    reopening = []
    for seed in range(12):
        args = frontend_args(seed, 40, True, (1.0, 1.0, 1.0))
        if args is None:
            continue
        chosen = selections(args)
        if len(chosen) != len(set(chosen)):
            reopening.append(args)
    assert len(reopening) >= 3
    for args in reopening:
        native, released = released_gil(lambda: cost.deplacements_pond_Astar(*args))
        assert released and native == general_outcome(cost, args)


def test_equal_costs_broken_by_entry_order_match_the_general_path(cost):
    # Open nodes of equal cost go to the first to enter the open set: here one
    # of a later block enters in an earlier expansion than one of an earlier
    # block that ties with it, so neither the blocks' order nor the slots'
    # tells them apart.
    L1, L2 = list("bbbaabab"), list("abaabbab")
    kept = "2020 1222 1102 2202 2120 0002 0002 1001"
    diffSym = {}
    for i, row in enumerate(kept.split()):
        for n, j in enumerate(j for j in range(8) if L2[j] == L1[i]):
            diffSym[(i, j)] = (int(row[n]), 0)
    positions = {b: [j for j in range(8) if L2[j] == b] for b in "ab"}
    coutFixe = [[[0, 1, 1, 2, 2, 2, 3, 3, 0], [0, 0, 0, 0, 0, 0, 0, 1, 0]],
                [[0, 0, 1, 1, 1, 1, 2, 3, 0], [0, 0, 0, 1, 1, 1, 2, 2, 0]]]
    args = [L1, L2, diffSym, {1: None, 2: positions}, coutFixe]
    assert native_outcome(cost, args) == general_outcome(cost, args)
    assert matches_the_model(cost, args)


def scaled_totals(args, factor):
    (t1r, t1n), (t2r, t2n) = args[4]
    args[4] = [[[v * factor for v in t1r], [v * factor for v in t1n]],
               [[v * factor for v in t2r], [v * factor for v in t2n]]]
    return args


def short_entry_of_a_late_node(args):
    # The goal test reads item 1 of diffSym[best]: a node selected late in
    # the search fails it there.
    chosen = selections(args)
    late = chosen[len(chosen) * 3 // 4]
    args[2] = dict(args[2])
    args[2][late] = args[2][late][:1]
    return args


def infinite_weight(args):
    args[14] = (math.inf, 1.0, 1.0)
    return args


def zero_weights(args):
    # Every score is zero, replaced by 1.0 / sys.maxsize.
    args[14] = (0.0, 0.0, 0.0)
    return args


def zero_paired_divisor(args):
    # f_yINV divides by the larger of the block's repetition value and
    # diffSym's item 2: both zero for one pairing.  Its weight is zero (the
    # default weights), yet the host's arithmetic raises.
    assert args[14] == (1.0, 0.0, 0.0)
    args[9] = numpy.zeros_like(args[9])
    args[2] = dict(args[2])
    pairing = sorted(args[2])[len(args[2]) // 2]
    entry = list(args[2][pairing])
    entry[2] = 0
    args[2][pairing] = tuple(entry) if type(args[2][pairing]) is tuple else entry
    return args


def zero_weights_with_float_maxsize(monkeypatch):
    monkeypatch.setattr(sys, "maxsize", float(sys.maxsize))
    return zero_weights(document_args(200, True))


@pytest.mark.parametrize("make, expected, deep", [
    (lambda mp: short_entry_of_a_late_node(document_args(200, False)), IndexError, True),
    (zero_weights_with_float_maxsize, None, False),
    (lambda mp: scaled_totals(document_args(200, True), 2**26), OverflowError, False),
    (lambda mp: infinite_weight(document_args(200, True)), None, False),
    (lambda mp: zero_paired_divisor(document_args(200, True)), ZeroDivisionError, False),
], ids=["entry of a late node", "float maxsize", "overflow", "infinite weight",
        "zero divisor"])
def test_what_the_native_run_cannot_reproduce_matches_the_general_path(cost, monkeypatch,
                                                                        make, expected, deep):
    args = make(monkeypatch)
    native, released = released_gil(lambda: cost.deplacements_pond_Astar(*args),
                                    seconds=10 if deep else 0)
    if deep:
        assert released, "the native run met the fault and gave way"
    assert native == general_outcome(cost, args)
    if expected is not None:
        assert native[:2] == ("raised", expected)
        assert native[3], "the search's traceback entries"


@pytest.mark.parametrize("key", [(10**30, 0), (0, -2**70), (-1, 3), (0, 10**6), (10**6, 0)],
                         ids=["huge i", "huge j", "negative i", "j beyond text 2",
                              "i beyond text 1"])
@pytest.mark.parametrize("mo", [True, False])
def test_diffsym_entries_of_no_candidate_are_not_read(cost, key, mo):
    # The search looks up the entries of its candidates only: another key,
    # even one that is no 32-bit pair, with an entry it could not use,
    # leaves the run native.
    args = document_args(100, mo)
    args[2] = dict(args[2])
    args[2][key] = "not an entry"
    native, released = released_gil(lambda: cost.deplacements_pond_Astar(*args))
    assert released and native[0] == "returned"
    assert native == general_outcome(cost, args)


def test_zero_scores_replaced_natively(cost):
    args = zero_weights(document_args(200, True))
    native, released = released_gil(lambda: cost.deplacements_pond_Astar(*args))
    assert released and native[0] == "returned"
    assert native == general_outcome(cost, args)


@pytest.mark.parametrize("factor", [2**17, 2**18, 2**20])
@pytest.mark.parametrize("seed", [1, 4, 7])
@pytest.mark.parametrize("coeff", [(1.0, 1.0, 1.0), (1.0, 0.0, 0.0)])
def test_large_totals_match_the_general_path(cost, seed, factor, coeff):
    # Sums near the edge of the 32-bit range: the steps keep their range
    # checks where the operands are large, and take them away where small;
    # moved text beyond 2^24 is priced without the table of costs.
    args = scaled_totals(frontend_args(seed, 40, True, coeff), factor)
    assert native_outcome(cost, args) == general_outcome(cost, args)


@pytest.mark.parametrize("coeff", [(1.0, 1.0, 1.0), (1.0, 0.0, 0.0)])
def test_overflow_found_after_many_steps_matches_the_general_path(cost, coeff):
    # A sum that leaves 32 bits only after some nodes were expanded: the
    # general path reports it after its own debug messages of those steps.
    # With f_y and f_z weighted zero, candidates too are priced cost first,
    # where every step's range check could pass.
    args = scaled_totals(frontend_args(7, 40, True, coeff), 2**24)
    with debug_on() as records:
        general = outcome(lambda: cost.deplacements_pond_Astar(*args))
    assert general[:2] == ("raised", OverflowError) and len(records.messages) > 40
    assert native_outcome(cost, args) == general


# ---------------------------------------------------------------------------
# Every condition of the native run: breaking it takes the general path
# ---------------------------------------------------------------------------

class HostList(list):
    def __init__(self, items):
        super().__init__(items)
        self.reads = 0

    def __getitem__(self, index):
        self.reads += 1
        return super().__getitem__(index)

    def __len__(self):
        self.reads += 1
        return super().__len__()


def test_debug_on_emits_every_message(cost):
    args = document_args(100, True)
    expected = []
    ref.deplacements_pond_Astar(*args, log=expected.append)
    with debug_on() as records:
        got = outcome(lambda: cost.deplacements_pond_Astar(*args))
    assert len(records.messages) == len(expected) > 20
    assert got == native_outcome(cost, args)


def test_rebound_fct_cout_is_called(cost, monkeypatch):
    args = document_args(100, True)
    expected = native_outcome(cost, args)
    log = []
    ref.deplacements_pond_Astar(*args, log=log.append)
    evaluated = sum(1 for m in log if type(m) is str and m.startswith("cout="))
    own = cost.fct_cout
    calls = []

    def counting(*a):
        calls.append(a[:4])
        return own(*a)

    monkeypatch.setattr(cost, "fct_cout", counting)
    assert native_outcome(cost, args) == expected
    assert len(calls) == evaluated > 20


@pytest.mark.parametrize("mo", [True, False])
def test_list_subclass_is_read_through_its_methods(cost, mo):
    args = document_args(100, mo)
    expected = native_outcome(cost, args)
    args[0] = HostList(args[0])
    got, released = released_gil(lambda: cost.deplacements_pond_Astar(*args), seconds=0)
    assert not released and args[0].reads > 0
    assert got == expected


def profiling(on_call):
    def profile(frame, event, arg):
        if event == "call":
            on_call(frame)

    sys.setprofile(profile)
    return lambda: sys.setprofile(None)


def tracing(on_call):
    def trace(frame, event, arg):
        if event == "call":
            on_call(frame)

    sys.settrace(trace)
    return lambda: sys.settrace(None)


@pytest.mark.parametrize("watch, mo", [(profiling, True), (profiling, False),
                                       (tracing, True)])
def test_profile_and_trace_functions_see_the_calls(cost, watch, mo):
    args = document_args(100, mo)
    expected = native_outcome(cost, args)
    seen = []

    with quiet_root():
        stop = watch(lambda frame: frame.f_code.co_name == "debug" and seen.append(frame))
        try:
            got = outcome(lambda: cost.deplacements_pond_Astar(*args))
        finally:
            stop()
    assert got == expected and len(seen) > 20


class CountingMax:
    def __init__(self, original):
        self.original, self.calls = original, 0

    def __call__(self, *a, **k):
        self.calls += 1
        return self.original(*a, **k)


def logger_debug_replaced(monkeypatch):
    monkeypatch.setattr(logging.Logger, "debug", lambda self, *a, **k: None)


def root_debug_replaced(monkeypatch):
    monkeypatch.setitem(logging.getLogger().__dict__, "debug", lambda *a, **k: None)


def module_debug_replaced(monkeypatch):
    monkeypatch.setattr(logging, "debug", lambda *a, **k: None)


def module_logging_replaced(monkeypatch, cost):
    class Silent:
        def debug(self, message):
            pass

    monkeypatch.setattr(cost, "logging", Silent())


def numpy_max_rebound(monkeypatch, cost):
    monkeypatch.setattr(numpy, "max", CountingMax(numpy.max))


@pytest.mark.parametrize("change", [
    lambda mp, cost: module_logging_replaced(mp, cost),
    lambda mp, cost: module_debug_replaced(mp),
    lambda mp, cost: logger_debug_replaced(mp),
    lambda mp, cost: root_debug_replaced(mp),
    lambda mp, cost: numpy_max_rebound(mp, cost),
], ids=["module logging", "logging.debug", "Logger.debug", "root.debug", "numpy.max"])
def test_rebound_names_take_the_general_path(cost, monkeypatch, change):
    args = document_args(100, True)
    expected = native_outcome(cost, args)
    with quiet_root():
        change(monkeypatch, cost)
        got, released = released_gil(lambda: cost.deplacements_pond_Astar(*args), seconds=0)
    assert not released and got == expected


def test_root_without_handler_is_configured_by_the_first_message(cost, monkeypatch):
    # logging.debug configures the root logger when it has no handler: the
    # search's first messages do it, and the rest of the search can then
    # run natively.
    args = document_args(100, False)
    expected = native_outcome(cost, args)
    root = logging.getLogger()
    monkeypatch.setitem(root.__dict__, "handlers", [])
    got, released = released_gil(lambda: cost.deplacements_pond_Astar(*args))
    assert released and got == expected
    assert len(root.handlers) == 1


@pytest.mark.parametrize("mo", [numpy.bool_(True), 1.0, "x"], ids=repr)
def test_mo_of_other_types_takes_the_general_path(cost, mo):
    args = document_args(100, True)
    args[11] = mo
    with quiet_root():
        got, released = released_gil(lambda: cost.deplacements_pond_Astar(*args), seconds=0)
    assert not released
    assert got == general_outcome(cost, args)


@pytest.mark.parametrize("mo", [True, False, 1, 0, None], ids=repr)
def test_mo_bool_int_or_none_is_searched_natively(cost, mo):
    args = document_args(100, bool(mo))
    args[11] = mo
    with quiet_root():
        got, released = released_gil(lambda: cost.deplacements_pond_Astar(*args))
    assert released and got == general_outcome(cost, args)


def tuple_texts(args):
    args[0], args[1] = tuple(args[0]), tuple(args[1])


def positions_as_tuples(args):
    args[3] = {2: {block: tuple(found) for block, found in args[3][2].items()}}


def repetitions_as_lists(args):
    args[9], args[10] = args[9].tolist(), args[10].tolist()


def repetitions_as_int32(args):
    args[9], args[10] = args[9].astype(numpy.int32), args[10].astype(numpy.uint8)


def int_weights(args):
    args[14] = (1, 2, 0)


@pytest.mark.parametrize("change", [tuple_texts, positions_as_tuples, repetitions_as_lists,
                                    repetitions_as_int32, int_weights])
def test_other_plain_shapes_are_searched_natively(cost, change):
    args = document_args(100, True)
    change(args)
    with quiet_root():
        got, released = released_gil(lambda: cost.deplacements_pond_Astar(*args))
    assert released and got == general_outcome(cost, args)


class Key(str):
    pass


def subclass_key(args):
    args[0] = [Key(block) for block in args[0]]


def float_total(args):
    args[4][0][0][-1] = 0.0


def repetitions_of_floats(args):
    args[9] = args[9].astype(float)


def repetitions_2d(args):
    args[9] = args[9].reshape(1, -1)


def dict_subclass_positions(args):
    class Positions(dict):
        pass

    args[3] = Positions(args[3])


def float_length(args):
    args[12] = float(args[12])


@pytest.mark.parametrize("change", [subclass_key, float_total, repetitions_of_floats,
                                    repetitions_2d, dict_subclass_positions, float_length])
def test_inputs_of_other_shapes_take_the_general_path(cost, change):
    args = document_args(100, True)
    change(args)
    with quiet_root():
        got, released = released_gil(lambda: cost.deplacements_pond_Astar(*args), seconds=0)
    assert not released
    assert got == general_outcome(cost, args)


# ---------------------------------------------------------------------------
# Threads and signals
# ---------------------------------------------------------------------------

def test_two_threads_get_their_own_results(cost):
    cases = [document_args(400, True, seed=1), document_args(400, False, seed=2)]
    with quiet_root():
        alone = [outcome(lambda a=a: cost.deplacements_pond_Astar(*a)) for a in cases]
        together = [None, None]

        def search(n):
            together[n] = outcome(lambda: cost.deplacements_pond_Astar(*cases[n]))

        threads = [threading.Thread(target=search, args=(n,)) for n in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert together == alone
    assert alone[0][0] == "returned" and alone[0] != alone[1]


def test_host_thread_keeps_running_during_a_long_search(cost):
    args = document_args(1000, True)
    with quiet_root(), watching_gil() as others_ran:
        best, closed = cost.deplacements_pond_Astar(*args)
        assert others_ran()
    assert best is not None and len(closed) > 100


# The main thread holds the GIL in one long call to C (a sum over a range
# checks no signal and never lets the GIL go) while a search runs in another
# thread; the processor time that thread gets meanwhile shows whether the
# search went on or waited for the GIL.
GIL_HELD_ELSEWHERE_CHILD = textwrap.dedent("""
    import logging, os, sys, threading, time
    sys.path.insert(0, "tests")
    from test_native_search import document_args
    import tavrin40.TavrinAppli.cost as cost
    args = document_args(5000, True)
    logging.getLogger().addHandler(logging.NullHandler())

    def search(spent):
        started = time.thread_time()
        cost.deplacements_pond_Astar(*args)
        spent.append(time.thread_time() - started)

    # The processor time of a whole search, in a thread of its own.
    whole = []
    thread = threading.Thread(target=search, args=(whole,))
    thread.start()
    thread.join()
    # Then a second one, while this thread holds the GIL and never hands it
    # over (a switch interval of an hour; nothing below releases it): a
    # search that took the GIL back would stop at once, one that does not
    # goes on for half its time or more, however slow the machine.  The
    # wall-clock bound only ends a search that stopped.
    sys.setswitchinterval(3600)
    searcher = threading.Thread(target=search, args=([],), daemon=True)
    searcher.start()
    clock = time.pthread_getcpuclockid(searcher.ident)
    deadline = time.monotonic() + 120
    ran = 0.0
    while ran < whole[0] / 2 and time.monotonic() < deadline:
        sum(range(10000))
        ran = time.clock_gettime(clock)
    print(ran / whole[0], flush=True)
    # Without waiting for the search to end.
    os._exit(0)
""")


@one_at_a_time
def test_a_search_outside_the_main_thread_goes_on_while_another_holds_the_gil():
    # Signal handlers run in the main thread alone, so a search elsewhere has
    # no reason to take the GIL back before it ends.
    env = subprocess_env()
    env["COST_THREADS"] = "1"
    proc = subprocess.run([sys.executable, "-c", GIL_HELD_ELSEWHERE_CHILD], cwd=str(ROOT),
                          env=env, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert float(proc.stdout) >= 0.5, "the search stopped to wait for the GIL"


CTRL_C_CHILD = textwrap.dedent("""
    import logging, os, signal, sys, threading, time
    sys.path.insert(0, "tests")
    from test_native_search import document_args
    import tavrin40.TavrinAppli.cost as cost
    args = document_args(5000, True)
    logging.getLogger().addHandler(logging.NullHandler())
    # A quarter of the way through the search, however fast it runs here; a
    # core's speed can change severalfold from one search to the next, so a
    # search that ends first is run again with the signal sent sooner.
    start = time.monotonic()
    cost.deplacements_pond_Astar(*args)
    delay = (time.monotonic() - start) / 4

    def press_ctrl_c(sent, in_search, search_ended):
        in_search.wait()
        if not search_ended.wait(delay):
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

    # A signal that comes outside the search (it ended first, or on a busy
    # machine the presser ran early) is a try that did not count.
    for attempt in range(8):
        sent, in_search, search_ended = [], threading.Event(), threading.Event()
        presser = threading.Thread(target=press_ctrl_c, args=(sent, in_search, search_ended))
        try:
            presser.start()
            try:
                in_search.set()
                cost.deplacements_pond_Astar(*args)
            finally:
                search_ended.set()
            presser.join()
        except KeyboardInterrupt as exc:
            caught = time.monotonic()
            presser.join()
            tb, entries = exc.__traceback__, []
            while tb is not None:
                entries.append(tb.tb_frame.f_code.co_name)
                tb = tb.tb_next
            # The module's own entry, under its full name.
            if any(entry.endswith("deplacements_pond_Astar") for entry in entries):
                print("interrupted", round(caught - sent[0], 4), entries)
                break
        delay /= 4
    else:
        print("finished")
""")


@one_at_a_time
@pytest.mark.parametrize("threads", [None, "1"], ids=["pool", "one thread"])
def test_ctrl_c_interrupts_a_long_native_search(threads):
    env = subprocess_env()
    if threads:
        env["COST_THREADS"] = threads
    proc = subprocess.run([sys.executable, "-c", CTRL_C_CHILD], cwd=str(ROOT),
                          env=env, capture_output=True, text=True, timeout=120,
                          preexec_fn=default_sigint)
    assert proc.returncode == 0, proc.stderr
    # Interrupted inside the search, not once it had ended; how soon is a
    # benchmark's (benchmarks/bench_ctrl_c.py), the second word here.
    words = proc.stdout.split(maxsplit=2)
    assert words[0] == "interrupted", proc.stdout
    assert "deplacements_pond_Astar" in words[2]
