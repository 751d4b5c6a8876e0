"""`git blockalign` over a real history: the book's repository (a git bundle
of its Markdown chapters, with tags) cloned into a scratch directory, each
tag compared with the next, in date order.

    /usr/bin/python3 benchmarks/bench_git.py [--bundle PATH] [--jobs N]
        [--rounds R] [--all-commits] [-- OPTION...]

For each pair of revisions, the whole command, `git-blockalign REV1 REV2`
(its start-up included, its output thrown away), at -j 1, with the default
-j (as many workers as the pairs can use) and at -j N (N = every core), and
beside it `git diff -M --color-moved=zebra --color=always
REV1 REV2` on the same revisions and `git-blockalign --version` (the
command's start-up alone), run in turn within each round so that a change
in the machine's speed touches them all alike.  Pairs per second
are the files compared over the sum of the commands' seconds, in the median
round.  OPTIONs after `--` go to git-blockalign (e.g. `--unit words`).
Run from the repository root after a build.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUNDLE = Path("/work/shared/corpus/book-history.bundle")


def environment():
    env = {key: value for key, value in os.environ.items() if not key.startswith("GIT_")}
    env["PYTHONPATH"] = os.pathsep.join([str(ROOT / "src"), str(ROOT / "build" / "pkgroot")])
    env["GIT_CONFIG_NOSYSTEM"] = "1"
    return env


def revisions(work, env, all_commits):
    listing = (["rev-list", "--reverse", "HEAD"] if all_commits
               else ["tag", "--sort=creatordate"])
    found = subprocess.run(["git", *listing], cwd=work, env=env, check=True,
                           capture_output=True, text=True).stdout.split()
    return list(zip(found, found[1:]))


def timed(command, work, env):
    """Seconds of one run; failed pairs (status 2) are counted in the header."""
    started = time.perf_counter()
    status = subprocess.run(command, cwd=work, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - started
    if status not in (0, 2):
        raise SystemExit(f"{' '.join(command)} exited with status {status}")
    return seconds


def totals(command, work, env):
    """The totals of one `--json` run: what the figures count as pairs."""
    output = subprocess.run([*command, "--json"], cwd=work, env=env, capture_output=True,
                            text=True).stdout
    return json.loads(output.splitlines()[-1])["totals"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bundle", type=Path, default=BUNDLE)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--all-commits", action="store_true",
                        help="each commit against the next, not each tag")
    parser.add_argument("options", nargs="*", help="options of git-blockalign, after --")
    args = parser.parse_args()
    env = environment()
    command = [sys.executable, "-m", "blockalign.batch.git_command", *args.options]

    with tempfile.TemporaryDirectory(prefix="bench-git-") as scratch:
        work = Path(scratch, "book")
        subprocess.run(["git", "clone", "-q", str(args.bundle), str(work)], env=env, check=True)
        pairs = revisions(work, env, args.all_commits)
        counted = [totals([*command, "-j", str(args.jobs), old, new], work, env)
                   for old, new in pairs]
        files = sum(found["pairs"] for found in counted)
        failed = sum(found["failed"] for found in counted)
        print(f"{len(pairs)} pairs of revisions, {files} pairs of files ({failed} failed), "
              f"options {' '.join(args.options) or '(none)'}, {args.rounds} rounds")

        runs = {"git blockalign -j 1": lambda old, new: [*command, "-j", "1", old, new],
                "git blockalign (default -j)": lambda old, new: [*command, old, new],
                f"git blockalign -j {args.jobs}":
                    lambda old, new: [*command, "-j", str(args.jobs), old, new],
                "git diff --color-moved=zebra":
                    lambda old, new: ["git", "diff", "-M", "--color-moved=zebra",
                                      "--color=always", old, new],
                # What each run of git-blockalign spends before its first pair.
                "git-blockalign --version": lambda old, new: [*command, "--version"]}
        rounds = {name: [] for name in runs}
        for _ in range(args.rounds):
            seconds = dict.fromkeys(runs, 0.0)
            for old, new in pairs:
                for name, make in runs.items():
                    seconds[name] += timed(make(old, new), work, env)
            for name, value in seconds.items():
                rounds[name].append(value)

        print(f"{'command':<32} {'seconds':>9} {'pairs/s':>9}   (median round; min-max)")
        for name, values in rounds.items():
            median = statistics.median(values)
            rate = "" if name.endswith("--version") else f"{files / median:.0f}"
            print(f"{name:<32} {median:9.2f} {rate:>9}   "
                  f"({min(values):.2f}-{max(values):.2f} s)")


if __name__ == "__main__":
    main()
