"""Times the alignment alone, the stage after the search, natively
(src/core/alignment/, through _blockalign_core) against the Python
pipeline's (alignment/align.py `align`), in one process, alternating on the
same pairs.

The Python pipeline's stages up to the search's chain are made once per
pair, then `align.align` is timed on them.  The native alignment's time is
the "report" phase of the core's own timings (the alignment and the summary
filled in), read from every run of `_blockalign_core.compare`.  Each run's
alignment is checked equal to the other's.

Pairs: the generated 50,000-line revisions (bench_inputs.texts) and the
book's revisions (each tag of /work/shared/corpus's bundle against the next,
every chapter that changed, timed as one batch).  Prints each side's median
and the median of the ratios of the runs side by side.

    /usr/bin/python3 benchmarks/bench_alignment.py [--repeat N] [--unit U ...] [--skip-book]

Run from the repository root, after a build (./compare or ./run-tests).
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "benchmarks")]

import _blockalign_core as core  # noqa: E402
import bench_inputs  # noqa: E402
from bench_core import BOOK, book_pairs  # noqa: E402
from blockalign.alignment import align, search  # noqa: E402
from blockalign.blocks import inputs, runs  # noqa: E402
from blockalign.options import DEFAULT_MINIMUM_RUN  # noqa: E402
from blockalign.reading import units  # noqa: E402


def python_stages(data1, data2, unit):
    """What `align.align` takes, as comparison.compare makes it."""
    decoded = units.decode_pair(("1", data1), ("2", data2))
    text1, text2 = (units.cut(name, text, unit) for name, text in zip("12", decoded))
    found = runs.run_blocks(text1.units.texts, text2.units.texts, unit, DEFAULT_MINIMUM_RUN[unit])
    searched, held_out = runs.bounded(found)
    built = inputs.build(text1, text2, blocks=searched, held_out=held_out)
    chain = search.run(built).chain if built.skipped is None else []
    return text1, text2, built, chain, held_out


def python_alignment(stages):
    started = time.perf_counter()
    aligned = align.align(*stages, align.DEFAULT_MIN_MOVE, units.EXACT)
    return time.perf_counter() - started, (list(aligned.pairs.first), list(aligned.moved.first),
                                           list(aligned.deleted), list(aligned.inserted))


def native_alignment(data1, data2, unit):
    figures = core.compare(data1, data2, unit=unit, figures=False)
    seconds = dict(figures["summary"]["timings"])["report"]
    aligned = figures["alignment"]
    return seconds, (aligned["pairs"][0], aligned["moved"][0], aligned["deleted"],
                     aligned["inserted"])


def measure(name, pairs, unit, repeat):
    stages = [python_stages(first, second, unit) for first, second in pairs]
    python, native, ratios = [], [], []
    for _ in range(repeat):
        seconds_python, seconds_native = 0.0, 0.0
        for (first, second), staged in zip(pairs, stages):
            seconds, expected = python_alignment(staged)
            seconds_python += seconds
            seconds, found = native_alignment(first, second, unit)
            seconds_native += seconds
            if found != expected:
                raise SystemExit(f"{name}, {unit}: the core's alignment differs from the pipeline's")
        python.append(seconds_python)
        native.append(seconds_native)
        ratios.append(seconds_python / seconds_native)
    print(f"{name:28} {unit:9} python {statistics.median(python) * 1e3:9.2f} ms   "
          f"core {statistics.median(native) * 1e3:8.2f} ms   "
          f"python/core {statistics.median(ratios):5.1f}x")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--repeat", type=int, default=9)
    p.add_argument("--unit", action="append", choices=units.UNIT_KINDS)
    p.add_argument("--skip-book", action="store_true")
    args = p.parse_args()
    kinds = args.unit or ["lines", "words"]
    generated = [tuple(text.encode() for text in bench_inputs.texts(50000))]
    book = [] if args.skip_book or not BOOK.exists() else book_pairs()
    for unit in kinds:
        measure("generated, 50,000 lines", generated, unit, args.repeat)
        if book:
            measure(f"book, {len(book)} chapter pairs", book, unit, args.repeat)


if __name__ == "__main__":
    main()
