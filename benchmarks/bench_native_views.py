"""Times the native views (src/core/views/, through _blockalign_core)
against the Python views on the generated 50,000-line pair
(bench_inputs.texts, as bench_in_place.py makes it), in one process,
alternating on the same report model: the in-place view (-U 3, without and
with colour), the listing, the JSON report (indent 2, and compact), the
page.  The model is the Python pipeline's, converted once into the core's
(the conversion, which cuts both texts again, is timed apart); each side
renders the whole output, Python's as a str, the native one as bytes.
Prints each side's median and the median of the ratios run by run.
Then the whole pipelines, from the pair's bytes to the in-place view and
to the JSON report: comparison.compare and the Python view against the
core's compare (its own alignment, kept) and the native view.

    /usr/bin/python3 benchmarks/bench_native_views.py [--lines 50000] [--repeat 7]
        [--units lines,words,sentences]

Run from the repository root, after a build (./compare or ./run-tests).
"""

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "benchmarks")]

import _blockalign_core as core  # noqa: E402
from bench_inputs import texts  # noqa: E402
from blockalign import comparison  # noqa: E402
from blockalign.views import in_place, json_report, page, summary  # noqa: E402


def views(aligned, report, converted):
    """(name, Python's rendering, the native one) of each view."""
    def python_json(indent):
        return lambda: json_report.json_text(json_report.to_json(aligned, report), indent=indent)

    return [
        ("in place", lambda: in_place.render(aligned, report),
         lambda: core.in_place(converted, report)),
        ("in place, colour", lambda: in_place.render(aligned, report, in_place.Settings(colour=True)),
         lambda: core.in_place(converted, report, 3, True)),
        ("listing", lambda: summary.render(aligned, report), lambda: core.listing(converted, None)),
        ("JSON", python_json(2), lambda: core.json_report(converted, None, 2)),
        ("JSON, compact", python_json(None), lambda: core.json_report(converted, None, None)),
        ("page", lambda: page.render(aligned, report), lambda: core.page(converted, None)),
    ]


def whole_pipelines(files, data, unit):
    """(name, Python's pipeline to a view, the native one) from the bytes."""
    def python(render):
        def run():
            aligned, report, _ = comparison.compare(files, kind=unit)
            return render(aligned, report)
        return run

    def native(render):
        def run():
            kept = core.compare(*data, name1=files[0], name2=files[1], unit=unit,
                                keep=True)["report"]
            return render(kept)
        return run

    return [
        ("whole, in place", python(in_place.render), native(lambda kept: core.in_place(kept, True))),
        ("whole, JSON", python(lambda a, r: json_report.json_text(json_report.to_json(a, r),
                                                                   indent=2)),
         native(lambda kept: core.json_report(kept, None, 2))),
    ]


def seconds(render):
    started = time.perf_counter()
    made = render()
    return time.perf_counter() - started, len(made)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lines", type=int, default=50000)
    p.add_argument("--repeat", type=int, default=7)
    p.add_argument("--units", default="lines,words,sentences")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        files = [str(Path(directory, name)) for name in ("1.txt", "2.txt")]
        for path, source in zip(files, texts(args.lines)):
            Path(path).write_text(source, encoding="utf-8")
        print(f"{args.lines} + {args.lines} lines, medians of {args.repeat} runs, alternating:")
        for unit in args.units.split(","):
            aligned, report, _ = comparison.compare(files, kind=unit)
            started = time.perf_counter()
            converted = core.converted(aligned, report)
            print(f"by {unit}: the model converted in {(time.perf_counter() - started) * 1e3:.1f} ms")
            for name, python, native in views(aligned, report, converted):
                python_times, native_times, size = [], [], 0
                for _ in range(args.repeat):
                    elapsed, size = seconds(python)
                    python_times.append(elapsed)
                    native_times.append(seconds(native)[0])
                ratio = statistics.median(p / n for p, n in zip(python_times, native_times))
                print(f"  {name:17} Python {statistics.median(python_times) * 1e3:8.1f} ms, "
                      f"native {statistics.median(native_times) * 1e3:7.1f} ms, "
                      f"{ratio:5.1f}x ({size / 1e6:.2f} M characters)")
            data = [Path(path).read_bytes() for path in files]
            for name, python, native in whole_pipelines(files, data, unit):
                python_times, native_times = [], []
                for _ in range(args.repeat):
                    python_times.append(seconds(python)[0])
                    native_times.append(seconds(native)[0])
                ratio = statistics.median(p / n for p, n in zip(python_times, native_times))
                print(f"  {name:17} Python {statistics.median(python_times) * 1e3:8.1f} ms, "
                      f"native {statistics.median(native_times) * 1e3:7.1f} ms, "
                      f"{ratio:5.1f}x (from the bytes)")


if __name__ == "__main__":
    main()
