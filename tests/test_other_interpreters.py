"""The module built for every CPython from 3.7 to 3.13 that pyenv provides:
it loads without a warning, computes what the Debian 3.11 build computes,
bit for bit, reports failures with the same traceback entries, and its
version check compares the full major and minor version."""

import concurrent.futures
import glob
import json
import subprocess
import sys

import pytest

from conftest import MODULE_FILE, ROOT, run_python

# One worker builds every interpreter once, for all the tests.
pytestmark = [pytest.mark.rebuild, pytest.mark.xdist_group("other-interpreters")]

VERSIONS = ["3.7", "3.8", "3.9", "3.10", "3.11", "3.12", "3.13"]
BUILD_SCRIPT = ROOT / "scripts" / "build-for-python"
FULL_NAME = "tavrin40.TavrinAppli.cost"


def pyenv_python(version):
    found = sorted(glob.glob(f"/root/.pyenv/versions/{version}.*/bin/python3"))
    return found[-1] if found else None


INTERPRETERS = {v: pyenv_python(v) for v in VERSIONS if pyenv_python(v)}


def _build(python, outdir):
    proc = subprocess.run(
        [str(BUILD_SCRIPT), python, str(outdir)],
        capture_output=True, text=True, timeout=600,
    )
    return proc.returncode, proc.stdout + proc.stderr


@pytest.fixture(scope="session")
def builds(tmp_path_factory):
    """version -> (python, build root, return code, compiler output); every
    interpreter is built at once."""
    root = tmp_path_factory.mktemp("other-interpreters")
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(INTERPRETERS) or 1) as pool:
        futures = {
            v: pool.submit(_build, python, root / v) for v, python in INTERPRETERS.items()
        }
        return {
            v: (INTERPRETERS[v], root / v) + futures[v].result() for v in INTERPRETERS
        }


@pytest.fixture(scope="session")
def numpy_stub(tmp_path_factory):
    """A pure-Python numpy with just the max the cost calls, refusing an
    empty input as numpy does."""
    root = tmp_path_factory.mktemp("numpy-stub")
    (root / "numpy").mkdir()
    (root / "numpy" / "__init__.py").write_text(
        "import builtins\n"
        "def max(a):\n"
        "    items = list(a)\n"
        "    if not items:\n"
        "        raise ValueError('zero-size array to reduction operation maximum which has no identity')\n"
        "    return builtins.max(items)\n"
    )
    return root


def built(builds, version):
    if version not in builds:
        pytest.skip(f"no pyenv interpreter for {version}")
    python, outdir, returncode, output = builds[version]
    assert returncode == 0, f"build for {version} failed:\n{output}"
    return python, outdir


# Runs on every interpreter from 3.7 on: deterministic inputs without numpy,
# a set of cost calls along chains of pairings, two searches and a set of
# failing calls; prints everything as JSON with floats in hex.
DRIVER = r'''
import json, random, sys, warnings
warnings.simplefilter('error')
import tavrin40.TavrinAppli.cost as cost

def plain(value):
    if isinstance(value, float):
        return value.hex()
    if isinstance(value, (tuple, list)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return [[plain(k), plain(v)] for k, v in value.items()]
    return value

def make_inputs(n1, n2, seed):
    rng = random.Random(seed)
    blocks = ['b%d' % n for n in range(4)]
    L1 = [rng.choice(blocks) for _ in range(n1)]
    L2 = [rng.choice(blocks) for _ in range(n2)]
    positions2 = {}
    for j, block in enumerate(L2):
        positions2.setdefault(block, []).append(j)
    def running(costs):
        totals, acc = [], 0
        for c in costs:
            acc += c
            totals.append(acc)
        return totals + [0]
    size1 = [rng.randint(1, 9) for _ in L1]
    size2 = [rng.randint(1, 9) for _ in L2]
    inputs = dict(
        L1Static=L1, L2Static=L2,
        dicoPos={2: dict((b, positions2.get(b, [])) for b in L1)},
        coutFixe=((running(size1), running([rng.randint(0, 3) for _ in L1])),
                  (running(size2), running([rng.randint(0, 3) for _ in L2]))),
        diffSym={},
        dicoMinMax1={1: [rng.randint(0, 5) for _ in L1], 2: [rng.randint(0, 5) for _ in L1]},
        dicoMinMax2={1: [rng.randint(0, 5) for _ in L2], 2: [rng.randint(0, 5) for _ in L2]},
        lSuppression=[], lInsertion=[],
        arrayRepetT1=[L1.count(b) for b in L1], arrayRepetT2=[L2.count(b) for b in L2],
        l_texte1=sum(size1), l_texte2=sum(size2), coeff=(0.7, 1.3, 0.9))
    for i, block in enumerate(L1):
        for j in positions2.get(block, []):
            inputs['diffSym'][(i, j)] = (
                sum(size1[i + 1:]) + sum(size2[j + 1:]), rng.randint(0, 6),
                rng.randint(0, 5), rng.randint(5, 9), rng.randint(0, 5), rng.randint(5, 9))
    return inputs

def cost_args(inp, parent, child, best):
    (t1r, t1n), (t2r, t2n) = inp['coutFixe']
    return (parent[0], parent[1], child[0], child[1], inp['diffSym'], t1r, t1n, t2r, t2n,
            best, inp['dicoMinMax1'], inp['dicoMinMax2'], inp['lSuppression'],
            inp['lInsertion'], inp['arrayRepetT1'], inp['arrayRepetT2'],
            inp['coeff'][0], inp['coeff'][1], inp['coeff'][2], inp['l_texte1'], inp['l_texte2'])

def search(inp, mo):
    return cost.deplacements_pond_Astar(
        inp['L1Static'], inp['L2Static'], inp['diffSym'], inp['dicoPos'], inp['coutFixe'],
        inp['dicoMinMax1'], inp['dicoMinMax2'], inp['lSuppression'], inp['lInsertion'],
        inp['arrayRepetT1'], inp['arrayRepetT2'], mo, inp['l_texte1'], inp['l_texte2'],
        inp['coeff'])

def failure(call):
    try:
        call()
    except Exception as exc:
        found = []
        tb = exc.__traceback__
        while tb is not None:
            code = tb.tb_frame.f_code
            if code.co_filename == 'cost':
                found.append([code.co_name, tb.tb_lineno])
            last = code.co_filename
            tb = tb.tb_next
        return [type(exc).__name__, str(exc), found, last == 'cost']
    return 'no failure'

inp = make_inputs(9, 10, seed=7)
root = (0.0 + sys.maxsize, (-1, -1), (0,) * 12)
# Every pairing priced from the root, and from each of those every later one.
values = {}
for child in sorted(inp['diffSym']):
    values[child] = cost.fct_cout(*cost_args(inp, (-1, -1), child, root))
chains = []
for parent in sorted(values):
    for child in sorted(inp['diffSym']):
        if child[0] > parent[0] and child[1] > parent[1]:
            chains.append([parent, child, cost.fct_cout(*cost_args(inp, parent, child, values[parent]))])

# A first step that passes over blocks of both texts.
far = max(inp['diffSym'], key=lambda pair: (min(pair), pair))
good = cost_args(inp, (-1, -1), far, root)
def with_changes(**changes):
    names = ('k l i j diffSym T1R T1N T2R T2N bestValue m1 m2 sup ins a1 a2 '
             'coeffX coeffY coeffZ l_texte1 l_texte2').split()
    args = dict(zip(names, good))
    args.update(changes)
    return lambda: cost.fct_cout(*[args[n] for n in names])
inp_none = dict(inp, l_texte1=None)
failures = {
    'binding': failure(lambda: cost.fct_cout(*good[:20])),
    'overflow-k': failure(with_changes(k=2 ** 31)),
    'coeffY': failure(with_changes(coeffY='x')),
    'diffSym-key': failure(with_changes(diffSym={})),
    'record-length': failure(with_changes(bestValue=(0.0, (-1, -1), (0,) * 11))),
    'zero-length': failure(with_changes(l_texte1=0, l_texte2=0)),
    'numpy-max': failure(with_changes(a2=[])),
    'search-binding': failure(lambda: cost.deplacements_pond_Astar(1, 2, 3, 4)),
    'search-then-cost': failure(lambda: search(inp_none, True)),
}
print(json.dumps({
    'file': cost.__file__,
    'values': plain(sorted(values.items())),
    'chains': plain(chains),
    'search_mo': plain(search(inp, True)),
    'search_basic': plain(search(inp, False)),
    'failures': failures,
}))
'''

FCT_COUT = FULL_NAME + ".fct_cout"
SEARCH = FULL_NAME + ".deplacements_pond_Astar"

# What each failing call of the driver must report: exception type, the
# module's entries (function, line) and whether the last entry is the
# module's own.
EXPECTED_FAILURES = {
    "binding": ("TypeError", [[FCT_COUT, 12]], True),
    "overflow-k": ("OverflowError", [[FCT_COUT, 12]], True),
    "coeffY": ("TypeError", [[FCT_COUT, 15]], True),
    "diffSym-key": ("KeyError", [[FCT_COUT, 96]], True),
    "record-length": ("ValueError", [[FCT_COUT, 51]], True),
    "zero-length": ("ZeroDivisionError", [[FCT_COUT, 107]], True),
    # raised inside numpy's max: its frame stays after the module's entry
    "numpy-max": ("ValueError", [[FCT_COUT, 132]], False),
    "search-binding": ("TypeError", [[SEARCH, 232]], True),
    "search-then-cost": ("TypeError", [[SEARCH, 261], [FCT_COUT, 15]], True),
}


def drive(numpy_stub, python=sys.executable, outdir=None):
    """The driver's output; without `outdir`, on the meson build."""
    paths = ([outdir] if outdir else []) + [numpy_stub]
    proc = run_python(DRIVER, extra_paths=paths, python=python)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


@pytest.fixture(scope="session")
def reference(numpy_stub):
    """What Debian's 3.11 computes with the meson build."""
    return drive(numpy_stub)


def check_failures(result):
    for name, (kind, cost_entries, last_is_module) in EXPECTED_FAILURES.items():
        got = result["failures"][name]
        assert [got[0], got[2], got[3]] == [kind, cost_entries, last_is_module], name
    assert result["failures"]["zero-length"][1] == "float division"


def test_reference_failures(reference):
    check_failures(reference)


@pytest.mark.parametrize("version", VERSIONS)
def test_same_results_on_every_version(builds, numpy_stub, reference, version):
    python, outdir = built(builds, version)
    got = drive(numpy_stub, python, outdir)
    suffix = subprocess.run(
        [python, "-c", "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"],
        capture_output=True, text=True, check=True,
    ).stdout.strip()
    assert got["file"] == str(outdir / "tavrin40" / "TavrinAppli" / ("cost" + suffix))
    for key in ("values", "chains", "search_mo", "search_basic"):
        assert got[key] == reference[key], key
    check_failures(got)
    assert got["failures"] == reference["failures"]


# --- the version check -------------------------------------------------------

LOAD_BY_PATH = '''
import importlib.machinery, importlib.util, sys, warnings
warnings.simplefilter('error', RuntimeWarning)
loader = importlib.machinery.ExtensionFileLoader('tavrin40.TavrinAppli.cost', PATH)
spec = importlib.util.spec_from_file_location('tavrin40.TavrinAppli.cost', PATH, loader=loader)
module = importlib.util.module_from_spec(spec)
try:
    spec.loader.exec_module(module)
except RuntimeWarning as exc:
    tb = exc.__traceback__
    names = []
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_filename)
        tb = tb.tb_next
    print('RuntimeWarning', 'cost' in names, exc)
else:
    print('loaded', module.fct_cout.__name__)
'''


def module_file(builds, version):
    """The module built against `version`'s headers (3.11: the meson build)."""
    if version == "3.11":
        return MODULE_FILE
    _, outdir = built(builds, version)
    return next((outdir / "tavrin40" / "TavrinAppli").glob("cost*.so"))


def interpreter(version):
    if version == "3.11":
        return sys.executable
    if version not in INTERPRETERS:
        pytest.skip(f"no pyenv interpreter for {version}")
    return INTERPRETERS[version]


def mismatch(built_for, running):
    # False: the failed load added no traceback entry of its own.
    return (
        f"RuntimeWarning False compiletime version {built_for} of module "
        f"'tavrin40.TavrinAppli.cost' does not match runtime version {running}"
    )


@pytest.mark.parametrize(
    "built_for, running, expected",
    [
        # built for a newer interpreter than the running one
        ("3.13", "3.12", mismatch("3.13", "3.12")),
        ("3.11", "3.12", mismatch("3.11", "3.12")),
        # 3.10 against 3.11: the minor numbers share their first digit
        ("3.10", "3.11", mismatch("3.10", "3.11")),
        ("3.10", "3.10", "loaded fct_cout"),
    ],
    ids=["3.13-on-3.12", "3.11-on-3.12", "3.10-on-3.11", "3.10-on-3.10"],
)
def test_version_check(builds, numpy_stub, built_for, running, expected):
    path = module_file(builds, built_for)
    python = interpreter(running)
    # Only with the warning turned into an error does a load across versions
    # stay safe: it stops at the check, before anything version-specific runs.
    proc = run_python(
        "PATH = %r\n" % str(path) + LOAD_BY_PATH, extra_paths=[numpy_stub], python=python
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == expected
