"""Times the search as the host calls it (plain inputs, DEBUG disabled, so
that it runs natively) on synthetic inputs and on the front end's inputs for
generated documents: time per candidate evaluated, against an earlier build
of the module and against the same search in Python; peak memory; and
several searches at once in threads.

    /usr/bin/python3 benchmarks/bench_native.py [--repeat N] [--baseline PKGROOT]
        [--baseline-max-lines N] [--python-max-lines N] [--threads N] [--lines 200,1000,5000]

--baseline names the package root (the directory holding tavrin40/) of
another build, for instance one of an earlier release made with
`COST_BUILD_DIR=/tmp/old scripts/build` in a checkout of it: it is timed in
a child process on the same inputs.  Run from the repository root, after
./run-tests or scripts/build.
"""

import argparse
import logging
import os
import pickle
import subprocess
import sys
import tempfile
import threading
import time
import tracemalloc
from pathlib import Path

import numpy

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "build" / "pkgroot"), str(ROOT / "tests"), str(ROOT / "benchmarks"),
                str(ROOT / "src")]

import reference_model  # noqa: E402
import tavrin40.TavrinAppli.cost as cost  # noqa: E402
from bench_inputs import texts  # noqa: E402
from blockalign.blocks import inputs as frontend_inputs  # noqa: E402
from blockalign.reading import units  # noqa: E402
from synthetic_inputs import make_inputs  # noqa: E402

PARAMETERS = frontend_inputs.SEARCH_PARAMETERS


def document_args(lines, mo, seed=0):
    first, second = texts(lines, seed=seed)
    built = frontend_inputs.build(units.cut("a", first), units.cut("b", second), mo=mo)
    return list(built.arguments())


def synthetic_args(n, mo):
    made = make_inputs(n, n, alphabet=max(8, n // 15), seed=2)
    made["MO"] = mo
    return [made.get(name) for name in PARAMETERS]


def candidates_evaluated(args, closed):
    """Candidates priced: those after the root and after every selected node
    but the last, at which the search stops (a reopened node's earlier
    expansions are not counted)."""
    L1, positions = args[0], args[3][2]
    slot_i, slot_j = [], []
    for i, block in enumerate(L1):
        for j in positions[block]:
            if j >= 0:
                slot_i.append(i)
                slot_j.append(j)
    slot_i, slot_j = numpy.array(slot_i), numpy.array(slot_j)
    total = len(slot_i)
    for i, j in list(closed)[:-1]:
        total += int(numpy.count_nonzero((slot_i > i) & (slot_j > j)))
    return total


def best_time(run, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


# One build's search in a child process: the best of `repeat` calls, each
# of `threads` searches at once on their own inputs; with `watch_gil`, also
# how long the searches held the GIL.  Prints "best held".
CHILD = """
import logging, os, pickle, sys, threading, time
sys.path.insert(0, sys.argv[1])
import tavrin40.TavrinAppli.cost as cost
logging.getLogger().addHandler(logging.NullHandler())
args, repeat, threads, watch_gil = pickle.load(open(sys.argv[2], "rb"))
copies = [pickle.loads(pickle.dumps(args)) for _ in range(threads)]

def together():
    if threads == 1:
        return cost.deplacements_pond_Astar(*copies[0])
    running = [threading.Thread(target=cost.deplacements_pond_Astar, args=c) for c in copies]
    for thread in running:
        thread.start()
    for thread in running:
        thread.join()

def gil_held(run):
    # A thread that asks for the GIL all the time is kept from it while a
    # search holds it (copying the inputs, building closedSet): the gaps in
    # its clock are that time.
    done, held = threading.Event(), []

    def watch():
        last, total = time.perf_counter(), 0.0
        while not done.is_set():
            now = time.perf_counter()
            if now - last > 20e-6:
                total += now - last
            last = now
        held.append(total)

    sys.setswitchinterval(1e-5)
    watcher = threading.Thread(target=watch)
    watcher.start()
    run()
    done.set()
    watcher.join()
    return held[0]

# Processes started together wait for the same moment to begin.
start_at = float(os.environ.get("BENCH_START_AT", "0"))
while time.time() < start_at:
    time.sleep(0.001)
best, best_held = float("inf"), 0.0
for _ in range(repeat):
    start = time.perf_counter()
    held = gil_held(together) if watch_gil else 0.0
    if not watch_gil:
        together()
    took = time.perf_counter() - start
    if took < best:
        best, best_held = took, held
print(best, best_held)
"""


def baseline_time(pkgroot, args, repeat):
    with tempfile.NamedTemporaryFile(suffix=".pickle", delete=False) as handle:
        pickle.dump((args, repeat, 1, False), handle)
    try:
        out = subprocess.run([sys.executable, "-c", CHILD, pkgroot, handle.name],
                             capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(handle.name)
    return float(out.split()[0])


def python_time(args):
    start = time.perf_counter()
    reference_model.deplacements_pond_Astar(*args, log=logging.debug)
    return time.perf_counter() - start


def resident_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def peak_memory(args):
    """(inputs, closed set, peak growth of the process during the search),
    in MiB: the inputs and the closed set as traced Python allocations, the
    growth from the kernel's high-water mark of resident memory."""
    tracemalloc.start()
    copy = pickle.loads(pickle.dumps(args))
    inputs_size = tracemalloc.get_traced_memory()[0]
    before = tracemalloc.get_traced_memory()[0]
    result = cost.deplacements_pond_Astar(*copy)
    closed_size = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    del result
    # Reset the high-water mark, then search again untraced.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    rss = resident_kib("VmRSS")
    result = cost.deplacements_pond_Astar(*copy)
    growth = (resident_kib("VmHWM") - rss) * 1024
    del result
    mib = 1024 * 1024
    return inputs_size / mib, closed_size / mib, growth / mib


def thread_scaling(args, count):
    """Time of `count` searches at once, each on its own inputs, over the
    time of one."""
    copies = [pickle.loads(pickle.dumps(args)) for _ in range(count)]
    one, _ = best_time(lambda: cost.deplacements_pond_Astar(*copies[0]), 3)

    def together():
        threads = [threading.Thread(target=cost.deplacements_pond_Astar, args=c) for c in copies]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    many, _ = best_time(together, 3)
    return one, many


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--baseline", help="package root of another build to compare with")
    parser.add_argument("--baseline-max-lines", type=int, default=1000)
    parser.add_argument("--python-max-lines", type=int, default=200)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--lines", default="200,1000,5000")
    options = parser.parse_args()
    logging.getLogger().addHandler(logging.NullHandler())

    cases = [(f"synthetic {n}x{n}", n, lambda mo, n=n: synthetic_args(n, mo)) for n in (150, 600)]
    cases += [(f"doc {n}", n, lambda mo, n=n: document_args(n, mo))
              for n in map(int, options.lines.split(","))]

    header = (f"{'inputs':>16} {'MO':>5} {'candidates':>11} {'native s':>9} {'ns/cand':>8} "
              f"{'baseline s':>10} {'x base':>7} {'python s':>9} {'x python':>8}")
    print(header)
    per_candidate = {}
    for label, size, make in cases:
        for mo in (True, False):
            args = make(mo)
            native_s, result = best_time(lambda: cost.deplacements_pond_Astar(*args),
                                         options.repeat)
            candidates = candidates_evaluated(args, result[1])
            ns = native_s / candidates * 1e9
            per_candidate[(label, mo)] = ns
            base_cell = base_ratio = python_cell = python_ratio = "-"
            if options.baseline and size <= options.baseline_max_lines:
                base_s = baseline_time(options.baseline, args, 1 if size > 300 else options.repeat)
                base_cell, base_ratio = f"{base_s:10.3f}", f"{base_s / native_s:6.0f}x"
            if size <= options.python_max_lines:
                python_s = python_time(args)
                python_cell, python_ratio = f"{python_s:9.3f}", f"{python_s / native_s:7.0f}x"
            print(f"{label:>16} {str(mo):>5} {candidates:>11,} {native_s:9.4f} {ns:8.1f} "
                  f"{base_cell:>10} {base_ratio:>7} {python_cell:>9} {python_ratio:>8}",
                  flush=True)

    docs = [label for label, _, _ in cases if label.startswith("doc")]
    if len(docs) >= 2:
        print()
        for mo in (True, False):
            first, last = docs[-2], docs[-1]
            growth = per_candidate[(last, mo)] / per_candidate[(first, mo)]
            print(f"time per candidate, {last} over {first}, MO {mo}: {growth:.2f}x")

    print()
    print(f"{'inputs':>16} {'MO':>5} {'inputs MiB':>10} {'closedSet MiB':>13} "
          f"{'peak growth MiB':>15} {'ratio':>6}")
    for label, size, make in cases:
        if not label.startswith("doc"):
            continue
        for mo in (True, False):
            inputs_mib, closed_mib, growth_mib = peak_memory(make(mo))
            ratio = growth_mib / (inputs_mib + closed_mib)
            print(f"{label:>16} {str(mo):>5} {inputs_mib:10.2f} {closed_mib:13.2f} "
                  f"{growth_mib:15.2f} {ratio:6.2f}")

    print()
    print(f"{options.threads} searches in {options.threads} threads "
          f"({os.cpu_count()} cores), against one:")
    for lines in (1000,):
        for mo in (True, False):
            one, many = thread_scaling(document_args(lines, mo), options.threads)
            print(f"  doc {lines}, MO {mo}: one {one:.3f} s, {options.threads} at once "
                  f"{many:.3f} s, {many / one:.2f}x")


if __name__ == "__main__":
    main()
