"""The bound on time and memory, on repetitive and adversarial texts of up to
100,000 units: the whole command (`python3 -m blockalign --json`, interpreter
start included, the report written to a file), its wall time and peak
resident memory (from the child's resource usage), and what the report says:
the candidate pairings the search was given and those held out, the units
paired and moved.

The cases:
- two texts of 100,000 short lines over 8 distinct values, by lines and by
  words (one word a line);
- the largest file of a language's standard library, pydoc_data/topics.py of
  3.7 against 3.13 (13,618 and 16,940 lines), by lines;
- 100,000 lines over 300 distinct values, by lines;
- 100,000 distinct lines against the same lines shuffled (every line moved);
- 100,000 distinct lines against the same with every other line changed.

    /usr/bin/python3 benchmarks/bench_repetitive.py [--also ROOT] [--timeout S]
        [--case NAME ...]

With `--also ROOT` (another checkout, built), each case also runs that
checkout's command, the two alternating, with a time limit (default 120 s).
Run from the repository root, after a build (./compare or ./run-tests).
"""

import argparse
import glob
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LINES = 100_000
EIGHT = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]


def library_file(version):
    found = sorted(glob.glob(f"/root/.pyenv/versions/{version}*/lib/python{version}/"
                             "pydoc_data/topics.py"))
    return Path(found[0]) if found else None


def cases(directory):
    """(name, unit, text 1, text 2) for every case whose files can be had."""
    rng = random.Random(16)

    def write(name, lines):
        path = Path(directory) / name
        path.write_text("".join(line + "\n" for line in lines), encoding="utf-8")
        return path

    eight = [write(f"eight-{n}.txt", (rng.choice(EIGHT) for _ in range(LINES)))
             for n in (1, 2)]
    values = [f"value number {k}" for k in range(300)]
    three_hundred = [write(f"values-{n}.txt", (rng.choice(values) for _ in range(LINES)))
                     for n in (1, 2)]
    distinct = [f"line {k} of a text of distinct lines" for k in range(LINES)]
    shuffled = list(distinct)
    rng.shuffle(shuffled)
    plain = write("distinct.txt", distinct)
    found = [
        ("100,000 lines over 8 values", "lines", *eight),
        ("100,000 words over 8 values", "words", *eight),
        ("100,000 lines over 300 values", "lines", *three_hundred),
        ("100,000 distinct lines shuffled", "lines", plain, write("shuffled.txt", shuffled)),
        ("100,000 lines, every other changed", "lines", plain,
         write("changed.txt", (line + (" changed" if k % 2 else "")
                               for k, line in enumerate(distinct)))),
    ]
    old, new = library_file("3.7"), library_file("3.13")
    if old and new:
        found.insert(2, ("pydoc_data/topics.py, 3.7 to 3.13", "lines", old, new))
    else:
        print("(no Python 3.7 and 3.13 under /root/.pyenv: the library's file is left out)")
    return found


def run(root, unit, first, second, timeout, report_path):
    """(seconds, peak MB, report or None): the whole command of the checkout
    at `root`; None when it did not finish in `timeout` seconds."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(root / "src"), str(root / "build" / "pkgroot")]))
    with open(report_path, "wb") as out:
        started = time.perf_counter()
        child = subprocess.Popen([sys.executable, "-m", "blockalign", "--json", "--unit", unit,
                                  str(first), str(second)], stdout=out, env=env)
        deadline = started + timeout
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid:
                break
            if time.perf_counter() > deadline:
                child.kill()
                pid, status, usage = os.wait4(child.pid, 0)
                return time.perf_counter() - started, usage.ru_maxrss / 1024, None
            time.sleep(0.01)
        seconds = time.perf_counter() - started
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"exit status {code} for {first} {second}")
    with open(report_path, encoding="utf-8") as report:
        return seconds, usage.ru_maxrss / 1024, json.load(report)


def described(result):
    seconds, megabytes, report = result
    if report is None:
        return f"did not finish in {seconds:.0f} s ({megabytes:.0f} MB by then)"
    summary = report["summary"]
    held = summary.get("held_out_pairings", 0)
    return (f"{seconds:.2f} s, {megabytes:.0f} MB; pairings {summary['candidate_pairings']:,}"
            f" searched, {held:,} held out; {len(report['pairs']):,} paired, "
            f"{len(report['moved']):,} moved; search {summary['seconds']['search']:.2f} s")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--also", type=Path, metavar="ROOT",
                   help="another checkout (built) to run beside this one")
    p.add_argument("--timeout", type=float, default=120.0)
    p.add_argument("--case", action="append", help="only the cases whose name holds this")
    args = p.parse_args()
    roots = [("this", ROOT)] + ([("also", args.also.resolve())] if args.also else [])
    with tempfile.TemporaryDirectory() as directory:
        report_path = Path(directory) / "report.json"
        for name, unit, first, second in cases(directory):
            if args.case and not any(part in name for part in args.case):
                continue
            print(f"{name}, by {unit}:")
            for label, root in roots:
                result = run(root, unit, first, second, args.timeout, report_path)
                print(f"  {label:<5} {described(result)}")


if __name__ == "__main__":
    main()
