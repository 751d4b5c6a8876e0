"""Throughput and memory of the batch command, in every output, against
what the machine allows, and Dask against -j with the same number of
worker processes.

    /usr/bin/python3 benchmarks/bench_batch.py [--pairs 1000,3000,10000]
        [--lines 1000] [--jobs N] [--outputs json,view,summary] [--rounds R]
        [--dask PAIRS] [--trees DIR] [-- OPTION...]

For each number of generated pairs (of `--lines` lines each) and each output
(`--json`, the in-place view, `--format summary`), in turn within each of R
rounds:
- the ceiling: N processes forked from this one, each given a fixed share
  of the pairs beforehand (every N-th), comparing them and making each
  pair's output as a worker makes it, and sending nothing anywhere;
- the command, `blockalign OLD NEW -j N` in a process of its own, its
  standard output to /dev/null, timed inside that process from its start
  to the end of its output (the interpreter's start left out), and the
  peak resident memory of that process alone (VmHWM; not of its workers).
The ratio of the two is taken round by round, and its median quoted.

With `--dask PAIRS`, on that many pairs, in every output, `-j N` against
`--dask` on two clusters of N single-threaded worker processes, the three
in turn: a `dask-scheduler` with N `dask-worker --no-nanny` processes, as
started by hand, and a LocalCluster in a process of its own, whose nannies
start the workers with MALLOC_TRIM_THRESHOLD_=65536 (which makes every
comparison slower: large blocks are then mapped and unmapped each time).

With `--threads PAIRS`, on that many pairs with `--json`, `-j 1`, `-j N`
in processes and `-j N` in threads (pools.LOCAL_POOL), in turn.

Trees of 10,000 pairs take about 800 MB; `--trees DIR` keeps them there for
the next call.  OPTIONs after `--` go to every run (e.g. `--unit words`).
Run from the repository root after a build.
"""

import argparse
import contextlib
import json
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
from blockalign import options as command_options  # noqa: E402
from blockalign.batch import pools, work  # noqa: E402
from blockalign.views import in_place  # noqa: E402

OUTPUTS = {"json": ["--json"], "view": ["--color", "never"], "summary": ["--format", "summary"]}

# The command in a process of its own: its seconds from the start of main()
# to the end of its output, and its own peak memory, written to a file.
_TIMED = """
import json, sys, time
figures_file, pool, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
from blockalign import cli
from blockalign.batch import pools
pools.LOCAL_POOL = pool
started = time.perf_counter()
status = cli.main(arguments)
sys.stdout.flush()
seconds = time.perf_counter() - started
# The peak of this program's own memory: getrusage's would be that of the
# process that started it, when larger, since Linux keeps it across exec.
with open("/proc/self/status") as status_file:
    peak = [int(line.split()[1]) for line in status_file if line.startswith("VmHWM:")][0]
with open(figures_file, "w") as figures:
    json.dump({"status": status, "seconds": seconds, "peak_mb": peak / 1024}, figures)
"""


def environment():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(ROOT / "src"), str(ROOT / "build" / "pkgroot")]))


def write_trees(directory, pairs, lines):
    """OLD and NEW under `directory` with pairs 0 .. pairs-1, those missing
    written."""
    old, new = Path(directory, "old"), Path(directory, "new")
    old.mkdir(parents=True, exist_ok=True)
    new.mkdir(parents=True, exist_ok=True)
    for seed in range(pairs):
        name = f"{seed:05d}.txt"
        if not (new / name).exists():
            first, second = texts(lines, seed)
            (old / name).write_text(first, encoding="utf-8")
            (new / name).write_text(second, encoding="utf-8")
    return str(old), str(new)


def command_run(arguments, pool="processes"):
    """(seconds, peak MB) of one run of the command in a process of its own,
    -j N in `pool` ("processes" or "threads")."""
    with tempfile.NamedTemporaryFile("r", suffix=".json") as figures:
        status = subprocess.run([sys.executable, "-c", _TIMED, figures.name, pool, *arguments],
                                env=environment(), stdout=subprocess.DEVNULL).returncode
        found = json.loads(figures.read() or "{}")
    if status or found.get("status"):
        raise SystemExit(f"blockalign {' '.join(arguments)} failed (status "
                         f"{found.get('status', status)})")
    return found["seconds"], found["peak_mb"]


def fixed_shares(old, new, pairs, jobs, output, options):
    """Seconds for `jobs` forked processes to compare a fixed share of the
    pairs each and make each pair's output, sending nothing back."""
    compare = command_options.compare_options(
        command_options.parser().parse_args([*OUTPUTS[output], *options]))
    rendering = work.Rendering(json=output == "json",
                               view=in_place.Settings(3, False) if output == "view" else None)
    names = sorted(os.listdir(old))[:pairs]
    tasks = [work.Pair(os.path.join(old, name), os.path.join(new, name), name)
             for name in names]
    pools._warm_up()
    started = time.perf_counter()
    children = []
    for share in range(jobs):
        child = os.fork()
        if child == 0:
            status = 0
            for task in tasks[share::jobs]:
                result = work.compare_item(task, compare, None, rendering)
                status |= not result.compared
            os._exit(status)
        children.append(child)
    failed = [os.waitpid(child, 0)[1] for child in children]
    seconds = time.perf_counter() - started
    if any(failed):
        raise SystemExit("a pair failed in the fixed shares")
    return seconds


@contextlib.contextmanager
def cluster_by_hand(workers, directory):
    """A dask-scheduler and `workers` dask-worker processes of one thread
    each, without nannies; yields the scheduler's address."""
    scheduler_file = Path(directory, "scheduler.json")
    if scheduler_file.exists():  # a previous call's
        scheduler_file.unlink()
    common = {"env": environment(), "cwd": directory, "stdout": subprocess.DEVNULL,
              "stderr": subprocess.DEVNULL}
    processes = [subprocess.Popen(
        ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--dashboard-address",
         "127.0.0.1:0", "--scheduler-file", str(scheduler_file)], **common)]
    try:
        while not scheduler_file.exists():
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        processes += [subprocess.Popen(
            ["dask-worker", address, "--nthreads", "1", "--no-nanny", "--dashboard-address",
             "127.0.0.1:0", "--local-directory", directory], **common) for _ in range(workers)]
        from distributed import Client
        with Client(address, timeout=60, set_as_default=False) as client:
            client.wait_for_workers(workers, timeout=120)
        yield address
    finally:
        for process in processes:
            process.kill()
            process.wait()


@contextlib.contextmanager
def cluster_apart(workers):
    """A LocalCluster of `workers` single-threaded processes, in a process of
    its own; yields the scheduler's address."""
    script = """
import logging, sys
from distributed import LocalCluster
with LocalCluster(n_workers=int(sys.argv[1]), threads_per_worker=1, processes=True,
                  host="127.0.0.1", dashboard_address=None,
                  silence_logs=logging.CRITICAL) as cluster:
    print(cluster.scheduler_address, flush=True)
    sys.stdin.read()
"""
    process = subprocess.Popen([sys.executable, "-c", script, str(workers)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, env=environment())
    try:
        address = process.stdout.readline().strip()
        if not address:
            raise SystemExit("the LocalCluster did not start")
        yield address
    finally:
        process.stdin.close()
        process.wait(timeout=60)


def median_row(name, pairs, seconds, peaks=None, ratios=None):
    rate = pairs / statistics.median(seconds)
    line = f"  {name:<34} {rate:>9,.0f} pairs/s ({pairs / max(seconds):,.0f}-{pairs / min(seconds):,.0f})"
    if ratios:
        line += f"  {statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})"
    if peaks:
        line += f"  parent peak {statistics.median(peaks):.0f} MB"
    print(line, flush=True)


def main():
    cores = len(os.sched_getaffinity(0))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--pairs", default="1000,3000,10000")
    p.add_argument("--lines", type=int, default=1000)
    p.add_argument("--jobs", type=int, default=cores)
    p.add_argument("--outputs", default="json,view,summary")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--dask", type=int, metavar="PAIRS", help="Dask against -j on PAIRS pairs")
    p.add_argument("--threads", type=int, metavar="PAIRS",
                   help="-j 1, and -j N in processes and in threads, on PAIRS pairs")
    p.add_argument("--trees", help="where the generated trees are kept (default: a scratch "
                                   "directory)")
    p.add_argument("options", nargs="*", help="options of every run, after --")
    args = p.parse_args()
    sizes = [int(size) for size in args.pairs.split(",") if size]
    outputs = args.outputs.split(",")

    with contextlib.ExitStack() as stack:
        base = args.trees or stack.enter_context(tempfile.TemporaryDirectory(prefix="batch-"))
        old, new = write_trees(Path(base, f"pairs-{args.lines}"),
                               max(sizes + [args.dask or 0, args.threads or 0]), args.lines)
        print(f"pairs of {args.lines} lines, -j {args.jobs} on {cores} cores, "
              f"{args.rounds} rounds, options {' '.join(args.options) or '(none)'}; "
              "medians, min-max in brackets; the ratio is the command's pairs/s over the "
              "ceiling's, round by round")

        def listed(pairs):
            """The first `pairs` pairs, as a list for --list."""
            path = Path(base, f"list-{args.lines}-{pairs}.tsv")
            names = sorted(os.listdir(old))[:pairs]
            path.write_text("".join(f"{old}/{name}\t{new}/{name}\n" for name in names))
            return ["--list", str(path)]

        for pairs in sizes:
            for output in outputs:
                arguments = [*listed(pairs), *OUTPUTS[output], *args.options,
                             "-j", str(args.jobs)]
                shares, runs, peaks, ratios = [], [], [], []
                for _ in range(args.rounds):
                    shares.append(fixed_shares(old, new, pairs, args.jobs, output, args.options))
                    seconds, peak = command_run(arguments)
                    runs.append(seconds)
                    peaks.append(peak)
                    ratios.append(shares[-1] / seconds)
                print(f"{pairs} pairs, {output}:")
                median_row(f"{args.jobs} processes, fixed shares", pairs, shares)
                median_row(f"-j {args.jobs}", pairs, runs, peaks, ratios)

        if args.threads:
            common = [*listed(args.threads), *OUTPUTS["json"], *args.options]
            runs = {"-j 1": ([*common, "-j", "1"], "processes"),
                    f"-j {args.jobs}, processes": ([*common, "-j", str(args.jobs)], "processes"),
                    f"-j {args.jobs}, threads": ([*common, "-j", str(args.jobs)], "threads")}
            seconds = {name: [] for name in runs}
            for _ in range(args.rounds):
                for name, (arguments, pool) in runs.items():
                    seconds[name].append(command_run(arguments, pool)[0])
            print(f"{args.threads} pairs, json, processes and threads (the ratio is -j 1's "
                  "seconds over the run's):")
            for name in runs:
                median_row(name, args.threads, seconds[name], ratios=[
                    one / run for one, run in zip(seconds["-j 1"], seconds[name])])

        if args.dask:
            with cluster_by_hand(args.jobs, base) as by_hand, \
                    cluster_apart(args.jobs) as apart:
                clusters = {f"{args.jobs} dask-worker --no-nanny": by_hand,
                            f"LocalCluster, {args.jobs} workers": apart}
                for address in clusters.values():  # the workers import blockalign once
                    command_run([*listed(args.dask), "--format", "summary", "--dask", address])
                for output in outputs:
                    rows = {f"-j {args.jobs}": ["-j", str(args.jobs)],
                            **{name: ["--dask", address] for name, address in clusters.items()}}
                    whole, start, peaks = ({name: [] for name in rows} for _ in range(3))
                    for _ in range(args.rounds):
                        for name, pool in rows.items():
                            for pairs, seconds in ((args.dask, whole), (args.jobs, start)):
                                took, peak = command_run(
                                    [*listed(pairs), *OUTPUTS[output], *args.options, *pool])
                                seconds[name].append(took)
                                if pairs == args.dask:
                                    peaks[name].append(peak)
                    local = f"-j {args.jobs}"
                    print(f"{args.dask} pairs, {output}, Dask against -j: the ratio is -j's "
                          "seconds over Dask's, round by round; then the same past the start, "
                          f"taken as a run of {args.jobs} pairs (a pair for each worker)")
                    for name in rows:
                        median_row(name, args.dask, whole[name], peaks[name], ratios=[
                            one / run for one, run in zip(whole[local], whole[name])])
                        print(f"    start {statistics.median(start[name]):.2f} s; past it "
                              f"{statistics.median([(one - one_start) / (run - run_start) for one, one_start, run, run_start in zip(whole[local], start[local], whole[name], start[name])]):.2f}",
                              flush=True)

if __name__ == "__main__":
    main()
