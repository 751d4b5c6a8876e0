"""Times the JSON text of single comparisons' reports: json.dumps (as
json_report.json_text wrote it before) against the native encoder
(_blockalign_json), one after the other on the same report object so that
both see the same machine: the median of each, and the ratio, indented (as
`blockalign --json` writes) and compact (as the batch's JSON Lines).

Reports are those of generated document pairs (bench_inputs.texts): 50,000
lines by words, 50,000 lines by lines, and 1,000 lines by words; each text
is checked equal before it is timed.

    /usr/bin/python3 benchmarks/bench_json.py [--repeat N]

Run from the repository root, after a build (./compare or ./run-tests).
"""

import argparse
import json
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "benchmarks")]

import _blockalign_json  # noqa: E402
from bench_inputs import texts  # noqa: E402
from blockalign import comparison  # noqa: E402
from blockalign.views import json_report  # noqa: E402


def old(value, indent):
    return json.dumps(value, ensure_ascii=False, indent=indent)


def new(value, indent):
    return _blockalign_json.encode(value, indent)


def timed(encode, value, indent):
    started = time.perf_counter()
    text = encode(value, indent)
    return time.perf_counter() - started, text


def report_of(directory, lines, kind, seed=0):
    """The object of `blockalign --json` for a generated pair."""
    files = [str(Path(directory, name)) for name in ("1.txt", "2.txt")]
    for path, source in zip(files, texts(lines, seed)):
        Path(path).write_text(source, encoding="utf-8")
    aligned, summary, _ = comparison.compare(files, kind=kind)
    return json_report.to_json(aligned, summary)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--repeat", type=int, default=5, help="calls of each per report and form")
    args = p.parse_args()

    cases = [("50,000 lines", 50000, "words"), ("50,000 lines", 50000, "lines"),
             ("1,000 lines", 1000, "words")]
    print(f"{'input':14} {'unit':6} {'form':9} {'MB':>6} {'json.dumps':>11} {'native':>10} "
          f"{'ratio':>6}")
    for name, lines, kind in cases:
        with tempfile.TemporaryDirectory() as directory:
            value = report_of(directory, lines, kind)
        repeat = args.repeat if lines > 1000 else args.repeat * 20
        for form, indent in (("indent 2", 2), ("compact", None)):
            times = {"old": [], "new": []}
            for _ in range(repeat):
                seconds_old, expected = timed(old, value, indent)
                seconds_new, text = timed(new, value, indent)
                assert text == expected, (name, kind, form)
                times["old"].append(seconds_old)
                times["new"].append(seconds_new)
                del expected, text
            before, after = (statistics.median(times[k]) for k in ("old", "new"))
            size = len(old(value, indent).encode("utf-8", "surrogatepass")) / 1e6
            print(f"{name:14} {kind:6} {form:9} {size:6.1f} {before * 1e3:8.1f} ms "
                  f"{after * 1e3:7.1f} ms {before / after:5.1f}x")


if __name__ == "__main__":
    main()
