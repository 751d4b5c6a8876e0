"""Times the native search on all cores against an earlier build, side by
side in one run: the front end's inputs for generated documents of 200,
1,000 and 5,000 lines, with fct_cout and with the basic cost; eight
1,000-line searches in eight threads; and the speed-up of one 5,000-line
search with the pool capped at 1, 2, 4, 8 threads and at all cores.  Beside
the eight threads, eight processes of the earlier build, one search each at
once, show what the machine itself allows searches that share nothing.

    /usr/bin/python3 benchmarks/bench_parallel.py --baseline PKGROOT [--rounds N]
        [--lines 200,1000,5000] [--scaling-lines N]

--baseline names the package root (the directory holding tavrin40/) of the
build to compare with, for instance `scripts/build` in a worktree of an
earlier commit (its build/pkgroot).  Each round is a child process that
loads both builds side by side and calls them in turn, call after call, so
that both see the same processor at the same speed: one core's speed on a
virtual machine can change severalfold from one second to the next, which
timings taken in separate processes, even alternating, do not cancel.  A
cell gives the median of the rounds' best times, with the fastest and
slowest round; a ratio is the median of the rounds' own ratios.  The pool's
size is what COST_THREADS leaves of the CPUs the process may use.  Run from
the repository root, after ./run-tests or scripts/build.
"""

import argparse
import os
import pickle
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "benchmarks")]

from bench_native import CHILD, candidates_evaluated, cost, document_args  # noqa: E402

# Loads each build as a module object of its own (the same name, another
# file), then times the runs in turn, `repeat` times; prints each run's best.
PAIRED_CHILD = """
import importlib.machinery, importlib.util, logging, os, pickle, sys, threading, time
logging.getLogger().addHandler(logging.NullHandler())
roots = sys.argv[1].split(os.pathsep)
runs, repeat = pickle.load(open(sys.argv[2], "rb"))

def load(root):
    folder = os.path.join(root, "tavrin40", "TavrinAppli")
    name = next(f for f in os.listdir(folder) if f.startswith("cost.") and f.endswith(".so"))
    path = os.path.realpath(os.path.join(folder, name))
    loader = importlib.machinery.ExtensionFileLoader("tavrin40.TavrinAppli.cost", path)
    spec = importlib.util.spec_from_file_location(loader.name, path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module

modules = [load(root) for root in roots]
copies = [[pickle.loads(pickle.dumps(args)) for _ in range(threads)]
          for _, args, threads in runs]

def together(search, inputs):
    if len(inputs) == 1:
        return search(*inputs[0])
    running = [threading.Thread(target=search, args=a) for a in inputs]
    for thread in running:
        thread.start()
    for thread in running:
        thread.join()

best = [float("inf")] * len(runs)
for _ in range(repeat):
    for n, (build, _, _) in enumerate(runs):
        start = time.perf_counter()
        together(modules[build].deplacements_pond_Astar, copies[n])
        best[n] = min(best[n], time.perf_counter() - start)
print(" ".join(map(str, best)))
"""


class Timer:
    """Children of the two builds; `builds` are package roots."""

    def __init__(self, workdir, builds):
        self.workdir = workdir
        self.builds = builds
        self.count = 0

    def _case(self, content):
        self.count += 1
        path = Path(self.workdir) / f"case{self.count}.pickle"
        path.write_bytes(pickle.dumps(content))
        return path

    def paired(self, runs, repeat, rounds, threads_cap=None):
        """runs: {name: (build index, args, host threads)}.  Returns {name:
        [best time of each round]}, every round one child timing them all in
        turn."""
        case = self._case(([(build, args, threads) for build, args, threads in runs.values()],
                           repeat))
        env = dict(os.environ)
        env.pop("COST_THREADS", None)
        env.pop("COST_PARALLEL_MIN", None)
        if threads_cap is not None:
            env["COST_THREADS"] = str(threads_cap)
        times = {name: [] for name in runs}
        for _ in range(rounds):
            out = subprocess.run([sys.executable, "-c", PAIRED_CHILD, os.pathsep.join(self.builds),
                                  str(case)], env=env, capture_output=True, text=True,
                                 check=True).stdout
            for name, took in zip(runs, map(float, out.split())):
                times[name].append(took)
        return times

    def time_processes(self, pkgroot, args, repeat, processes):
        """The slowest of `processes` children's best times, run at once, on
        one thread each: the machine's own floor for searches that share
        nothing."""
        case = self._case((args, repeat, 1, False))
        env = dict(os.environ, BENCH_START_AT=str(time.time() + 1.0), COST_THREADS="1")
        env.pop("COST_PARALLEL_MIN", None)
        children = [subprocess.Popen([sys.executable, "-c", CHILD, str(pkgroot), str(case)],
                                     env=env, stdout=subprocess.PIPE, text=True)
                    for _ in range(processes)]
        return max(float(child.communicate()[0].split()[0]) for child in children)

    def gil_held(self, pkgroot, args, repeat, threads):
        """(best time, GIL held then) of `threads` searches at once."""
        case = self._case((args, repeat, threads, True))
        env = dict(os.environ)
        env.pop("COST_THREADS", None)
        env.pop("COST_PARALLEL_MIN", None)
        out = subprocess.run([sys.executable, "-c", CHILD, str(pkgroot), str(case)], env=env,
                             capture_output=True, text=True, check=True).stdout
        took, held = map(float, out.split())
        return took, held


def spread(values):
    return f"{statistics.median(values):.4f} ({min(values):.4f}-{max(values):.4f})"


def ratio(times, slower, faster):
    """The median of the rounds' own ratios."""
    return statistics.median(s / f for s, f in zip(times[slower], times[faster]))


BASELINE, HERE = 0, 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", required=True, help="package root of the build to compare with")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--lines", default="200,1000,5000")
    parser.add_argument("--scaling-lines", type=int, default=5000)
    parser.add_argument("--threads", type=int, default=8, help="host threads searching at once")
    options = parser.parse_args()
    here = ROOT / "build" / "pkgroot"
    cpus = len(os.sched_getaffinity(0))
    rounds = options.rounds
    print(f"{cpus} CPUs usable; load average before: {os.getloadavg()[0]:.1f}")

    def repeat(lines):
        return 3 if lines >= 5000 else 20

    with tempfile.TemporaryDirectory() as workdir:
        timer = Timer(workdir, [options.baseline, str(here)])
        print()
        print(f"one search, pool of {cpus} threads: seconds, median of {rounds} rounds "
              f"(fastest-slowest)")
        print(f"{'lines':>6} {'cost':>8} {'candidates':>11} {'baseline s':>24} {'pool s':>24} "
              f"{'ns/cand':>8} {'speed-up':>8}")
        for lines in map(int, options.lines.split(",")):
            for mo in (True, False):
                args = document_args(lines, mo)
                times = timer.paired({"baseline": (BASELINE, args, 1), "pool": (HERE, args, 1)},
                                     repeat(lines), rounds)
                candidates = candidates_evaluated(args, cost.deplacements_pond_Astar(*args)[1])
                pool = statistics.median(times["pool"])
                print(f"{lines:>6} {'fct_cout' if mo else 'basic':>8} {candidates:>11,} "
                      f"{spread(times['baseline']):>24} {spread(times['pool']):>24} "
                      f"{pool / candidates * 1e9:8.1f} "
                      f"{ratio(times, 'baseline', 'pool'):7.2f}x", flush=True)

        print()
        n = options.threads
        print(f"{n} searches of the 1,000-line document in {n} threads, against one search "
              f"on one core with the baseline in the same child")
        for mo in (True, False):
            args = document_args(1000, mo)
            pooled = timer.paired({"baseline one": (BASELINE, args, 1),
                                   f"baseline {n} threads": (BASELINE, args, n),
                                   f"pool of {cpus}, {n} threads": (HERE, args, n)}, 5, rounds)
            alone = timer.paired({"baseline one": (BASELINE, args, 1),
                                  "COST_THREADS=1, one": (HERE, args, 1),
                                  f"COST_THREADS=1, {n} threads": (HERE, args, n)}, 5, rounds,
                                 threads_cap=1)
            floor = [timer.time_processes(options.baseline, args, 10, n) for _ in range(rounds)]
            print(f"  {'fct_cout' if mo else 'basic cost'}:")
            for times in (pooled, alone):
                for name in list(times)[1:]:
                    print(f"    {name:>28}: {spread(times[name])} s, "
                          f"{ratio(times, name, 'baseline one'):.2f}x the baseline's one")
            print(f"    {'COST_THREADS=1':>28}: {n} threads take "
                  f"{ratio(alone, f'COST_THREADS=1, {n} threads', 'COST_THREADS=1, one'):.2f}x "
                  f"its own one search")
            reference = statistics.median(pooled["baseline one"] + alone["baseline one"])
            print(f"    {f'baseline, {n} processes':>28}: {spread(floor)} s, "
                  f"{statistics.median(floor) / reference:.2f}x the baseline's one (in "
                  f"other processes)")

        print()
        print(f"the serial part: the GIL held by 1,000-line searches with fct_cout (copying "
              f"the inputs, building closedSet, and handing the GIL from thread to thread), "
              f"seconds, median of {rounds} rounds")
        args = document_args(1000, True)
        for threads in (1, n):
            for name, root in (("baseline", options.baseline), ("pool", here)):
                runs = [timer.gil_held(root, args, 5, threads) for _ in range(rounds)]
                took = statistics.median(r[0] for r in runs)
                held = statistics.median(r[1] for r in runs)
                print(f"  {threads} thread{'s' if threads > 1 else ''}, {name:>8}: "
                      f"{took:.4f} s in all, GIL held {held * 1e3:.2f} ms "
                      f"({held / threads * 1e3:.2f} ms a search)", flush=True)

        print()
        lines = options.scaling_lines
        caps = sorted({1, 2, 4, 8, cpus})
        print(f"scaling, {lines} lines: speed-up over the baseline with the pool capped "
              f"(COST_THREADS)")
        for mo in (True, False):
            args = document_args(lines, mo)
            cells, baseline = [], []
            for cap in caps:
                times = timer.paired({"baseline": (BASELINE, args, 1), "pool": (HERE, args, 1)},
                                     repeat(lines), rounds, threads_cap=cap)
                baseline += times["baseline"]
                cells.append(f"{cap}: {ratio(times, 'baseline', 'pool'):.2f}x")
            print(f"  {'fct_cout' if mo else 'basic':>8}: baseline {spread(baseline)} s;  "
                  + "  ".join(cells), flush=True)
    print()
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
