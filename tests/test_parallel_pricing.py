"""The native search's pool of threads, which prices and merges the chunks
of large expansions: the same results whatever its size, its start and
size, a pool of its own in a forked process, several host threads' searches
sharing it, and the engine under ThreadSanitizer, outside Python.

The pool reads COST_THREADS and COST_PARALLEL_MIN once in each process, so
the searches that need other values run in child processes;
COST_PARALLEL_MIN=0 shares every expansion, cut into chunks of one block,
so that small inputs exercise the pool."""

import os
import struct
import subprocess
import sys
import textwrap

import pytest

from conftest import ROOT, subprocess_env

FORCED = {"COST_PARALLEL_MIN": "0"}
# The processors this process may run on: the pool takes no more threads.
CPUS = len(os.sched_getaffinity(0))


def helpers_for(cap):
    """The helper threads of a pool of COST_THREADS=cap, on this machine."""
    return min(cap, CPUS) - 1


def child_env(**env):
    """The environment of a child that sees the package view, the pool's
    variables those given only."""
    inherited = subprocess_env()
    for name in ("COST_THREADS", "COST_PARALLEL_MIN"):
        inherited.pop(name, None)
    return dict(inherited, **env)


def run_child(code, timeout=300, **env):
    """Runs the code after PRELUDE in a child process; returns its output."""
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(code)
    proc = subprocess.run([sys.executable, "-c", code], cwd=str(ROOT), env=child_env(**env),
                          capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    return proc.stdout


# What a child needs to search the front end's documents and to watch its
# own threads.
PRELUDE = """
    import logging, os, pickle, sys, threading, time
    sys.path.insert(0, "tests")
    from test_native_search import document_args, frontend_args, outcome
    import tavrin40.TavrinAppli.cost as cost
    logging.getLogger().addHandler(logging.NullHandler())

    def search(args):
        return outcome(lambda: cost.deplacements_pond_Astar(*args))

    def pool_threads(wait_for=0):
        # (count, nanoseconds they spent on a processor).  A helper names
        # itself once it first runs, which on a busy machine may be after
        # the search that started it: the count is taken once `wait_for`
        # have (or after a minute, a pool that never has them).
        deadline = time.monotonic() + 60
        while True:
            found = []
            for tid in os.listdir("/proc/self/task"):
                try:
                    with open(f"/proc/self/task/{tid}/comm") as comm:
                        if comm.read().strip() != "cost-search":
                            continue
                    with open(f"/proc/self/task/{tid}/schedstat") as stat:
                        found.append(int(stat.read().split()[0]))
                except FileNotFoundError:  # a thread that ended meanwhile
                    continue
            if len(found) >= wait_for or time.monotonic() > deadline:
                return len(found), sum(found)
            time.sleep(0.01)
"""


# ---------------------------------------------------------------------------
# The same results, the pool forced on
# ---------------------------------------------------------------------------

# Random inputs and the front end's, reopenings, faults met deep in the
# search, sums at the edge of the range, host threads at once.
DIFFERENTIAL = ("match_the_general_path or searched_natively or reopened or cannot_reproduce "
                "or zero_scores or threads_get_their_own")


@pytest.mark.rebuild
@pytest.mark.parametrize("threads", ["1", "2", "3", "5"])
def test_native_searches_match_the_general_path_with_the_pool_forced_on(threads):
    proc = subprocess.run([sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                           "tests/test_native_search.py", "-k", DIFFERENTIAL], cwd=str(ROOT),
                          env=child_env(COST_THREADS=threads, **FORCED),
                          capture_output=True, text=True, timeout=900)
    assert proc.returncode == 0, proc.stdout[-4000:] + proc.stderr[-4000:]
    assert " passed" in proc.stdout and "deselected" in proc.stdout


def test_the_pool_forced_on_takes_part_in_the_search():
    # The differential run above compares results; here its helpers are seen
    # at work on a small search.
    out = run_child(f"""
        search(document_args(200, True))
        print(*pool_threads(wait_for={helpers_for(3)}))
    """, COST_THREADS="3", **FORCED)
    count, busy = map(int, out.split())
    assert count == helpers_for(3) and busy > 0


# ---------------------------------------------------------------------------
# Its start and its size
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("cap, helpers", [
    ("4", min(CPUS, 4) - 1), ("1", 0), (str(CPUS + 5), CPUS - 1),
    ("0", CPUS - 1), ("many", CPUS - 1), ("", CPUS - 1), ("-3", CPUS - 1),
], ids=["4", "1", "above the CPUs", "0", "not a number", "empty", "negative"])
def test_the_pool_starts_at_the_first_search_that_needs_it(cap, helpers):
    # The 200-line document's expansions are all below the size shared by
    # default, the 1,000-line document's first ones above it.
    out = run_child(f"""
        counts = [pool_threads()[0]]
        search(document_args(200, True))
        counts.append(pool_threads()[0])
        search(document_args(1000, True))
        counts.append(pool_threads(wait_for={helpers})[0])
        print(*counts)
    """, COST_THREADS=cap)
    assert out.split() == ["0", "0", str(helpers)]


def test_the_pool_takes_the_cpus_the_process_may_use():
    if CPUS < 3:
        pytest.skip("needs 3 CPUs")
    out = run_child("""
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
        search(document_args(1000, True))
        print(pool_threads(wait_for=1)[0])
    """)
    assert out.split() == ["1"]


def test_the_pools_threads_sleep_once_no_search_runs():
    # They watch for work between a search's expansions, and stop once the
    # last search ends: their processor time stops growing (waited for,
    # however busy the machine), and stays still.  A thread that went on
    # watching would never settle, and take the 0.3 s after the wait.
    out = run_child(f"""
        import time
        search(document_args(1000, True))
        count, before = pool_threads(wait_for={helpers_for(4)})
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(0.1)
            count, now = pool_threads()
            if now == before:
                break
            before = now
        time.sleep(0.3)
        print(count, pool_threads()[1] - before)
    """, COST_THREADS="4")
    count, busy = map(int, out.split())
    assert count == helpers_for(4) and busy < 30_000_000


# ---------------------------------------------------------------------------
# Fork
# ---------------------------------------------------------------------------

FORK = """
    import signal, time
    args = document_args(300, True)
    expected = search(args)
    busy = threading.Event()
    if {during_search}:
        # Another thread's search has the pool at work when the process forks.
        long_args = document_args(1500, True)

        def searching():
            while not done.is_set():
                busy.set()
                cost.deplacements_pond_Astar(*long_args)

        done = threading.Event()
        thread = threading.Thread(target=searching)
        thread.start()
        busy.wait()
        time.sleep(0.05)
    pid = os.fork()
    if pid == 0:
        signal.alarm(60)  # a deadlock ends the child
        if {child_threads!r}:
            os.environ["COST_THREADS"] = {child_threads!r}
        ok = search(args) == expected and search(args) == expected
        os._exit(0 if ok else 1)
    again = search(args)
    _, status = os.waitpid(pid, 0)
    if {during_search}:
        done.set()
        thread.join()
    print(os.waitstatus_to_exitcode(status), again == expected)
"""


@pytest.mark.parametrize("during_search", [False, True], ids=["idle pool", "pool at work"])
@pytest.mark.parametrize("child_threads", [None, "1"], ids=["own pool", "one thread"])
def test_a_forked_process_searches_with_a_pool_of_its_own(during_search, child_threads):
    out = run_child(FORK.format(during_search=during_search, child_threads=child_threads),
                    COST_THREADS="4", **FORCED)
    assert out.split() == ["0", "True"]


def test_a_forked_process_starts_its_own_threads():
    out = run_child("""
        args = document_args(300, True)
        search(args)
        before = pool_threads(wait_for=HELPERS)[0]
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            inherited = pool_threads()[0]
            search(args)
            os.write(write, f"{inherited} {pool_threads(wait_for=HELPERS)[0]}".encode())
            os._exit(0)
        os.waitpid(pid, 0)
        print(before, os.read(read, 100).decode())
    """.replace("HELPERS", str(helpers_for(3))), COST_THREADS="3", **FORCED)
    assert out.split() == [str(helpers_for(3)), "0", str(helpers_for(3))]


def test_the_batchs_workers_search_on_one_thread_each(tmp_path):
    # Each -j worker is a process of its own: a pool in each would put
    # workers times CPUs threads on the machine.
    out = run_child(f"""
        import contextlib, io
        from blockalign import cli
        from blockalign.batch import pools
        search(document_args(300, True))  # the batch's own pool is started
        real = pools.compare_item

        def compare(*task):  # inherited by the forked workers
            result = real(*task)
            with open({str(tmp_path)!r} + f"/{{os.getpid()}}", "w") as out:
                out.write(str(pool_threads()[0]))
            return result

        pools.compare_item = compare
        old, new = {str(tmp_path / "old")!r}, {str(tmp_path / "new")!r}
        for side, seed in ((old, 0), (new, 1)):
            os.makedirs(side)
            for n in range(4):
                with open(f"{{side}}/{{n}}.txt", "w") as text:
                    text.write("\\n".join(f"line {{(k * 7 + seed * n) % 40}}" for k in range(150)))
        pools.LOCAL_POOL = "processes"
        with contextlib.redirect_stdout(io.StringIO()):
            status = cli.main([old, new, "-j", "2", "--blocks", "units", "--json"])
        print(status, *(open(f"{str(tmp_path)}/{{name}}").read()
                        for name in os.listdir({str(tmp_path)!r}) if name.isdigit()))
    """, COST_THREADS="4", **FORCED)
    status, *counts = out.split()
    assert status == "0" and counts and set(counts) == {"0"}


# ---------------------------------------------------------------------------
# Host threads sharing the pool
# ---------------------------------------------------------------------------

def test_host_threads_searching_at_once_get_their_own_results():
    # Four searches at once share the pool's threads that the others leave.
    out = run_child("""
        cases = [document_args(300, True, seed=1), document_args(300, False, seed=2),
                 document_args(500, True, seed=3), document_args(400, False, seed=5)]
        cases[0][14] = (1.0, 1.0, 1.0)
        alone = [search(args) for args in cases]
        together = [None] * len(cases)
        def run(n):
            together[n] = search(cases[n])
        for _ in range(3):
            threads = [threading.Thread(target=run, args=(n,)) for n in range(len(cases))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            assert together == alone
        print(len(set(map(repr, alone))), pool_threads(wait_for=HELPERS)[0])
    """.replace("HELPERS", str(helpers_for(8))), COST_THREADS="8", **FORCED)
    assert out.split() == ["4", str(min(CPUS, 8) - 1)]


# ---------------------------------------------------------------------------
# The engine under ThreadSanitizer
# ---------------------------------------------------------------------------

def dump_problem(args, path):
    """The search's native problem, as the module reads it from the
    front end's plain inputs, for tests/native/search_driver.cpp."""
    L1, L2, diffSym, dicoPos, coutFixe = args[:5]
    mo = bool(args[11])
    first_slot, slot_position, slot_node, ascending, node_i, node_j = [], [], [], [], [], []
    for i, block in enumerate(L1):
        first_slot.append(len(slot_position))
        positions = [-1 if p < 0 else p for p in dicoPos[2][block]]
        ascending.append(int(all(a <= b for a, b in zip(positions, positions[1:]))))
        nodes = {}
        for position in positions:
            if position >= 0 and position not in nodes:
                nodes[position] = len(node_i)
                node_i.append(i)
                node_j.append(position)
            slot_position.append(position)
            slot_node.append(nodes.get(position, -1))
    first_slot.append(len(slot_position))
    highest_i, highest_j = max(node_i), max(node_j)

    def shifted(items, highest):
        return [items[-1]] + list(items[:highest + 1])

    def bits(value):
        return struct.unpack("<I", struct.pack("<f", value))[0]

    fields = [("fct_cout", [int(mo)]), ("n1", [len(L1)]), ("n2", [len(L2)]),
              ("text1_is_list", [int(type(L1) is list)]), ("text2_is_list", [int(type(L2) is list)]),
              ("first_slot", first_slot), ("slot_position", slot_position),
              ("slot_node", slot_node), ("positions_ascending", ascending),
              ("node_i", node_i), ("node_j", node_j),
              ("t1r", shifted(coutFixe[0][0], highest_i)),
              ("t2r", shifted(coutFixe[1][0], highest_j))]
    entries = [diffSym[(i, j)] for i, j in zip(node_i, node_j)]
    if not mo:
        fields += [("remaining", [e[0] for e in entries]), ("block_count", [e[1] for e in entries])]
    else:
        dicoMinMax1, dicoMinMax2, _, _, repet1, repet2 = args[5:11]
        coeff, l_texte1, l_texte2 = args[14], args[12], args[13]
        fields += [("diff", [item for e in entries for item in e]),
                   ("t1n", shifted(coutFixe[0][1], highest_i)),
                   ("t2n", shifted(coutFixe[1][1], highest_j)),
                   ("min_max1", [v for x in range(highest_i + 1)
                                 for v in (dicoMinMax1[1][x], dicoMinMax1[2][x])]),
                   ("min_max2", [v for x in range(highest_j + 1)
                                 for v in (dicoMinMax2[1][x], dicoMinMax2[2][x])]),
                   ("repet1", [int(v) for v in repet1]), ("repet2", [int(v) for v in repet2]),
                   ("coeffX", [bits(coeff[0])]), ("coeffY", [bits(coeff[1])]),
                   ("coeffZ", [bits(coeff[2])]), ("l_texte1", [l_texte1]),
                   ("l_texte2", [l_texte2]), ("zero_score_known", [1]),
                   ("zero_score", [bits(1.0 / sys.maxsize)])]
    with open(path, "w") as out:
        for name, items in fields:
            out.write(f"{name} {len(items)} {' '.join(map(str, items))}\n")


def driver_output(cost, args):
    """What the driver prints for the module's own result."""
    best, closed = cost.deplacements_pond_Astar(*args)
    lines = [f"closed {len(closed)}"]
    for (i, j), value in closed.items():
        cost_of = value[0]
        if type(cost_of) is float:
            cost_of = struct.unpack("<I", struct.pack("<f", cost_of))[0]
        lines.append(f"{i} {j} {cost_of}")
    lines.append("best none" if best is None else f"best {best[0]} {best[1]}")
    return "\n".join(lines) + "\n"


def tsan_runtime():
    found = subprocess.run(["g++", "-print-file-name=libtsan.so"], capture_output=True,
                           text=True).stdout.strip()
    return os.path.isabs(found) and os.path.exists(found)


@pytest.fixture(scope="module")
def tsan_driver(tmp_path_factory):
    if not tsan_runtime():
        pytest.skip("no ThreadSanitizer runtime")
    out = tmp_path_factory.mktemp("tsan") / "search_driver"
    sources = [ROOT / "tests" / "native" / "search_driver.cpp",
               ROOT / "src" / "cost" / "native_search" / "search_engine.cpp",
               ROOT / "src" / "cost" / "native_search" / "worker_pool.cpp"]
    subprocess.run(["g++", "-std=c++17", "-O1", "-g", "-fsanitize=thread", "-pthread",
                    "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra", "-Werror",
                    "-I", str(ROOT / "src" / "cost"), *map(str, sources), "-o", str(out)],
                   check=True, capture_output=True, text=True)
    return out


def frontend_cases():
    sys.path.insert(0, str(ROOT / "tests"))
    from test_native_search import document_args, frontend_args

    reopening = frontend_args(3, 40, True, (1.0, 1.0, 1.0))
    weighted = document_args(150, True, seed=2)
    weighted[14] = (1.0, 2.0, 0.0)
    return {"fct_cout": document_args(200, True), "basic cost": document_args(200, False),
            "weights 1, 2, 0": weighted, "reopening": reopening}


@pytest.mark.rebuild
@pytest.mark.parametrize("case", ["fct_cout", "basic cost", "weights 1, 2, 0", "reopening"])
def test_the_engine_is_free_of_data_races(cost, tsan_driver, tmp_path, case):
    args = frontend_cases()[case]
    problem = tmp_path / "problem"
    dump_problem(args, problem)
    env = child_env(COST_THREADS="4", TSAN_OPTIONS="halt_on_error=1 exitcode=66", **FORCED)
    env.pop("LD_PRELOAD", None)  # another sanitizer's runtime
    for stop_after, expected in ((-1, driver_output(cost, args)), (3, "interrupted\n")):
        proc = subprocess.run([str(tsan_driver), str(problem), "3", str(stop_after)], env=env,
                              capture_output=True, text=True, timeout=300)
        assert proc.returncode == 0, proc.stderr[-4000:]
        assert proc.stdout == expected
