"""Times the native search against the same search written in Python (the
test suite's reference model), on synthetic inputs of growing size and on
the front end's inputs for two generated revisions of a document.

    /usr/bin/python3 benchmarks/bench_search.py [--repeat N]

Both runs log through the real `logging` module at its default level, as a
host would; the native module is imported from the build tree.
"""

import argparse
import logging
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "build" / "pkgroot"), str(ROOT / "tests"), str(ROOT / "benchmarks")]

import reference_model  # noqa: E402
import tavrin40.TavrinAppli.cost as cost  # noqa: E402
from synthetic_inputs import make_inputs  # noqa: E402

sys.path.insert(0, str(ROOT / "src"))
from bench_inputs import texts  # noqa: E402
from blockalign.blocks import inputs as frontend_inputs  # noqa: E402
from blockalign.reading import units  # noqa: E402

CASES = [(60, 60, 8), (150, 150, 12), (300, 300, 20), (600, 600, 40)]
DOCUMENT_LINES = [200, 500, 1000]


def document_inputs(lines, mo):
    first, second = texts(lines, seed=0)
    built = frontend_inputs.build(units.cut("a", first), units.cut("b", second), mo=mo)
    return dict(zip(frontend_inputs.SEARCH_PARAMETERS, built.arguments()))


def best_time(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-python-above", type=int, default=300,
                        help="sizes above this are timed natively only")
    options = parser.parse_args()
    rows = [(f"{n1}x{n2}", lambda mo, n1=n1, n2=n2, a=alphabet: make_inputs(n1, n2, alphabet=a, seed=2),
             n1 <= options.skip_python_above) for n1, n2, alphabet in CASES]
    rows += [(f"doc {lines}", lambda mo, lines=lines: document_inputs(lines, mo),
              lines <= options.skip_python_above * 5 // 3) for lines in DOCUMENT_LINES]
    print(f"{'texts':>11} {'MO':>5} {'nodes':>6} {'native s':>9} {'python s':>9} {'speed-up':>8}")
    for label, make, with_python in rows:
        for mo in (True, False):
            inputs = make(mo)
            inputs.pop("MO", None)
            native_s, native = best_time(
                lambda: cost.deplacements_pond_Astar(MO=mo, **inputs), options.repeat)
            python_cell = speedup = "-"
            if with_python:
                python_s, python = best_time(
                    lambda: reference_model.deplacements_pond_Astar(
                        MO=mo, log=logging.debug, **inputs), 1)
                assert repr(python) == repr(native), "native and Python results differ"
                python_cell, speedup = f"{python_s:9.3f}", f"{python_s / native_s:7.1f}x"
            print(f"{label:>11} {str(mo):>5} {len(native[1]):>6} {native_s:9.3f} "
                  f"{python_cell:>9} {speedup:>8}")


if __name__ == "__main__":
    main()
