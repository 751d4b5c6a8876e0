"""The cost's float steps round the same way whatever the optimisation level
or target: builds at -O0 and at -O3 -march=native give the meson build's
results bit for bit."""

import concurrent.futures
import os
import subprocess
import sys

import pytest

from conftest import MODULE_FILE, ROOT, run_python

# One worker builds both variants once, for both tests.
pytestmark = [pytest.mark.rebuild, pytest.mark.xdist_group("optimisation-levels")]

VARIANTS = {"O0": "-O0", "native": "-O3 -march=native -mtune=native"}

# Random steps over hostile weights and tables, printed as float.hex so that
# every bit of every cost is compared.
PROGRAM = r'''
import random, importlib.machinery as m, importlib.util as u
path = %r
spec = u.spec_from_file_location("tavrin40.TavrinAppli.cost", path,
    loader=m.ExtensionFileLoader("tavrin40.TavrinAppli.cost", path))
cost = u.module_from_spec(spec); spec.loader.exec_module(cost)
import numpy
rng = random.Random(7)
weights = [0.0, -0.0, 1.0, 0.1, 1e-30, 3.4e38, 1e39, -2.5, 1/3, float("nan"), 7e-46]
for _ in range(3000):
    n1, n2 = rng.randint(1, 12), rng.randint(1, 12)
    k, i = sorted(rng.sample(range(-1, n1), 2))
    l, j = sorted(rng.sample(range(-1, n2), 2))
    t = lambda n: [rng.randint(-50, 400) for _ in range(n)] + [rng.randint(-5, 5)]
    mm = lambda n: {1: [rng.choice([0, 1, 3, 0.5, 7.25, 1e6]) for _ in range(n)],
                    2: [rng.choice([0, 2, 4, 0.3, 9.5, -3]) for _ in range(n)]}
    record = tuple(rng.randint(-100, 10**6) for _ in range(12))
    diff = {(i, j): tuple(rng.randint(-20, 10**5) for _ in range(6))}
    args = [k, l, i, j, diff, t(n1), t(n1), t(n2), t(n2), (0.0, (k, l), record), mm(n1), mm(n2),
            None, None, numpy.array([rng.randint(0, 9) for _ in range(n1)]),
            numpy.array([rng.randint(0, 9) for _ in range(n2)]),
            rng.choice(weights), rng.choice(weights), rng.choice(weights),
            rng.randint(-5, 2000), rng.randint(0, 2000)]
    try:
        result = cost.fct_cout(*args)
        print(result[0].hex(), result[2])
    except Exception as exc:
        print(type(exc).__name__, exc)

# Whole searches, run natively: the front end's inputs for moved and
# repeated lines, under several weights.
import hashlib, logging
logging.getLogger().addHandler(logging.NullHandler())
from blockalign.blocks import inputs
from blockalign.reading import units
words = "a b c d e f g h".split()
for seed in range(3):
    r = random.Random(seed)
    first = [" ".join(r.choice(words) for _ in range(2)) for _ in range(150)]
    second = first[40:90] + first[:40] + ["x y"] + first[90:]
    for mo, coeff in ((True, (1.0, 0.0, 0.0)), (True, (1.0, 1.0, 1.0)),
                      (True, (0.5, 2.0, 0.25)), (False, (1.0, 0.0, 0.0))):
        built = inputs.build(units.cut("a", "\n".join(first)), units.cut("b", "\n".join(second)),
                             coeff=coeff, mo=mo)
        best, closed = cost.deplacements_pond_Astar(*built.arguments())
        text = repr([(key, value[0].hex() if type(value[0]) is float else value[0], value[1:])
                     for key, value in closed.items()])
        print(best, len(closed), hashlib.sha256(text.encode()).hexdigest())
'''


def build_variant(name, flags, outdir):
    env = dict(os.environ, COST_EXTRA_CXXFLAGS=flags)
    subprocess.run([str(ROOT / "scripts" / "build-for-python"), sys.executable, str(outdir)],
                   env=env, check=True, capture_output=True, text=True)
    return name, next((outdir / "tavrin40" / "TavrinAppli").glob("cost*.so"))


@pytest.fixture(scope="module")
def variants(tmp_path_factory):
    with concurrent.futures.ThreadPoolExecutor() as pool:
        jobs = [pool.submit(build_variant, name, flags, tmp_path_factory.mktemp(name))
                for name, flags in VARIANTS.items()]
        return dict(job.result() for job in jobs)


def outputs(path):
    proc = run_python(PROGRAM % str(path))
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()


@pytest.mark.parametrize("variant", sorted(VARIANTS))
def test_same_bits_as_the_meson_build(variants, variant):
    expected = outputs(MODULE_FILE)
    assert len(expected) == 3000 + 12
    assert sum(line.startswith("0x") or line.startswith("-0x") for line in expected) > 1000
    assert outputs(variants[variant]) == expected
