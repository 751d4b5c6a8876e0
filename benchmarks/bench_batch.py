"""Throughput of the batch command: generated document pairs compared with
-j 1 and with -j N (N = every core) in threads and in processes, and on a
Dask LocalCluster of N single-threaded workers, made in this process and in
a process of its own.

    /usr/bin/python3 benchmarks/bench_batch.py [--pairs 200] [--lines 1000]
        [--jobs N] [--basic] [--blocks runs|units] [--modes ceiling,split,threads,processes,dask,dask-apart]
        [--baseline-pairs M] [--repeat R]

Each run is the command itself, `blockalign OLD_DIR NEW_DIR --json`, called
in this process with its output thrown away; the "fixed shares" run is N
forked processes comparing 1/N of the pairs each, with no pool and no
output, and the "ceiling" run N processes of a pure-Python loop against one,
as measures of what the machine allows; under the ceiling, the time the
target leaves for the batch, the time the comparisons alone take at the
ceiling's speed, and the time to fork the workers one after another.
Beside each LocalCluster, the same number of tasks that only sleep for a
pair's -j 1 time shows what the cluster allows work that would scale
perfectly.  The -j 1 run is the baseline
(on the first M pairs with --baseline-pairs, to save time); the target is a
throughput of at least 0.7 x N x the baseline's.  Each run is made R times
and the fastest kept, since other work on the machine only slows a run down.
Run from the repository root after a build.
"""

import argparse
import contextlib
import gc
import logging
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "benchmarks")]

from bench_inputs import texts  # noqa: E402
from blockalign import cli, options as command_options  # noqa: E402
from blockalign.batch import pools, work  # noqa: E402

TARGET = 0.7


def write_trees(directory, pairs, lines):
    old, new = Path(directory, "old"), Path(directory, "new")
    old.mkdir()
    new.mkdir()
    for seed in range(pairs):
        first, second = texts(lines, seed)
        (old / f"{seed:04d}.txt").write_text(first, encoding="utf-8")
        (new / f"{seed:04d}.txt").write_text(second, encoding="utf-8")
    return str(old), str(new)


def timed_run(arguments, pool=None):
    """Seconds of one batch run, output discarded; fails on any failed pair."""
    saved = pools.LOCAL_POOL
    pools.LOCAL_POOL = pool or saved
    try:
        with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
            started = time.perf_counter()
            status = cli.main(arguments)
            seconds = time.perf_counter() - started
    finally:
        pools.LOCAL_POOL = saved
    if status != 0:
        raise SystemExit(f"the batch {' '.join(arguments)} exited with status {status}")
    return seconds


def split_run(old, new, pairs, jobs, arguments):
    """Seconds for `jobs` forked processes to compare a fixed share of the
    pairs each, with nothing sent back: what the machine allows at the time,
    against which the pools' overhead shows."""
    options = command_options.compare_options(command_options.parser().parse_args(arguments))
    tasks = [work.Pair(f"{old}/{seed:04d}.txt", f"{new}/{seed:04d}.txt", str(seed))
             for seed in range(pairs)]
    pools._warm_up()
    started = time.perf_counter()
    children = []
    for share in range(jobs):
        child = os.fork()
        if child == 0:
            status = 0
            for task in tasks[share::jobs]:
                status |= not work.compare_item(task, options, None, True).compared
            os._exit(status)
        children.append(child)
    failed = [os.waitpid(child, 0)[1] for child in children]
    seconds = time.perf_counter() - started
    if any(failed):
        raise SystemExit("a pair failed in the split run")
    return seconds


def _spin(iterations):
    total = 0
    for i in range(iterations):
        total += i * i % 7
    return total


def ceiling(jobs, repeat, iterations=3_000_000):
    """Per-core speed of `jobs` forked processes each running the same pure
    Python loop, against one alone: what any CPU-bound work can reach on the
    machine at the time, fork included."""
    def once(count):
        started = time.perf_counter()
        children = []
        for _ in range(count):
            child = os.fork()
            if child == 0:
                _spin(iterations)
                os._exit(0)
            children.append(child)
        for child in children:
            os.waitpid(child, 0)
        return time.perf_counter() - started

    alone = min(once(1) for _ in range(repeat))
    together = min(once(jobs) for _ in range(repeat))
    return alone / together


def serial_forks(jobs, repeat):
    """Seconds to fork `jobs` workers one after another from this process,
    loaded as the batch is when it starts its pool, on an idle machine."""
    pools._warm_up()

    def once():
        gc.freeze()  # as the pool does
        started = time.perf_counter()
        children = []
        for _ in range(jobs):
            child = os.fork()
            if child == 0:
                os._exit(0)
            children.append(child)
        seconds = time.perf_counter() - started
        for child in children:
            os.waitpid(child, 0)
        gc.unfreeze()
        return seconds

    return min(once() for _ in range(repeat))


def cluster_floor(address, pairs, seconds_each, repeat):
    """Seconds for the cluster at `address` to run `pairs` tasks that only
    sleep for `seconds_each`: its best for work that scales perfectly, the
    scheduler's and the workers' own time per task alone."""
    from distributed import Client

    with Client(address, timeout=10, set_as_default=False) as client:
        def once():
            started = time.perf_counter()
            client.gather(client.map(time.sleep, [seconds_each] * pairs, pure=False))
            return time.perf_counter() - started
        return min(once() for _ in range(repeat))


def main():
    cores = len(os.sched_getaffinity(0))
    p = argparse.ArgumentParser()
    p.add_argument("--pairs", type=int, default=200)
    p.add_argument("--lines", type=int, default=1000)
    p.add_argument("--jobs", type=int, default=cores)
    p.add_argument("--basic", action="store_true", help="search with MO false")
    p.add_argument("--blocks", choices=("runs", "units"), default="runs")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--modes", default="ceiling,split,threads,processes,dask,dask-apart",
                   help="ceiling: a pure-Python loop in N processes against one; "
                        "split: the pairs shared out to N processes beforehand, no pool; "
                        "dask-apart: the LocalCluster in a process of its own")
    p.add_argument("--baseline-pairs", type=int, help="pairs of the -j 1 run (default: all)")
    args = p.parse_args()
    modes = args.modes.split(",")
    options = ["--json", "--blocks", args.blocks] + ["--basic"] * args.basic

    def best_of(arguments, pool=None):
        return min(timed_run(arguments, pool) for _ in range(args.repeat))

    with tempfile.TemporaryDirectory() as work:
        old, new = write_trees(work, args.pairs, args.lines)
        baseline_pairs = min(args.baseline_pairs or args.pairs, args.pairs)
        if baseline_pairs < args.pairs:
            subset = Path(work, "baseline.tsv")
            subset.write_text("".join(
                f"{old}/{seed:04d}.txt\t{new}/{seed:04d}.txt\n" for seed in range(baseline_pairs)))
            baseline_args = ["--list", str(subset)]
        else:
            baseline_args = [old, new]

        mode = "basic cost" if args.basic else "fct_cout"
        print(f"{args.pairs} pairs of {args.lines} lines ({mode}, blocks {args.blocks}), "
              f"{cores} cores, -j {args.jobs}; pools.LOCAL_POOL = {pools.LOCAL_POOL!r}; "
              f"best of {args.repeat}")
        print(f"{'run':<34} {'pairs':>5} {'seconds':>8} {'pairs/s':>8} {'speed-up':>8} "
              f"{'per job':>8}")

        def row(name, pairs, seconds, baseline=None, workers=None):
            rate = pairs / seconds
            line = f"{name:<34} {pairs:>5} {seconds:>8.1f} {rate:>8.3f}"
            if baseline:
                speedup = rate / baseline
                line += f" {speedup:>8.2f} {speedup / workers:>8.2f}"
                line += "  meets the target" if speedup >= TARGET * workers else "  below the target"
            print(line, flush=True)
            return rate

        baseline = row("-j 1", baseline_pairs, best_of(baseline_args + options + ["-j", "1"]))
        if "ceiling" in modes:
            per_core = ceiling(args.jobs, args.repeat)
            print(f"{f'{args.jobs} pure-Python loops (machine)':<34} {'':>5} {'':>8} {'':>8} "
                  f"{per_core * args.jobs:>8.2f} {per_core:>8.2f}", flush=True)
            # What the target leaves for a batch, against what the machine
            # and the workers' start take of it.
            work = args.pairs / baseline / args.jobs
            print(f"  the target: {args.pairs} pairs in {work / TARGET * 1000:.0f} ms; "
                  f"at the machine's {per_core:.2f} per core their comparisons alone take "
                  f"{work / per_core * 1000:.0f} ms, and forking {args.jobs} workers one "
                  f"after another {serial_forks(args.jobs, args.repeat) * 1000:.0f} ms "
                  f"(idle machine)", flush=True)
        if "split" in modes:
            best_of_split = min(split_run(old, new, args.pairs, args.jobs, options)
                                          for _ in range(args.repeat))
            row(f"{args.jobs} processes, fixed shares", args.pairs, best_of_split, baseline,
                args.jobs)
        for pool in ("threads", "processes"):
            if pool in modes:
                seconds = best_of([old, new, *options, "-j", str(args.jobs)], pool)
                row(f"-j {args.jobs}, {pool}", args.pairs, seconds, baseline, args.jobs)
        if "dask" in modes:
            from distributed import LocalCluster

            # The scheduler runs here: its news at INFO would fill the screen.
            logging.getLogger("distributed").setLevel(logging.WARNING)
            with LocalCluster(n_workers=args.jobs, threads_per_worker=1, processes=True,
                              host="127.0.0.1", dashboard_address=None,
                              silence_logs=logging.CRITICAL) as cluster:
                seconds = best_of([old, new, *options, "--dask", cluster.scheduler_address])
                floor = cluster_floor(cluster.scheduler_address, args.pairs, 1 / baseline,
                                      args.repeat)
            row(f"LocalCluster, {args.jobs} workers", args.pairs, seconds, baseline, args.jobs)
            row("  same cluster, sleeping tasks", args.pairs, floor, baseline, args.jobs)
        if "dask-apart" in modes:
            with cluster_apart(args.jobs) as address:
                seconds = best_of([old, new, *options, "--dask", address])
                floor = cluster_floor(address, args.pairs, 1 / baseline, args.repeat)
            row(f"LocalCluster apart, {args.jobs} workers", args.pairs, seconds, baseline,
                args.jobs)
            row("  same cluster, sleeping tasks", args.pairs, floor, baseline, args.jobs)


# A LocalCluster in a process of its own, its scheduler away from the
# command's, as a scheduler started by hand would be.
_CLUSTER = """
import logging, sys
from distributed import LocalCluster
with LocalCluster(n_workers=int(sys.argv[1]), threads_per_worker=1, processes=True,
                  host="127.0.0.1", dashboard_address=None,
                  silence_logs=logging.CRITICAL) as cluster:
    print(cluster.scheduler_address, flush=True)
    sys.stdin.read()
"""


@contextlib.contextmanager
def cluster_apart(workers):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(ROOT / "src"), str(ROOT / "build" / "pkgroot")]))
    process = subprocess.Popen([sys.executable, "-c", _CLUSTER, str(workers)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, env=environment)
    try:
        address = process.stdout.readline().strip()
        if not address:
            raise SystemExit("the LocalCluster did not start")
        yield address
    finally:
        process.stdin.close()
        process.wait(timeout=60)


if __name__ == "__main__":
    main()
