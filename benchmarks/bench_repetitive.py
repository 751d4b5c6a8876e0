"""The bound on time and memory, on repetitive and adversarial texts of up to
100,000 units: the whole command (`python3 -m blockalign --json`, interpreter
start included, the report written to a file), its wall time and peak
resident memory (by /usr/bin/time), and what the report says:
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
import signal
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
    at `root`, under /usr/bin/time for its peak memory (the child of a small
    process: a fork of this one would count this one's memory); None when
    it did not finish in `timeout` seconds."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(root / "src"), str(root / "build" / "pkgroot")]))
    peak_path = Path(report_path).with_suffix(".peak")
    with open(report_path, "wb") as out:
        started = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-o", str(peak_path), "-f", "%M",
                                  sys.executable, "-m", "blockalign", "--json", "--unit", unit,
                                  str(first), str(second)],
                                 stdout=out, env=env, start_new_session=True)
        try:
            code = child.wait(timeout)
        except subprocess.TimeoutExpired:
            peak = _high_water_mark(child.pid)
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            return time.perf_counter() - started, peak, None
        seconds = time.perf_counter() - started
    if code != 0:
        raise RuntimeError(f"exit status {code} for {first} {second}")
    megabytes = int(peak_path.read_text().split()[-1]) / 1024
    with open(report_path, encoding="utf-8") as report:
        return seconds, megabytes, json.load(report)


def _high_water_mark(pid):
    """The peak memory so far, in MB, of the command that /usr/bin/time `pid`
    runs (None if it cannot be read)."""
    try:
        command = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()[0]
        status = Path(f"/proc/{command}/status").read_text()
    except (OSError, IndexError):
        return None
    kilobytes = next(line.split()[1] for line in status.splitlines()
                     if line.startswith("VmHWM:"))
    return int(kilobytes) / 1024


def described(result):
    seconds, megabytes, report = result
    if report is None:
        return (f"did not finish in {seconds:.0f} s"
                + (f" ({megabytes:.0f} MB by then)" if megabytes is not None else ""))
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
