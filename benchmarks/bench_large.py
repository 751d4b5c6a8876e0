"""Times the whole command, and its peak memory, on a generated pair of a
million lines each (bench_inputs.texts): the in-place view, `--json` and
`--html`, beside `git diff --no-index --color-moved=zebra` on the same
files.  Each run is a fresh process, its output to /dev/null (the page to a
file), the commands in turn round after round so that all see the same
machine; the medians of each, the median of the ratios to the view run by
run, and the largest peak (the kernel's high-water mark of the process).
The targets: `--json` and `--html` in at most 1 GB and at most 3 times the
view's time.

    /usr/bin/python3 benchmarks/bench_large.py [--lines 1000000] [--repeat 3]
        [--unit lines]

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
sys.path[:0] = [str(ROOT / "benchmarks")]

from bench_inputs import texts  # noqa: E402

MEMORY_TARGET = 1 << 30
TIME_TARGET = 3.0


def measured(command, env):
    """(seconds, peak bytes) of one run of `command`."""
    with open(os.devnull, "wb") as sink:
        started = time.perf_counter()
        process = subprocess.Popen(command, stdout=sink, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode not in (0, 1):  # git diff: 1 for differences
        raise SystemExit(f"{command} failed with status {process.returncode}")
    return seconds, usage.ru_maxrss * 1024


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lines", type=int, default=1_000_000)
    p.add_argument("--repeat", type=int, default=3, help="rounds of every command")
    p.add_argument("--unit", default="lines")
    args = p.parse_args()

    env = {**os.environ, "PYTHONPATH": os.pathsep.join(
        [str(ROOT / "src"), str(ROOT / "build" / "pkgroot")])}
    with tempfile.TemporaryDirectory() as directory:
        files = [str(Path(directory, name)) for name in ("1.txt", "2.txt")]
        for path, source in zip(files, texts(args.lines)):
            Path(path).write_text(source, encoding="utf-8")
        page = str(Path(directory, "page.html"))
        blockalign = [sys.executable, "-m", "blockalign", "--unit", args.unit]
        commands = {
            "view": [*blockalign, *files],
            "--json": [*blockalign, "--json", *files],
            "--html": [*blockalign, "--html", page, *files],
            "git diff": ["git", "diff", "--no-index", "--color-moved=zebra", "--color=always",
                         *files],
        }
        for command in commands.values():  # the file cache, and the page's place
            measured(command, env)
        runs = {name: [] for name in commands}
        for _ in range(args.repeat):
            for name, command in commands.items():
                runs[name].append(measured(command, env))

    print(f"{args.lines:,} + {args.lines:,} lines by {args.unit}, whole command, "
          f"medians of {args.repeat} (peak: the largest):")
    view = [seconds for seconds, _ in runs["view"]]
    for name, found in runs.items():
        seconds = [s for s, _ in found]
        peak = max(memory for _, memory in found)
        ratio = statistics.median(s / v for s, v in zip(seconds, view))
        verdict = ""
        if name in ("--json", "--html"):
            within = ratio <= TIME_TARGET and peak <= MEMORY_TARGET
            verdict = f"  ({'within' if within else 'over'} {TIME_TARGET:g}x and 1 GB)"
        print(f"  {name:9} {statistics.median(seconds):7.2f} s  {peak / 2**20:7.0f} MiB  "
              f"{ratio:5.2f}x the view{verdict}")


if __name__ == "__main__":
    main()
