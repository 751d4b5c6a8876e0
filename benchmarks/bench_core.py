"""Times the native core (src/core/, through _blockalign_core) against the
Python pipeline (comparison.compare) from a pair's bytes to the report
model, in one process, alternating on the same pairs: reading and decoding,
cutting, the runs and the bound, the search's inputs, the search (the
module's, run natively, for the Python pipeline; the engine linked directly
for the core), the alignment and the summary.

Pairs: the generated 1,000- and 50,000-line revisions (bench_inputs.texts)
and the book's revisions (each tag of /work/shared/corpus's bundle against
the next, every chapter that changed, timed as one batch).  Prints each
side's median, and the median of the ratios of the runs side by side.

    /usr/bin/python3 benchmarks/bench_core.py [--repeat N] [--unit U ...] [--skip-book]

Run from the repository root, after a build (./compare or ./run-tests).
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "benchmarks")]

import _blockalign_core as core  # noqa: E402
import bench_inputs  # noqa: E402
from blockalign import comparison  # noqa: E402
from blockalign.reading import units  # noqa: E402

BOOK = Path("/work/shared/corpus/book-history.bundle")


def python_report(data1, data2, unit):
    """The Python pipeline from the bytes to the report model."""
    aligned, summary, _ = comparison.compare([("1", data1), ("2", data2)], unit)
    return summary.cost, list(aligned.pairs.first), list(aligned.moved.first)


def native_report(data1, data2, unit):
    figures = core.compare(data1, data2, unit=unit, figures=False)
    return (figures["summary"]["cost"], figures["alignment"]["pairs"][0],
            figures["alignment"]["moved"][0])


def book_pairs():
    with tempfile.TemporaryDirectory() as repository:
        subprocess.run(["git", "clone", "-q", str(BOOK), repository], check=True)
        tags = subprocess.run(["git", "-C", repository, "tag", "--sort=creatordate"],
                              capture_output=True, text=True, check=True).stdout.split()

        def blob(tag, path):
            shown = subprocess.run(["git", "-C", repository, "show", f"{tag}:{path}"],
                                   capture_output=True)
            return shown.stdout if shown.returncode == 0 else b""

        pairs = []
        for old, new in zip(tags, tags[1:]):
            changed = subprocess.run(["git", "-C", repository, "diff", "--name-only", old, new,
                                      "--", "src"], capture_output=True, text=True,
                                     check=True).stdout.split()
            pairs += [(blob(old, path), blob(new, path)) for path in changed]
        return pairs


def timed(run, pairs, unit):
    started = time.perf_counter()
    results = [run(first, second, unit) for first, second in pairs]
    return time.perf_counter() - started, results


def measure(name, pairs, unit, repeat):
    python, native, ratios = [], [], []
    for _ in range(repeat):
        seconds_python, expected = timed(python_report, pairs, unit)
        seconds_native, found = timed(native_report, pairs, unit)
        if found != expected:
            raise SystemExit(f"{name}, {unit}: the core's report differs from the pipeline's")
        python.append(seconds_python)
        native.append(seconds_native)
        ratios.append(seconds_python / seconds_native)
    print(f"{name:28} {unit:9} python {statistics.median(python) * 1e3:9.1f} ms   "
          f"core {statistics.median(native) * 1e3:8.1f} ms   "
          f"python/core {statistics.median(ratios):5.1f}x")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--repeat", type=int, default=7)
    p.add_argument("--unit", action="append", choices=units.UNIT_KINDS)
    p.add_argument("--skip-book", action="store_true")
    args = p.parse_args()
    kinds = args.unit or ["lines", "words"]
    generated = {count: [tuple(text.encode() for text in bench_inputs.texts(count))]
                 for count in (1000, 50000)}
    book = [] if args.skip_book or not BOOK.exists() else book_pairs()
    for unit in kinds:
        measure("generated, 1,000 lines", generated[1000], unit, args.repeat)
        measure("generated, 50,000 lines", generated[50000], unit, max(3, args.repeat // 2))
        if book:
            measure(f"book, {len(book)} chapter pairs", book, unit, args.repeat)


if __name__ == "__main__":
    main()
