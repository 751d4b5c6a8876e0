"""Times the whole command on the generated 50,000-line pair (bench_inputs.texts)
with the in-place view (`--format diff`, the default) against the listing
(`--format summary`), by lines and by words: each run a fresh
`python3 -m blockalign` process, output to /dev/null, the two formats
alternating so that both see the same machine; the medians of each and the
median of the ratios run by run.  The target is a ratio of at most 1.3.
Then, in this process, the view and the listing alone on the same
comparison (medians), and what each prints.

    /usr/bin/python3 benchmarks/bench_in_place.py [--lines 50000] [--repeat 7]
        [--units lines,words]

Run from the repository root after a build (./compare or ./run-tests).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "benchmarks")]

from bench_inputs import texts  # noqa: E402
from blockalign import comparison  # noqa: E402
from blockalign.views import in_place, summary  # noqa: E402

TARGET = 1.3


def command_seconds(files, unit, form):
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path[:2])}
    with open(os.devnull, "w") as sink:
        started = time.perf_counter()
        subprocess.run([sys.executable, "-m", "blockalign", "--unit", unit, "--format", form,
                        *files], stdout=sink, env=environment, check=True)
        return time.perf_counter() - started


def rendered_seconds(render, repeat):
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        text = render()
        times.append(time.perf_counter() - started)
    return statistics.median(times), text


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lines", type=int, default=50000)
    p.add_argument("--repeat", type=int, default=7, help="runs of each command")
    p.add_argument("--units", default="lines,words")
    args = p.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        files = [str(Path(directory, name)) for name in ("1.txt", "2.txt")]
        for path, source in zip(files, texts(args.lines)):
            Path(path).write_text(source, encoding="utf-8")
        print(f"{args.lines} + {args.lines} lines, whole command, medians of {args.repeat}:")
        for unit in args.units.split(","):
            command_seconds(files, unit, "diff")  # warm the file cache
            diff, listing = [], []
            for _ in range(args.repeat):
                diff.append(command_seconds(files, unit, "diff"))
                listing.append(command_seconds(files, unit, "summary"))
            ratio = statistics.median(d / s for d, s in zip(diff, listing))
            print(f"  by {unit:5}  diff {statistics.median(diff):.3f} s, "
                  f"summary {statistics.median(listing):.3f} s, ratio {ratio:.2f} "
                  f"({'within' if ratio <= TARGET else 'over'} {TARGET})")
            aligned, report, _ = comparison.compare(files, kind=unit)
            view_time, view = rendered_seconds(lambda: in_place.render(aligned, report), 5)
            listing_time, shown = rendered_seconds(lambda: summary.render(aligned, report), 5)
            print(f"           the view alone {view_time * 1000:.1f} ms "
                  f"({view.count(chr(10))} lines, {len(view) / 1e6:.2f} MB), the listing "
                  f"{listing_time * 1000:.1f} ms ({shown.count(chr(10))} lines)")


if __name__ == "__main__":
    main()
