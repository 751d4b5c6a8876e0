"""Argument binding of both functions: counts, keywords, the search's
defaults, the integer and real conversions of fct_cout, and the traceback
entry of every binding failure."""

import ctypes
import decimal
import fractions
import random
import warnings

import numpy
import pytest

from conftest import cost_entries
from node_cost_inputs import (
    PARAMETERS, WORKED_COST, any_index_args, diff_entry, fct_cout_args, positional, record,
    worked_example,
)

FCT = "tavrin40.TavrinAppli.cost.fct_cout"
SEARCH = "tavrin40.TavrinAppli.cost.deplacements_pond_Astar"
SEARCH_PARAMETERS = (
    "L1Static", "L2Static", "diffSym", "dicoPos", "coutFixe", "dicoMinMax1", "dicoMinMax2",
    "lSuppression", "lInsertion", "arrayRepetT1", "arrayRepetT2", "MO", "l_texte1", "l_texte2",
    "coeff",
)
F32 = numpy.float32

_object_call = ctypes.pythonapi.PyObject_Call
_object_call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
_object_call.restype = ctypes.py_object


def call_with(function, args, kwargs):
    """Calls through the C API with this very keyword dict (the interpreter
    would refuse a non-string key before the call)."""
    return _object_call(function, tuple(args), kwargs)


def single(x):
    return float(F32(x))


def last_entry(exc):
    tb = exc.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    code = tb.tb_frame.f_code
    return code.co_filename, code.co_name, tb.tb_lineno


class Boom(Exception):
    pass


def empty_search_args():
    """Search arguments of which only the five required ones are read."""
    return dict(L1Static=[], L2Static=[], diffSym={}, dicoPos={2: {}}, coutFixe=None)


def one_block_search_args():
    """One block in each text, the same: a single candidate (0, 0), a goal."""
    zeros = [0, 0]
    return dict(L1Static=["a"], L2Static=["a"], diffSym={(0, 0): diff_entry()},
                dicoPos={2: {"a": [0]}}, coutFixe=((zeros, zeros), (zeros, zeros)),
                dicoMinMax1={1: [1], 2: [1]}, dicoMinMax2={1: [1], 2: [1]},
                lSuppression=None, lInsertion=None, arrayRepetT1=[0], arrayRepetT2=[0],
                MO=True, l_texte1=4, l_texte2=4, coeff=(1.0, 1.0, 1.0))


# ---------------------------------------------------------------------------
# Counts and keywords
# ---------------------------------------------------------------------------

def _fct_keywords(drop=()):
    args = worked_example()
    return {name: value for name, value in args.items() if name not in drop}


def _search_keywords(drop=()):
    return {name: value for name, value in empty_search_args().items() if name not in drop}


ARGS21 = positional(worked_example())
ARGS5 = list(empty_search_args().values())

BINDING_ERRORS = [
    # fct_cout
    ("fct 20", "fct_cout", ARGS21[:20], None,
     "fct_cout() takes exactly 21 positional arguments (20 given)"),
    ("fct 22", "fct_cout", ARGS21 + [0], None,
     "fct_cout() takes exactly 21 positional arguments (22 given)"),
    ("fct 0", "fct_cout", [], None, "fct_cout() takes exactly 21 positional arguments (0 given)"),
    ("fct 22 and a keyword", "fct_cout", ARGS21 + [0], {"k": 0},
     "fct_cout() takes exactly 21 positional arguments (22 given)"),
    ("fct j missing", "fct_cout", ARGS21[:2], _fct_keywords(drop=("k", "l", "j")),
     "fct_cout() takes exactly 21 positional arguments (3 given)"),
    ("fct k missing", "fct_cout", [], _fct_keywords(drop=("k",)),
     "fct_cout() takes exactly 21 positional arguments (0 given)"),
    ("fct l_texte2 missing", "fct_cout", ARGS21[:20], {"x": 1},
     "fct_cout() takes exactly 21 positional arguments (20 given)"),
    ("fct 20 and empty dict", "fct_cout", ARGS21[:20], {},
     "fct_cout() takes exactly 21 positional arguments (20 given)"),
    ("fct multiple k", "fct_cout", ARGS21, {"k": 0},
     "fct_cout() got multiple values for keyword argument 'k'"),
    ("fct multiple l_texte2", "fct_cout", ARGS21, {"l_texte2": 0},
     "fct_cout() got multiple values for keyword argument 'l_texte2'"),
    ("fct unexpected", "fct_cout", ARGS21, {"x": 0},
     "fct_cout() got an unexpected keyword argument 'x'"),
    ("fct unexpected case", "fct_cout", ARGS21[:20], {"l_texte2": 1, "L_texte2": 1},
     "fct_cout() got an unexpected keyword argument 'L_texte2'"),
    ("fct dict order 1", "fct_cout", ARGS21, {"x": 0, "k": 0},
     "fct_cout() got an unexpected keyword argument 'x'"),
    ("fct dict order 2", "fct_cout", ARGS21, {"k": 0, "x": 0},
     "fct_cout() got multiple values for keyword argument 'k'"),
    ("fct key not str", "fct_cout", ARGS21, {1: 2}, "fct_cout() keywords must be strings"),
    ("fct key not str after", "fct_cout", ARGS21, {"k": 0, 1: 2},
     "fct_cout() got multiple values for keyword argument 'k'"),
    ("fct key not str first", "fct_cout", ARGS21, {1: 2, "k": 0},
     "fct_cout() keywords must be strings"),
    ("fct key bytes", "fct_cout", ARGS21[:20], {"l_texte2": 1, b"x": 2},
     "fct_cout() keywords must be strings"),
    # deplacements_pond_Astar
    ("search 4", "deplacements_pond_Astar", ARGS5[:4], None,
     "deplacements_pond_Astar() takes at least 5 positional arguments (4 given)"),
    ("search 0", "deplacements_pond_Astar", [], None,
     "deplacements_pond_Astar() takes at least 5 positional arguments (0 given)"),
    ("search 16", "deplacements_pond_Astar", ARGS5 + [None] * 11, None,
     "deplacements_pond_Astar() takes at most 15 positional arguments (16 given)"),
    ("search 16 and a keyword", "deplacements_pond_Astar", ARGS5 + [None] * 11, {"MO": 1},
     "deplacements_pond_Astar() takes at most 15 positional arguments (16 given)"),
    ("search dicoPos missing", "deplacements_pond_Astar", ARGS5[:2],
     _search_keywords(drop=("L1Static", "L2Static", "dicoPos")),
     "deplacements_pond_Astar() takes at least 5 positional arguments (3 given)"),
    ("search L1Static missing", "deplacements_pond_Astar", [],
     _search_keywords(drop=("L1Static",)),
     "deplacements_pond_Astar() takes at least 5 positional arguments (0 given)"),
    ("search multiple", "deplacements_pond_Astar", ARGS5, {"L1Static": []},
     "deplacements_pond_Astar() got multiple values for keyword argument 'L1Static'"),
    ("search multiple optional", "deplacements_pond_Astar", ARGS5 + [None] * 7, {"MO": True},
     "deplacements_pond_Astar() got multiple values for keyword argument 'MO'"),
    ("search unexpected", "deplacements_pond_Astar", ARGS5, {"MO": False, "mo": True},
     "deplacements_pond_Astar() got an unexpected keyword argument 'mo'"),
    ("search key not str", "deplacements_pond_Astar", ARGS5, {None: 1},
     "deplacements_pond_Astar() keywords must be strings"),
]


@pytest.mark.parametrize("name,args,kwargs,message", [row[1:] for row in BINDING_ERRORS],
                         ids=[row[0] for row in BINDING_ERRORS])
def test_binding_errors(cost, name, args, kwargs, message):
    function = getattr(cost, name)
    kept = None if kwargs is None else dict(kwargs)
    with pytest.raises(TypeError) as info:
        if kwargs is None:
            function(*args)
        else:
            call_with(function, args, kwargs)
    assert str(info.value) == message
    qualified, line = (FCT, 12) if name == "fct_cout" else (SEARCH, 232)
    assert last_entry(info.value) == ("cost", qualified, line)
    assert cost_entries(info.value) == [(qualified, line)]
    if kwargs is not None:
        assert kwargs == kept and list(kwargs) == list(kept)


def test_binding_failure_runs_no_body(cost):
    args = any_index_args()
    with pytest.raises(TypeError):
        cost.fct_cout(**args, x=1)
    assert args["diffSym"].keys == [] and args["coutFixeRepeteT1"].keys == []


def test_str_subclass_keyword(cost):
    class Name(str):
        pass

    args = worked_example()
    kwargs = {Name(name): value for name, value in args.items()}
    assert call_with(cost.fct_cout, [], kwargs) == cost.fct_cout(*positional(args))
    with pytest.raises(TypeError, match=r"^fct_cout\(\) got multiple values for keyword "
                                        r"argument 'k'$"):
        call_with(cost.fct_cout, positional(args), {Name("k"): 0})


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_fct_cout_keywords_in_any_order(cost, seed):
    args = worked_example(k=0, l=1, i=3, j=4)
    expected = cost.fct_cout(*positional(args))
    assert expected[0] == WORKED_COST
    names = list(PARAMETERS)
    random.Random(seed).shuffle(names)
    assert cost.fct_cout(**{name: args[name] for name in names}) == expected
    # Some positional, the rest by keyword, reversed.
    n = seed * 6
    rest = {name: args[name] for name in reversed(PARAMETERS[n:])}
    assert cost.fct_cout(*positional(args)[:n], **rest) == expected
    assert call_with(cost.fct_cout, positional(args), {}) == expected


def test_search_keywords_in_any_order(cost):
    args = one_block_search_args()
    expected = cost.deplacements_pond_Astar(*args.values())
    assert expected[0] == (0, 0) and list(expected[1]) == [(0, 0)]
    names = list(SEARCH_PARAMETERS)
    random.Random(7).shuffle(names)
    assert cost.deplacements_pond_Astar(**{name: args[name] for name in names}) == expected
    assert cost.deplacements_pond_Astar(*list(args.values())[:5],
                                        **{name: args[name] for name in names[::-1]
                                           if name not in SEARCH_PARAMETERS[:5]}) == expected


# ---------------------------------------------------------------------------
# The search's defaults
# ---------------------------------------------------------------------------

class RecordingCost:
    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return (1.0, (args[0], args[1]), (0,) * 12)


def test_search_defaults_reach_fct_cout(cost, monkeypatch):
    recorder = RecordingCost()
    monkeypatch.setattr(cost, "fct_cout", recorder)
    args = one_block_search_args()
    required = [args[name] for name in SEARCH_PARAMETERS[:5]]
    assert cost.deplacements_pond_Astar(*required, MO=True, coeff=(0.5, 2, 3))[0] == (0, 0)
    ((passed, kwargs),) = recorder.calls
    assert kwargs == {} and len(passed) == 21
    by_name = dict(zip(PARAMETERS, passed))
    for name in ("dicoMinMax1", "dicoMinMax2", "lSuppression", "lInsertion",
                 "arrayRepetT1", "arrayRepetT2", "l_texte1", "l_texte2"):
        assert by_name[name] is None, name
    assert (by_name["coeffX"], by_name["coeffY"], by_name["coeffZ"]) == (0.5, 2, 3)
    assert by_name["diffSym"] is args["diffSym"]


def test_search_mo_defaults_to_false(cost, monkeypatch):
    recorder = RecordingCost()
    monkeypatch.setattr(cost, "fct_cout", recorder)
    args = one_block_search_args()
    required = [args[name] for name in SEARCH_PARAMETERS[:5]]
    implicit = cost.deplacements_pond_Astar(*required)
    explicit = cost.deplacements_pond_Astar(*required, None, None, None, None, None, None,
                                            False, None, None, None)
    assert recorder.calls == []
    assert implicit == explicit and implicit[0] == (0, 0)


def test_search_reads_only_required_by_default(cost):
    assert cost.deplacements_pond_Astar(*empty_search_args().values()) == (None, {})


# ---------------------------------------------------------------------------
# Integer conversion of k, l, i, j, l_texte1, l_texte2
# ---------------------------------------------------------------------------

class Number:
    def __init__(self, result):
        self.result = result

    def __int__(self):
        if isinstance(self.result, type):
            raise self.result("int")
        return self.result

    def __repr__(self):  # a test id that is the same in every process
        return f"Number({self.result!r})"


class IndexOnly:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntLike(int):
    pass


class OwnInt(int):
    def __int__(self):
        return 99


INT_VALUES = [
    (2, 2), (2.9, 2), (-2.9, -2), (True, 1), (False, 0), (OwnInt(5), 5),
    (numpy.int64(7), 7), (numpy.float64(-3.5), -3), (fractions.Fraction(7, 2), 3),
    (decimal.Decimal("-2.9"), -2), (Number(6), 6),
]


@pytest.mark.parametrize("name", ["k", "l", "i", "j"])
@pytest.mark.parametrize("value,expected", INT_VALUES, ids=[repr(v[0]) for v in INT_VALUES])
def test_position_conversion(cost, name, value, expected):
    args = any_index_args()
    args[name] = value
    result = cost.fct_cout(*positional(args))
    seen = dict(k=result[1][0], l=result[1][1], i=args["diffSym"].keys[0][0],
                j=args["diffSym"].keys[0][1])
    assert seen[name] == expected and type(seen[name]) is int
    assert seen == dict(dict(k=-1, l=-1, i=0, j=0), **{name: expected})


@pytest.mark.parametrize("value,as_int", [(40, 40), (7.9, 7), (True, 1), (numpy.int32(5), 5)])
def test_length_conversion(cost, value, as_int):
    # f_x = (1 - 30 / (l_texte1 + 60)) / 2, alone in the cost.
    args = any_index_args(entry=diff_entry(difference_sym=30), coeff=(1, 0, 0))
    args["l_texte1"], args["l_texte2"] = value, 60
    q = F32(-30) / F32(60 + as_int)
    f_x = single((float(q) + 1.0) * 0.5)
    assert cost.fct_cout(*positional(args))[0] == single(1 / f_x)


DEPRECATED = ("__int__ returned non-int (type {}).  The ability to return an instance of a "
              "strict subclass of int is deprecated, and may be removed in a future version "
              "of Python.")

INT_ERRORS = [
    ("str", "2", TypeError, "an integer is required"),
    ("None", None, TypeError, "an integer is required"),
    ("complex", 2j, TypeError, "an integer is required"),
    ("__index__ only", IndexOnly(2), TypeError, "an integer is required"),
    ("__int__ str", Number("2"), TypeError, "__int__ returned non-int (type str)"),
    ("__int__ float", Number(2.0), TypeError, "__int__ returned non-int (type float)"),
    ("__int__ raises", Number(Boom), Boom, "int"),
    ("2**31", 2 ** 31, OverflowError, None),
    ("-2**31-1", -2 ** 31 - 1, OverflowError, None),
    ("__int__ 2**31", Number(2 ** 31), OverflowError, None),
    ("float 1e10", 1e10, OverflowError, None),
    ("inf", float("inf"), OverflowError, "cannot convert float infinity to integer"),
    ("nan", float("nan"), ValueError, "cannot convert float NaN to integer"),
]


@pytest.mark.parametrize("name", ["k", "j", "l_texte1", "l_texte2"])
@pytest.mark.parametrize("value,exc_type,message", [row[1:] for row in INT_ERRORS],
                         ids=[row[0] for row in INT_ERRORS])
def test_integer_conversion_errors(cost, name, value, exc_type, message):
    args = any_index_args()
    args[name] = value
    with pytest.raises(exc_type) as info:
        cost.fct_cout(*positional(args))
    if message is not None:
        assert str(info.value) == message
    line = 12 if name in ("k", "l", "i", "j") else 15
    assert cost_entries(info.value) == [(FCT, line)]
    assert args["diffSym"].keys == []


@pytest.mark.parametrize("name", ["k", "l", "i", "j", "l_texte1", "l_texte2"])
@pytest.mark.parametrize("value", [2 ** 31 - 1, -2 ** 31], ids=["max", "min"])
def test_integer_range_accepted(cost, name, value):
    args = any_index_args()
    args[name] = value
    if name.startswith("l_texte"):
        args["l_texte1"] = args["l_texte2"] = 0
        args[name] = value
        assert cost.fct_cout(*positional(args))[1] == (-1, -1)
        return
    # Accepted: the call fails at the later conversion of coeffY instead.
    args["coeffY"] = "1"
    with pytest.raises(TypeError) as info:
        cost.fct_cout(*positional(args))
    assert cost_entries(info.value) == [(FCT, 15)]


@pytest.mark.parametrize("name,line", [("k", 12), ("l_texte1", 15)])
@pytest.mark.parametrize("result,type_name", [(True, "bool"), (IntLike(4), "IntLike")])
def test_int_subclass_from_int_warns(cost, name, line, result, type_name):
    args = any_index_args(entry=diff_entry(difference_sym=1), coeff=(1, 0, 0))
    args[name] = Number(result)
    expected = cost.fct_cout(*positional(dict(args, **{name: int(result)})))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert cost.fct_cout(*positional(args)) == expected
    assert [(w.category, str(w.message)) for w in caught] == [
        (DeprecationWarning, DEPRECATED.format(type_name))]
    assert caught[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning) as info:
            cost.fct_cout(*positional(args))
    assert str(info.value) == DEPRECATED.format(type_name)
    assert cost_entries(info.value) == [(FCT, line)]


def test_int_subclass_in_record_warns(cost):
    args = worked_example()
    fields = list(args["bestValue"][2])
    fields[4] = Number(True)
    args["bestValue"] = (0.0, (-1, -1), tuple(fields))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = cost.fct_cout(*positional(args))
    assert result[2][4] == 1
    assert [str(w.message) for w in caught] == [DEPRECATED.format("bool")]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning) as info:
            cost.fct_cout(*positional(args))
    assert cost_entries(info.value) == [(FCT, 51)]


# ---------------------------------------------------------------------------
# Real conversion of coeffX, coeffY, coeffZ
# ---------------------------------------------------------------------------

class HasFloat:
    def __init__(self, result):
        self.result = result

    def __float__(self):
        if isinstance(self.result, type):
            raise self.result("float")
        return self.result


class FloatLike(float):
    pass


def _cost_of_weight(c):
    """1 / (c * f_x) with f_x = 0.4f, all in single precision."""
    return single(1.0 / float(F32(c) * F32(0.4000000059604645)))


WEIGHTS = [
    # 0.1 as a single: 1 / (0.1f * 0.4f) rounds to 24.999998, not to 25
    ("0.1", 0.1, 24.999998092651367),
    ("float subclass", FloatLike(0.1), 24.999998092651367),
    ("numpy float32", numpy.float32(0.1), 24.999998092651367),
    ("numpy float64", numpy.float64(0.1), 24.999998092651367),
    ("__float__", HasFloat(0.1), 24.999998092651367),
    ("Fraction", fractions.Fraction(1, 10), 24.999998092651367),
    ("int 3", 3, _cost_of_weight(3.0)),
    ("True", True, _cost_of_weight(1.0)),
    ("__index__", IndexOnly(2), _cost_of_weight(2.0)),
    ("-1.0", -1.0, _cost_of_weight(-1.0)),
    ("1e39", 1e39, 0.0),
    ("-1e39", -1e39, -0.0),
]


@pytest.mark.parametrize("weight,expected", [row[1:] for row in WEIGHTS],
                         ids=[row[0] for row in WEIGHTS])
def test_weight_conversion(cost, weight, expected):
    # f_x = (1 - (10 + 30) / 200) / 2 = 0.4f, weighted alone.
    args = fct_cout_args(child=record(cumulMOV=10), entry=diff_entry(difference_sym=30),
                         l_texte=(120, 80), coeff=(weight, 0, 0))
    result = cost.fct_cout(*positional(args))[0]
    assert numpy.float64(result).tobytes() == numpy.float64(expected).tobytes()


@pytest.mark.parametrize("name", ["coeffX", "coeffY", "coeffZ"])
@pytest.mark.parametrize("value,exc_type,message", [
    ("1", TypeError, "must be real number, not str"),
    (None, TypeError, "must be real number, not NoneType"),
    (HasFloat(1), TypeError, "HasFloat.__float__ returned non-float (type int)"),
    (HasFloat(Boom), Boom, "float"),
    (2 ** 1024, OverflowError, "int too large to convert to float"),
], ids=["str", "None", "__float__ int", "__float__ raises", "2**1024"])
def test_weight_conversion_errors(cost, name, value, exc_type, message):
    args = any_index_args()
    args[name] = value
    with pytest.raises(exc_type) as info:
        cost.fct_cout(*positional(args))
    assert str(info.value) == message
    assert cost_entries(info.value) == [(FCT, 15)]
    assert args["diffSym"].keys == []


class Logged:
    """Converts to `value` by either protocol and logs its name."""

    def __init__(self, name, value, log, fail=False):
        self.name, self.value, self.log, self.fail = name, value, log, fail

    def _convert(self, kind):
        self.log.append(self.name)
        if self.fail:
            raise Boom(self.name)
        return kind(self.value)

    def __int__(self):
        return self._convert(int)

    def __float__(self):
        return self._convert(float)


CONVERTED = ("k", "l", "i", "j", "coeffX", "coeffY", "coeffZ", "l_texte1", "l_texte2")


@pytest.mark.parametrize("failing", [None] + list(CONVERTED))
def test_conversion_order(cost, failing):
    args = any_index_args()
    log = []
    for name in CONVERTED:
        args[name] = Logged(name, args[name], log, fail=name == failing)
    if failing is None:
        cost.fct_cout(*positional(args))
        assert log == list(CONVERTED)
        return
    with pytest.raises(Boom):
        cost.fct_cout(*positional(args))
    assert log == list(CONVERTED[:CONVERTED.index(failing) + 1])
    assert args["diffSym"].keys == [] and args["coutFixeRepeteT1"].keys == []


def test_minus_one_weight_is_valid(cost):
    args = any_index_args(coeff=(-1.0, 0.0, 0.0))
    assert cost.fct_cout(*positional(args))[0] == -2.0
