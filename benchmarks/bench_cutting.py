"""Times cutting both texts of a generated pair (bench_inputs.texts) into
units, natively (`blockalign.units`) against the Python loops it replaced
(tests/units_reference.py), alternating on the same texts: the median of
each, the ratio, and how much of the native time is finding where the lines
start (`Units`, which every kind does).

    /usr/bin/python3 benchmarks/bench_cutting.py [--repeat N] [--lines N ...]

Run from the repository root, after a build (./compare or ./run-tests).
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "tests"),
                str(ROOT / "benchmarks")]

import units_reference  # noqa: E402
from bench_inputs import texts  # noqa: E402
from blockalign.reading import units  # noqa: E402

REFERENCE = {"lines": units_reference.cut_lines, "words": units_reference.cut_words,
             "sentences": units_reference.cut_sentences}


def in_python(source, kind):
    cut = units.Units(source, as_written=kind == "words")
    REFERENCE[kind](source, cut)
    return cut.done()


def natively(source, kind):
    return units._CUTTERS[kind](source).done()


def line_starts(source, kind):
    return units.Units(source, as_written=kind == "words")


def timed(cut, sources, kind):
    started = time.perf_counter()
    cuts = [cut(source, kind) for source in sources]
    return time.perf_counter() - started, cuts


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--repeat", type=int, default=41, help="cuttings of each pair of 1,000 lines")
    p.add_argument("--lines", type=int, nargs="+", default=[1000, 50000])
    p.add_argument("--seed", type=int, default=0)
    args = p.parse_args()

    print(f"{'pair':14} {'unit':10} {'units':>15} {'python':>10} {'native':>10} {'ratio':>6} "
          f"{'line starts':>11}")
    for lines in args.lines:
        sources = texts(lines, args.seed)
        # The same number of units cut per input, give or take.
        repeat = max(5, args.repeat * 1000 // lines) | 1
        for kind in ("words", "sentences", "lines"):
            times = {"python": [], "native": [], "line starts": []}
            for _ in range(repeat):
                old, expected = timed(in_python, sources, kind)
                new, cuts = timed(natively, sources, kind)
                assert [(c.texts, c.starts, c.ends) for c in cuts] == \
                    [(c.texts, c.starts, c.ends) for c in expected], kind
                times["python"].append(old)
                times["native"].append(new)
                times["line starts"].append(timed(line_starts, sources, kind)[0])
            old, new, starts = (statistics.median(times[k]) * 1e3 for k in times)
            count = "+".join(str(len(c)) for c in cuts)
            print(f"{lines:>8,} lines {kind:10} {count:>15} {old:7.2f} ms {new:7.2f} ms "
                  f"{old / new:5.1f}x {starts:8.2f} ms")


if __name__ == "__main__":
    main()
