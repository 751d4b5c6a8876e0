"""Loading the module: its namespace and function objects, one module object
per process, the one-interpreter guard, and every load failure with its
traceback entry and a clean retry.

Most cases need a fresh interpreter, so they run in a child process that
reports what it saw as one line of JSON."""

import inspect
import json
import textwrap
import traceback

import pytest

from conftest import BUILD_DIR, MODULE_FILE, PACKAGE_ROOT, run_python

FULL_NAME = "tavrin40.TavrinAppli.cost"
INIT = "init " + FULL_NAME
FCT_COUT = FULL_NAME + ".fct_cout"
SEARCH = FULL_NAME + ".deplacements_pond_Astar"

FCT_COUT_DOC = " calcul du cout d'un noeud "
SEARCH_DOC = (
    " implémentation de A* pour rechercher le meilleur chemin dans l'arbre des "
    "appariement entre blocs \n        Renvoie le noeud du dernier appariement "
)

# Shared by the tests and every child process: the traceback of an exception
# as [file, function, line] entries, a way to hand results back, and one step
# from the root that is valid for the cost and for a one-pairing search
# (numpy is imported only when its arguments are made, so that a child can
# load the module without numpy first).
HELPERS = '''
import json, sys

def entries(exc):
    found = []
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        found.append([code.co_filename, code.co_name, tb.tb_lineno])
        tb = tb.tb_next
    return found

def report(**values):
    print(json.dumps(values))

def small(**changes):
    import numpy
    arguments = dict(
        k=-1, l=-1, i=0, j=0, diffSym={(0, 0): (3, 1, 1, 1, 0, 0)},
        coutFixeRepeteT1=[5, 0], coutFixeNonRepeteT1=[1, 0],
        coutFixeRepeteT2=[4, 0], coutFixeNonRepeteT2=[2, 0],
        bestValue=(0.0, (-1, -1), (0,) * 12),
        dicoMinMax1={1: [1], 2: [2]}, dicoMinMax2={1: [3], 2: [1]},
        lSuppression=None, lInsertion=None,
        arrayRepetT1=numpy.array([1]), arrayRepetT2=numpy.array([1]),
        coeffX=1.0, coeffY=1.0, coeffZ=1.0, l_texte1=10, l_texte2=10)
    arguments.update(changes)
    return arguments

def search_args(**changes):
    s = small(**changes)
    return (['a'], ['a'], s['diffSym'], {2: {'a': [0]}},
            ((s['coutFixeRepeteT1'], s['coutFixeNonRepeteT1']),
             (s['coutFixeRepeteT2'], s['coutFixeNonRepeteT2'])),
            s['dicoMinMax1'], s['dicoMinMax2'], None, None,
            s['arrayRepetT1'], s['arrayRepetT2'], True,
            s['l_texte1'], s['l_texte2'], (s['coeffX'], s['coeffY'], s['coeffZ']))
'''
_helpers = {}
exec(HELPERS, _helpers)
entries, small, search_args = _helpers["entries"], _helpers["small"], _helpers["search_args"]


def run(code, helpers=""):
    """Runs `code` after HELPERS (and `helpers`) in a fresh interpreter and
    returns what it reported."""
    proc = run_python(HELPERS + helpers + textwrap.dedent(code))
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.splitlines()[-1])


def module_entries_of(tb):
    return [e for e in tb if e[0] == "cost"]


@pytest.fixture(scope="module")
def small_result(cost):
    """The small call's result on the module as the test session loaded it."""
    return list(cost.fct_cout(**small()))


# --- the loaded module -----------------------------------------------------


def test_namespace_after_load():
    seen = run(
        f'''
        import builtins, logging
        import numpy as real_numpy
        import {FULL_NAME} as m
        ns = vars(m)
        report(names=list(ns), doc=ns['__doc__'], test=repr(ns['__test__']),
               test_is_dict=type(ns['__test__']) is dict,
               builtins=ns['__builtins__'] is builtins,
               sys=ns['sys'] is sys, logging=ns['logging'] is logging,
               numpy=ns['numpy'] is real_numpy,
               file=ns['__file__'], origin=m.__spec__.origin,
               loader=ns['__loader__'] is m.__spec__.loader,
               package=ns['__package__'], has_path='__path__' in ns)
        '''
    )
    # The host makes __name__, __doc__, __package__, __loader__ and __spec__
    # with the module object; everything after them comes from the loading
    # steps, in this order.
    host_made = ["__name__", "__doc__", "__package__", "__loader__", "__spec__"]
    assert seen["names"][: len(host_made)] == host_made
    assert seen["names"][len(host_made):] == [
        "__file__", "__builtins__", "sys", "logging", "numpy",
        "fct_cout", "deplacements_pond_Astar", "__test__",
    ]
    assert seen["doc"] is None
    assert seen["test"] == "{}" and seen["test_is_dict"]
    assert seen["builtins"] and seen["sys"] and seen["logging"] and seen["numpy"]
    assert seen["file"] == seen["origin"] == str(PACKAGE_ROOT / "tavrin40" / "TavrinAppli" / MODULE_FILE.name)
    assert seen["loader"]
    assert seen["package"] == "tavrin40.TavrinAppli"
    assert not seen["has_path"]


@pytest.mark.parametrize(
    "name, doc, length",
    [("fct_cout", FCT_COUT_DOC, 27), ("deplacements_pond_Astar", SEARCH_DOC, 147)],
)
def test_function_objects(cost, name, doc, length):
    function = getattr(cost, name)
    assert type(function) is type(len)  # a built-in function object
    assert function.__self__ is None
    assert function.__name__ == function.__qualname__ == name
    assert function.__module__ == FULL_NAME
    assert function.__doc__ == doc and len(doc) == length
    assert function.__text_signature__ is None
    with pytest.raises(ValueError):
        inspect.signature(function)


# --- one module object per process -------------------------------------------


def test_reimport_reload_and_deleted_entry_give_the_same_object():
    seen = run(
        f'''
        import importlib
        import {FULL_NAME} as m
        own = {{n: vars(m)[n] for n in ('__builtins__', 'sys', 'logging', 'numpy',
                                        'deplacements_pond_Astar', '__test__')}}
        calls = []
        def replacement(*args):
            calls.append(len(args))
            return (0.5, (args[0], args[1]), (0,) * 12)
        m.fct_cout = replacement

        again = importlib.import_module('{FULL_NAME}')
        del sys.modules['{FULL_NAME}']
        import {FULL_NAME} as after_delete
        reloaded = importlib.reload(after_delete)
        # The same file imported under its short name is still that object.
        sys.path.insert(0, {str(BUILD_DIR)!r})
        import cost as short

        best, closed = m.deplacements_pond_Astar(*search_args())
        report(same=[again is m, after_delete is m, reloaded is m, short is m],
               entry=sys.modules['{FULL_NAME}'] is m,
               rebound=m.fct_cout is replacement,
               kept=all(vars(m)[n] is v for n, v in own.items()),
               calls=calls, best=list(best), closed=repr(closed))
        '''
    )
    assert seen["same"] == [True, True, True, True]
    assert seen["entry"] and seen["rebound"] and seen["kept"]
    # The search calls whatever fct_cout names now.
    assert seen["calls"] == [21]
    assert seen["best"] == [0, 0]
    assert seen["closed"] == repr({(0, 0): (0.5, (-1, -1), (0,) * 12)})


@pytest.mark.parametrize("occupied", [False, True], ids=["full-name-free", "full-name-taken"])
def test_short_name_import(occupied):
    seen = run(
        f'''
        import importlib, types
        placeholder = types.ModuleType('placeholder')
        if {occupied}:
            sys.modules['{FULL_NAME}'] = placeholder
        sys.path.insert(0, {str(BUILD_DIR)!r})
        import cost
        entry = sys.modules.get('{FULL_NAME}')
        result = {{'name': cost.__name__,
                   'short_entry': sys.modules['cost'] is cost,
                   'full_entry': 'cost' if entry is cost else
                                 'placeholder' if entry is placeholder else repr(entry),
                   'modules': [cost.fct_cout.__module__, cost.deplacements_pond_Astar.__module__]}}
        if not {occupied}:
            from tavrin40.TavrinAppli import cost as by_from
            result['by_import_module'] = importlib.import_module('{FULL_NAME}') is cost
            result['by_from'] = by_from is cost
        report(**result)
        '''
    )
    assert seen["name"] == "cost"
    assert seen["short_entry"]
    assert seen["full_entry"] == ("placeholder" if occupied else "cost")
    assert seen["modules"] == [FULL_NAME, FULL_NAME]
    if not occupied:
        assert seen["by_import_module"] and seen["by_from"]


def test_exec_with_another_module_object_is_refused():
    seen = run(
        f'''
        import importlib.util
        spec = importlib.util.find_spec('{FULL_NAME}')
        first = importlib.util.module_from_spec(spec)
        second = importlib.util.module_from_spec(spec)
        distinct = first is not second
        spec.loader.exec_module(first)
        before = dict(vars(second))
        try:
            spec.loader.exec_module(second)
        except RuntimeError as exc:
            error = [str(exc), entries(exc)]
        else:
            error = None
        spec.loader.exec_module(first)   # the loaded module itself: nothing happens
        report(distinct=distinct, error=error,
               second_untouched=vars(second) == before,
               entry=sys.modules['{FULL_NAME}'] is first,
               imported=importlib.import_module('{FULL_NAME}') is first,
               created_now=importlib.util.module_from_spec(spec) is first,
               works=list(first.fct_cout(**small())))
        '''
    )
    assert seen["distinct"]
    message, tb = seen["error"]
    assert message == "Module 'cost' has already been imported. Re-initialisation is not supported."
    assert not [e for e in tb if e[0] == "cost"]
    assert seen["second_untouched"] and seen["entry"] and seen["imported"] and seen["created_now"]
    assert seen["works"][1] == [-1, -1]


def test_create_step_copies_import_spec_attributes():
    seen = run(
        f'''
        import _imp
        path = {str(MODULE_FILE)!r}
        class Spec:
            def __init__(self, name, **attrs):
                self.name, self.origin = name, path
                self.__dict__.update(attrs)
        class Failing(Spec):
            @property
            def loader(self):
                raise ValueError('no loader here')
        class Missing(Spec):
            @property
            def parent(self):
                raise AttributeError('parent')

        loader = object()
        plain = _imp.create_dynamic(Spec('x.cost', loader=loader, parent='x',
                                         submodule_search_locations=None))
        package = _imp.create_dynamic(Spec('p.cost', loader=None, parent=None,
                                           submodule_search_locations=['/some/dir']))
        lacking = _imp.create_dynamic(Missing('z.cost'))
        try:
            _imp.create_dynamic(Failing('f.cost', parent='x'))
        except ValueError as exc:
            failing = str(exc)
        else:
            failing = None
        import {FULL_NAME} as m
        report(plain=[plain.__name__, vars(plain)['__loader__'] is loader,
                      plain.__file__, plain.__package__, hasattr(plain, '__path__')],
               package=[package.__loader__, package.__package__, package.__path__],
               lacking=[lacking.__name__, lacking.__file__, lacking.__package__, lacking.__loader__],
               failing=failing,
               distinct=len({{id(plain), id(package), id(lacking), id(m)}}) == 4,
               loaded=m.fct_cout.__name__)
        '''
    )
    path = str(MODULE_FILE)
    assert seen["plain"] == ["x.cost", True, path, "x", False]
    assert seen["package"] == [None, None, ["/some/dir"]]
    assert seen["lacking"] == ["z.cost", path, None, None]
    assert seen["failing"] == "no loader here"
    # None of these was recorded: a real import still makes and loads its own.
    assert seen["distinct"] and seen["loaded"] == "fct_cout"


# --- load failures and their retry ------------------------------------------

NUMPY_BLOCKERS = {
    # numpy not on the search path at all
    "not-found": (
        "saved = sys.path[:]\n"
        "sys.path[:] = [p for p in sys.path if 'dist-packages' not in p]",
        "sys.path[:] = saved",
        ("ModuleNotFoundError", "No module named 'numpy'"),
    ),
    # a numpy whose own import fails
    "broken": (
        "sys.path.insert(0, BROKEN)",
        "sys.path.remove(BROKEN)",
        ("ImportError", "numpy stub: broken on purpose"),
    ),
    # the import system refuses it
    "halted": (
        "sys.modules['numpy'] = None",
        "del sys.modules['numpy']",
        ("ModuleNotFoundError", "import of numpy halted; None in sys.modules"),
    ),
}


@pytest.fixture
def broken_numpy(tmp_path):
    package = tmp_path / "numpy"
    package.mkdir()
    (package / "__init__.py").write_text("raise ImportError('numpy stub: broken on purpose')\n")
    return tmp_path


@pytest.mark.parametrize("import_name", [FULL_NAME, "cost"])
@pytest.mark.parametrize("blocker", sorted(NUMPY_BLOCKERS))
def test_numpy_missing_then_present(blocker, import_name, broken_numpy, small_result):
    block, unblock, expected_error = NUMPY_BLOCKERS[blocker]
    seen = run(
        f'''
        import importlib
        BROKEN = {str(broken_numpy)!r}
        sys.path.insert(0, {str(BUILD_DIR)!r})
        exec({block!r})
        try:
            importlib.import_module({import_name!r})
        except ImportError as exc:
            error = [type(exc).__name__, str(exc), entries(exc)]
        else:
            error = None
        stale = [name for name in ('cost', '{FULL_NAME}') if name in sys.modules]
        exec({unblock!r})
        m = importlib.import_module({import_name!r})
        import numpy
        report(error=error, stale=stale, names=list(vars(m))[-8:],
               numpy=m.numpy is numpy and hasattr(numpy, 'ndarray'),
               full_entry=sys.modules['{FULL_NAME}'] is m,
               result=list(m.fct_cout(**small())))
        '''
    )
    kind, message, tb = seen["error"]
    assert (kind, message) == expected_error
    assert module_entries_of(tb) == [["cost", INIT, 10]]
    if blocker == "broken":
        # The stub's own frame stays inside the module's entry.
        assert tb.index(["cost", INIT, 10]) < len(tb) - 1
        assert tb[-1][0] == str(broken_numpy / "numpy" / "__init__.py")
    else:
        assert tb[-1] == ["cost", INIT, 10]
    # Nothing of the failed load stays registered, under either name.
    assert seen["stale"] == []
    assert seen["names"] == [
        "__file__", "__builtins__", "sys", "logging", "numpy",
        "fct_cout", "deplacements_pond_Astar", "__test__",
    ]
    assert seen["numpy"] and seen["full_entry"]
    # Loaded again from scratch, the module computes what the usual load does.
    assert seen["result"] == json.loads(json.dumps(small_result))


def test_missing_range_fails_the_load_and_a_retry_takes_range_once():
    seen = run(
        f'''
        import builtins, importlib
        real_range = builtins.range
        del builtins.range
        try:
            import {FULL_NAME}
        except NameError as exc:
            error = [str(exc), entries(exc)]
        else:
            error = None
        stale = '{FULL_NAME}' in sys.modules
        calls = []
        def counting_range(*args, _range=real_range):
            calls.append(args)
            return _range(*args)
        builtins.range = counting_range
        m = importlib.import_module('{FULL_NAME}')
        builtins.range = real_range
        del real_range
        calls.clear()   # what the imports of the load itself ran
        # From now on neither the builtins nor the module namespace has range:
        # the search iterates with the one it took at load.
        del builtins.range
        result = m.deplacements_pond_Astar(*search_args())
        report(error=error, stale=stale, calls=calls, best=list(result[0]))
        '''
    )
    message, tb = seen["error"]
    assert message == "name 'range' is not defined"
    assert tb[-1] == ["cost", INIT, 1] and module_entries_of(tb) == [tb[-1]]
    assert not seen["stale"]
    assert seen["calls"] == [[1]]
    assert seen["best"] == [0, 0]


# --- one interpreter per process ----------------------------------------------

GUARD_MESSAGE = (
    "Interpreter change detected - this module can only be loaded into one "
    "interpreter per process."
)

SUBINTERPRETER = '''
import os
def in_subinterpreter(code):
    """Runs `code` in a new sub-interpreter; returns what it wrote to OUT."""
    out = os.path.join(TMP, 'sub.json')
    source = ('import json, sys\\nsys.path[:0] = %r\\n' % (sys.path,)
              + 'OUT = %r\\n' % out + code)
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        import _testcapi
        assert _testcapi.run_in_subinterp(source) == 0
    else:
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, source)
        finally:
            interpreters.destroy(interp)
    with open(out) as f:
        return json.load(f)

SUB_IMPORT = """
try:
    import tavrin40.TavrinAppli.cost as m
except ImportError as exc:
    result = [type(exc).__name__, str(exc)]
else:
    result = 'loaded'
with open(OUT, 'w') as f:
    json.dump(result, f)
"""
'''


@pytest.mark.parametrize("first", ["main-loaded", "main-failed", "sub-loaded"])
def test_second_interpreter_is_refused(first, tmp_path):
    stub = tmp_path / "stub"
    (stub / "numpy").mkdir(parents=True)
    (stub / "numpy" / "__init__.py").write_text("def max(a):\n    return 0\n")
    seen = run(
        f'''
        TMP = {str(tmp_path)!r}
        STUB = {str(stub)!r}
        first = {first!r}
        if first == 'main-loaded':
            import {FULL_NAME} as m
            sub = in_subinterpreter(SUB_IMPORT)
            main = list(m.fct_cout(**small()))[1]
        elif first == 'main-failed':
            sys.modules['numpy'] = None
            try:
                import {FULL_NAME}
            except ImportError:
                pass
            del sys.modules['numpy']
            # The sub-interpreter could import numpy; the guard refuses first.
            sub = in_subinterpreter(SUB_IMPORT)
            # The failed load kept this interpreter as the owner.
            import {FULL_NAME} as m
            main = list(m.fct_cout(**small()))[1]
        else:
            sub = in_subinterpreter('sys.path.insert(0, %r)\\n' % STUB + SUB_IMPORT)
            try:
                import {FULL_NAME}
            except ImportError as exc:
                main = [type(exc).__name__, str(exc)]
            else:
                main = 'loaded'
        report(sub=sub, main=main)
        ''',
        helpers=SUBINTERPRETER,
    )
    if first == "sub-loaded":
        assert seen["sub"] == "loaded"
        assert seen["main"] == ["ImportError", GUARD_MESSAGE]
    else:
        assert seen["sub"] == ["ImportError", GUARD_MESSAGE]
        assert seen["main"] == [-1, -1]


# --- traceback entries of failing calls ---------------------------------------


def _bad_search_l_texte1(cost):
    cost.deplacements_pond_Astar(*search_args(l_texte1=None))


@pytest.mark.parametrize(
    "call, kind, expected",
    [
        (lambda c: c.fct_cout(*list(small().values())[:20]), TypeError, [[FCT_COUT, 12]]),
        (lambda c: c.fct_cout(**small(k=2 ** 31)), OverflowError, [[FCT_COUT, 12]]),
        (lambda c: c.fct_cout(**small(coeffY="x")), TypeError, [[FCT_COUT, 15]]),
        (lambda c: c.fct_cout(**small(diffSym={})), KeyError, [[FCT_COUT, 96]]),
        (lambda c: c.deplacements_pond_Astar(1, 2, 3, 4), TypeError, [[SEARCH, 232]]),
        (_bad_search_l_texte1, TypeError, [[SEARCH, 261], [FCT_COUT, 15]]),
    ],
    ids=["binding", "overflow-k", "coeffY", "diffSym-key", "search-binding", "search-then-cost"],
)
def test_failing_call_traceback_entries(cost, call, kind, expected):
    with pytest.raises(kind) as info:
        call(cost)
    tb = entries(info.value)
    # One entry per function the failure leaves, innermost last, on the line
    # the traceback reports (tb_lineno).
    assert module_entries_of(tb) == [["cost", name, line] for name, line in expected]
    assert tb[-1] == ["cost"] + expected[-1]
    name, line = expected[-1]
    text = "".join(traceback.format_exception(kind, info.value, info.value.__traceback__))
    assert f'File "cost", line {line}, in {name}' in text
