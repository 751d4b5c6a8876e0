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
earlier commit (its build/pkgroot).  Every figure is taken in a child
process, the earlier build and this one in turn, round after round, so that
both see the same load; each cell gives the median of the rounds' best
times, with the fastest and slowest round.  The pool's size is what
COST_THREADS leaves of the CPUs the process may use.  Run from the
repository root, after ./run-tests or scripts/build.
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

class Timer:
    """Best time of `repeat` calls in a child process, for one build and
    one COST_THREADS."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.count = 0

    def case(self, args, repeat, threads=1, watch_gil=False):
        """A file of the child's inputs."""
        self.count += 1
        path = Path(self.workdir) / f"case{self.count}.pickle"
        path.write_bytes(pickle.dumps((args, repeat, threads, watch_gil)))
        return path

    def time(self, pkgroot, case, threads_cap, with_gil=False):
        """The best time; with `with_gil`, (best time, GIL held then)."""
        env = dict(os.environ)
        env.pop("COST_THREADS", None)
        env.pop("COST_PARALLEL_MIN", None)
        if threads_cap is not None:
            env["COST_THREADS"] = str(threads_cap)
        out = subprocess.run([sys.executable, "-c", CHILD, str(pkgroot), str(case)], env=env,
                             capture_output=True, text=True, check=True).stdout
        took, held = map(float, out.split())
        return (took, held) if with_gil else took

    def time_processes(self, pkgroot, case, threads_cap, processes):
        """The slowest of `processes` children's best times, run at once: the
        machine's own floor for searches that share nothing."""
        env = dict(os.environ, BENCH_START_AT=str(time.time() + 1.0))
        env.pop("COST_PARALLEL_MIN", None)
        env["COST_THREADS"] = str(threads_cap)
        children = [subprocess.Popen([sys.executable, "-c", CHILD, str(pkgroot), str(case)],
                                     env=env, stdout=subprocess.PIPE, text=True)
                    for _ in range(processes)]
        return max(float(child.communicate()[0].split()[0]) for child in children)


def alternate(timer, rounds, runs):
    """runs: {name: (pkgroot, case, threads_cap)}; every round times each
    in turn.  Returns {name: [best time of each round]}."""
    times = {name: [] for name in runs}
    for _ in range(rounds):
        for name, (pkgroot, case, cap) in runs.items():
            times[name].append(timer.time(pkgroot, case, cap))
    return times


def spread(values):
    return f"{statistics.median(values):.4f} ({min(values):.4f}-{max(values):.4f})"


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
    print(f"{cpus} CPUs usable; load average before: {os.getloadavg()[0]:.1f}")

    with tempfile.TemporaryDirectory() as workdir:
        timer = Timer(workdir)
        print()
        print(f"one search, pool of {cpus} threads: seconds, median of "
              f"{options.rounds} rounds (fastest-slowest)")
        print(f"{'lines':>6} {'cost':>8} {'candidates':>11} {'baseline s':>24} {'pool s':>24} "
              f"{'ns/cand':>8} {'speed-up':>8}")
        for lines in map(int, options.lines.split(",")):
            for mo in (True, False):
                args = document_args(lines, mo)
                repeat = 3 if lines >= 5000 else 20
                case = timer.case(args, repeat)
                times = alternate(timer, options.rounds, {
                    "baseline": (options.baseline, case, None), "pool": (here, case, None)})
                candidates = candidates_evaluated(args, cost.deplacements_pond_Astar(*args)[1])
                base, pool = statistics.median(times["baseline"]), statistics.median(times["pool"])
                print(f"{lines:>6} {'fct_cout' if mo else 'basic':>8} {candidates:>11,} "
                      f"{spread(times['baseline']):>24} {spread(times['pool']):>24} "
                      f"{pool / candidates * 1e9:8.1f} {base / pool:7.2f}x", flush=True)

        print()
        n = options.threads
        print(f"{n} searches of the 1,000-line document in {n} threads, against one search "
              f"on one core with the baseline")
        for mo in (True, False):
            args = document_args(1000, mo)
            one, many = timer.case(args, 10), timer.case(args, 5, threads=n)
            times = alternate(timer, options.rounds, {
                "baseline one": (options.baseline, one, None),
                f"baseline {n} threads": (options.baseline, many, None),
                f"pool of {cpus}, {n} threads": (here, many, None),
                "COST_THREADS=1, one": (here, one, 1),
                f"COST_THREADS=1, {n} threads": (here, many, 1)})
            times[f"baseline, {n} processes"] = [
                timer.time_processes(options.baseline, one, 1, n) for _ in range(options.rounds)]
            reference = statistics.median(times["baseline one"])
            print(f"  {'fct_cout' if mo else 'basic cost'}:")
            for name, values in times.items():
                ratio = statistics.median(values) / reference
                print(f"    {name:>28}: {spread(values)} s, {ratio:.2f}x the baseline's one")
            alone = statistics.median(times["COST_THREADS=1, one"])
            print(f"    {'COST_THREADS=1':>28}: {n} threads take "
                  f"{statistics.median(times[f'COST_THREADS=1, {n} threads']) / alone:.2f}x "
                  f"its own one search")

        print()
        print(f"the serial part: the GIL held by 1,000-line searches with fct_cout (copying "
              f"the inputs, building closedSet), seconds, median of {options.rounds} rounds")
        args = document_args(1000, True)
        for threads in (1, n):
            case = timer.case(args, 5, threads=threads, watch_gil=True)
            for name, root, cap in (("baseline", options.baseline, None), ("pool", here, None)):
                runs = [timer.time(root, case, cap, with_gil=True) for _ in range(options.rounds)]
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
            case = timer.case(args, 3 if lines >= 5000 else 20)
            runs = {"baseline": (options.baseline, case, None)}
            runs.update({cap: (here, case, cap) for cap in caps})
            times = alternate(timer, options.rounds, runs)
            base = statistics.median(times["baseline"])
            cells = "  ".join(f"{cap}: {base / statistics.median(times[cap]):.2f}x" for cap in caps)
            print(f"  {'fct_cout' if mo else 'basic':>8}: baseline {spread(times['baseline'])} s;"
                  f"  {cells}", flush=True)
    print()
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
