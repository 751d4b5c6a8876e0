"""Comparing many pairs of texts: two trees of files, or a list of pairs, on
every core of one machine or on a Dask cluster.

`compare_pair` compares one pair and returns a plain, picklable result; the
local pools, the Dask path and a user's own code all call it.  A pair that
cannot be compared gives a result carrying the message that a single
comparison would print, so that one bad pair never stops the others.

A pool takes the pairs, runs `compare_pair` on each and hands back
`(index, result)` as the comparisons finish, in any order, and when stopped
those finished in the meantime; the command puts them back in the given
order.
"""

import collections
import contextlib
import fnmatch
import functools
import gc
import multiprocessing
import multiprocessing.connection
import os
import queue
import signal
import stat
import sys
import threading
import time
import traceback
from dataclasses import dataclass
from typing import List, Optional

from . import alignment, comparison, report, units
from .units import InputError

# How -j N runs the comparisons on one machine, "threads" or "processes".
# Threads only run in parallel while the native search runs without the GIL;
# docs/performance.md ("Many pairs") gives the measurement behind the choice.
LOCAL_POOL = "processes"


@dataclass(frozen=True)
class Pair:
    old: str
    new: str
    label: str  # how the reports name the pair: the relative path in a tree
    error: Optional[str] = None  # a fault found before comparing (a directory not listed)


@dataclass
class PairResult:
    old: str
    new: str
    report: Optional[dict] = None  # report.to_json() of the comparison
    error: Optional[str] = None  # what a single comparison would print after "error: "
    page: Optional[str] = None  # the HTML page, when one was asked for
    # What a batch keeps of the report, made where the pair was compared so
    # that only these travel back: its figures, and its JSON line if asked.
    figures: Optional[dict] = None
    json_line: Optional[str] = None

    @property
    def compared(self):
        return self.error is None

    def json_object(self):
        """The object of `--json` plus both paths, or the paths and the error."""
        if self.error is not None:
            return {"old": self.old, "new": self.new, "error": self.error}
        return {"old": self.old, "new": self.new, **self.report}


UNIT_FIGURES = ("paired", "moved", "deleted", "inserted")


def figures(report):
    """What a batch shows of a `--json` report: the units paired, moved,
    deleted and inserted, the cost, the nodes expanded and the seconds."""
    def spanned(runs):
        return sum(run["units"][1] - run["units"][0] + 1 for run in runs)

    summary = report["summary"]
    return {"unit": report["unit"], "paired": len(report["pairs"]), "moved": len(report["moved"]),
            "deleted": spanned(report["deleted"]), "inserted": spanned(report["inserted"]),
            "cost": summary["cost"], "nodes_expanded": summary["nodes_expanded"],
            "seconds": sum(summary["seconds"].values())}


@functools.lru_cache(maxsize=1)
def _command_defaults():
    return tuple(comparison.compare_options(comparison.parser().parse_args([])).items())


def _refuse_special_file(path):
    # Opening a FIFO or a device for reading could wait for ever.
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return  # reading it reports the problem, as a single comparison does
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        raise InputError(os.fspath(path), "not a regular file")


def compare_pair(old, new, options=None, page_path=None) -> PairResult:
    """Compares the files `old` and `new` as the command compares two files.

    `options` are keyword arguments of `comparison.compare` (the command's defaults
    for those left out).  With `page_path`, the result carries the HTML page
    that the report names by that path, for the caller to write.
    """
    settings = dict(_command_defaults())
    unknown = set(options or ()) - set(settings)
    if unknown:
        raise TypeError(f"compare_pair() options not of the command: {', '.join(sorted(unknown))}")
    settings.update(options or {})
    try:
        for path in (old, new):
            _refuse_special_file(path)
        aligned, summary, page = comparison.compare([old, new], **settings, html_path=page_path)
    except (InputError, alignment.SearchError) as error:
        return PairResult(old, new, error=str(error))
    except Exception as error:  # a fault of ours must not stop the other pairs
        return PairResult(old, new, error=f"{old} and {new}: cannot be compared "
                                          f"({type(error).__name__}: {error})")
    return PairResult(old, new, report=report.to_json(aligned, summary), page=page)


def write_result_page(result: PairResult, path) -> PairResult:
    """Writes the page that `result` carries to `path` and drops it from the
    result.  A page that cannot be written fails its pair, with the message a
    single comparison prints."""
    try:
        comparison.write_page(path, result.page)
    except InputError as error:
        return PairResult(result.old, result.new, error=str(error))
    result.page = None
    return result


def _compare_item(pair: Pair, options, page_path, as_json=False) -> PairResult:
    """One pair of a batch: the result without its report, which can be large,
    but with the figures and, for `--json`, the line to write."""
    if pair.error is not None:
        return PairResult(pair.old, pair.new, error=pair.error)
    result = compare_pair(pair.old, pair.new, options, page_path)
    if result.compared:
        result.figures = figures(result.report)
        if as_json:
            result.json_line = report.json_text(
                result.json_object(), names=(pair.old, pair.new, page_path or ""))
        result.report = None
    return result


# ---------------------------------------------------------------- the pairs

@dataclass
class Trees:
    pairs: List[Pair]
    only_old: List[str]  # relative paths, directories ending in "/"
    only_new: List[str]


def _listing(path):
    """{name: is a directory} of a directory's entries, symbolic links followed."""
    entries = {}
    with os.scandir(path) as found:
        for entry in found:
            try:
                entries[entry.name] = entry.is_dir()
            except OSError:
                entries[entry.name] = False
    return entries


def _listing_error(path, error):
    problem = "permission denied" if isinstance(error, PermissionError) else (
        error.strerror or str(error))
    return InputError(path, f"cannot list the directory ({problem})")


def tree_pairs(old_root, new_root, exclude=()) -> Trees:
    """Every pair of files with the same relative path under both roots, in
    the depth-first, name-sorted order of `diff -r`, and the entries found on
    one side only.  Entries whose name matches one of the shell patterns
    `exclude` are left out on both sides, as `diff -r -x PATTERN` leaves
    them."""
    trees = Trees([], [], [])

    def kept(name):
        return not any(fnmatch.fnmatchcase(name, pattern) for pattern in exclude)

    def identity(path):
        status = os.stat(path)
        return status.st_dev, status.st_ino

    def walk(relative, ancestors):
        old_dir, new_dir = (os.path.join(root, relative) if relative else root
                            for root in (old_root, new_root))
        listings = []
        for directory in (old_dir, new_dir):
            try:
                listings.append(_listing(directory))
            except OSError as error:
                problem = _listing_error(directory, error)
                if not relative:
                    raise problem from None
                trees.pairs.append(Pair(old_dir, new_dir, relative + "/", str(problem)))
                return
        old_entries, new_entries = listings
        for name in sorted(filter(kept, set(old_entries) | set(new_entries))):
            path = os.path.join(relative, name) if relative else name
            in_old, in_new = name in old_entries, name in new_entries
            if not (in_old and in_new):
                is_dir = old_entries[name] if in_old else new_entries[name]
                (trees.only_old if in_old else trees.only_new).append(path + "/" * is_dir)
            elif old_entries[name] and new_entries[name]:
                # A symbolic link back up the tree would be walked for ever.
                here = (identity(os.path.join(old_root, path)),
                        identity(os.path.join(new_root, path)))
                if here not in ancestors:
                    walk(path, ancestors | {here})
            else:
                trees.pairs.append(Pair(os.path.join(old_root, path),
                                        os.path.join(new_root, path), path))

    walk("", frozenset({(identity(old_root), identity(new_root))}))
    return trees


def list_pairs(source) -> List[Pair]:
    """The pairs of a list file (`-`: standard input): one pair a line, the
    two paths separated by a tab; blank lines are skipped."""
    if source == "-":
        name = "standard input"
        text = units.decode(name, sys.stdin.buffer.read())
    else:
        name = source
        text = units.read_source(source)
    pairs = []
    for number, line in enumerate(text.split("\n"), start=1):
        if not line.strip():
            continue
        fields = line.split("\t")
        if len(fields) != 2 or not all(fields):
            raise InputError(f"{name} line {number}", "expected two paths separated by a tab")
        old, new = fields
        pairs.append(Pair(old, new, f"{old} -> {new}"))
    return pairs


# ---------------------------------------------------------------- the pools

def _drain(finished: queue.Queue, timeout):
    """Everything in `finished`, waiting up to `timeout` for the first."""
    try:
        items = [finished.get(timeout=timeout)]
    except queue.Empty:
        return []
    while True:
        try:
            items.append(finished.get_nowait())
        except queue.Empty:
            return items


class ThreadPool:
    """N threads on the pairs.  Daemon threads: an interrupted batch leaves the
    comparisons running at that moment behind instead of waiting for them
    (and so the batch writes the pages, which such a thread could leave
    half-written)."""

    def __init__(self, workers):
        self.workers = workers
        self._results = queue.Queue()
        self._stopped = threading.Event()

    def start(self, tasks):
        pending = iter(list(enumerate(tasks)))
        lock = threading.Lock()

        def work():
            while not self._stopped.is_set():
                with lock:
                    item = next(pending, None)
                if item is None:
                    return
                index, arguments = item
                self._results.put((index, _compare_item(*arguments)))

        for _ in range(min(self.workers, len(tasks))):
            threading.Thread(target=work, name="blockalign-pair", daemon=True).start()

    def collect(self, timeout):
        return _drain(self._results, timeout)

    def stop(self):
        """Lets the threads end after their pair; returns the results in."""
        self._stopped.set()
        return _drain(self._results, 0)

    def close(self):
        self._stopped.set()


def _warm_up():
    """What every comparison needs first, done once before the workers are
    forked so that none of them does it again."""
    _command_defaults()
    try:
        alignment.load_module()
    except alignment.SearchError:
        pass  # each pair reports it


@contextlib.contextmanager
def _stop_held():
    """SIGTERM, the batch's stop, waits until the end of the block."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def _serve(connection):
    """A worker process: compares the pairs it is sent until it gets None.

    It writes each page itself: otherwise every page would pass through the
    batch, which would then spend its time receiving and writing them while
    the workers wait.  Once a pair is compared, the batch's stop waits until
    its result is in the pipe: a stopped batch then never leaves a
    half-written temporary file, and gets the result of every pair finished,
    so that every page on disk is listed."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the batch decides when to stop
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    while True:
        try:
            task = connection.recv()
        except EOFError:  # the batch is gone
            return
        if task is None:
            return
        result = _compare_item(*task)
        with _stop_held():
            if result.page is not None:
                result = write_result_page(result, task[2])
            try:
                connection.send(result)
            except OSError:  # the batch is gone
                return


class _Worker:
    """A forked process serving pairs on `connection`: what the pool needs of
    multiprocessing's Process, which takes about twice as long to start.

    The child closes `inherited`, the batch's ends of every pipe, its own
    included: the batch's death, however it comes, is then the end of the
    pipe for every worker, and none is left waiting for ever."""

    def __init__(self, connection, inherited):
        self.exitcode = None
        self.pid = os.fork()
        if self.pid == 0:
            status = 1
            try:
                for other in inherited:
                    other.close()
                _serve(connection)
                status = 0
            except BaseException:
                traceback.print_exc()
            finally:
                os._exit(status)

    def _reap(self, flags=os.WNOHANG):
        if self.exitcode is None:
            try:
                pid, status = os.waitpid(self.pid, flags)
            except ChildProcessError:  # reaped by someone else: its status is lost
                pid, status = self.pid, 0
            if pid:
                self.exitcode = (-os.WTERMSIG(status) if os.WIFSIGNALED(status)
                                 else os.WEXITSTATUS(status))
        return self.exitcode

    def is_alive(self):
        return self._reap() is None

    def join(self, timeout=None):
        if timeout is None:
            self._reap(0)
            return
        deadline = time.monotonic() + timeout
        while self._reap() is None and time.monotonic() < deadline:
            time.sleep(0.001)

    def _signal(self, number):
        if self.is_alive():
            os.kill(self.pid, number)

    def terminate(self):
        self._signal(signal.SIGTERM)

    def kill(self):
        self._signal(signal.SIGKILL)


class ProcessPool:
    """N worker processes.  Each is sent the pairs one by one, with one more
    waiting in its pipe, so that it starts on the next pair without waiting
    for us to read the last; which pair a worker was on when it died (killed
    for memory, say) is therefore known: it is reported as failed, and the
    one waiting goes back to the others, with a new worker started.  Near the
    end a worker gets a pair only when it is free, so that none is left with
    two while another has nothing, and a worker with nothing more to do is
    told to end at once."""

    QUEUED = 2  # pairs sent to a worker and not answered yet, at most
    STOP_WAIT = 5.0  # seconds for the workers to end before they are killed

    def __init__(self, workers):
        self.workers = workers
        self._sent = {}  # connection -> indices sent, the one being compared first
        self._processes = {}  # connection -> process
        self._ended = []  # (connection, process) told to end, not joined yet

    def _start_worker(self):
        # A child that writes to a stream it inherits (a traceback) would also
        # write out whatever we had not flushed.
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except (OSError, ValueError):
                pass
        ours, theirs = multiprocessing.Pipe()
        # Ctrl-C is kept from the child until it ignores it, and not lost for us.
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        # Frozen, our objects are left out of the child's collections, which
        # would otherwise write to, and so copy, every page holding them.
        gc.freeze()
        try:
            # Forked, a worker starts at once with the module and the front end
            # already loaded; a fresh interpreter would import both again.
            process = _Worker(theirs, [ours, *self._processes,
                                       *(connection for connection, _ in self._ended)])
        finally:
            gc.unfreeze()
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
        theirs.close()
        self._processes[ours] = process
        self._sent[ours] = collections.deque()

    def start(self, tasks):
        self._all = list(tasks)
        self._paths = [(task[0].old, task[0].new) for task in tasks]
        self._tasks = list(range(len(tasks)))
        self._tasks.reverse()  # popped from the end, in the given order
        if tasks:
            _warm_up()
        # Each worker is at work before the next is forked.
        for _ in range(min(self.workers, len(tasks))):
            self._start_worker()
            self._dispatch()

    def _dispatch(self):
        # Every worker gets its first pair before any gets a second, and a
        # second only while there is one left for every worker.
        for depth in range(1, self.QUEUED + 1):
            for connection, sent in self._sent.items():
                if len(sent) < depth and self._tasks and (
                        depth == 1 or len(self._tasks) >= len(self._sent)):
                    index = self._tasks.pop()
                    try:
                        connection.send(self._all[index])
                    except OSError:  # the worker is gone: collect() finds out
                        self._tasks.append(index)
                        continue
                    sent.append(index)

    def _lost(self, connection):
        process = self._processes.pop(connection)
        sent = self._sent.pop(connection)
        process.join(timeout=5)
        connection.close()
        self._tasks.extend(reversed(list(sent)[1:]))  # the ones waiting, next in line
        if self._tasks:
            self._start_worker()
        if not sent:
            return []
        index = sent[0]
        code = process.exitcode
        how = f"signal {-code}" if code is not None and code < 0 else f"exit status {code}"
        old, new = self._paths[index]
        return [(index, PairResult(old, new, error=f"{old} and {new}: the worker process "
                                                    f"comparing them ended ({how})"))]

    def collect(self, timeout):
        done = []
        busy = [connection for connection, sent in self._sent.items() if sent]
        for connection in multiprocessing.connection.wait(busy, timeout):
            try:
                result = connection.recv()
            except (EOFError, OSError):
                done += self._lost(connection)
                continue
            done.append((self._sent[connection].popleft(), result))
        self._dispatch()
        if not self._tasks:
            self._end_idle()
        return done

    def _end_idle(self):
        """Tells the workers with nothing left to do to end, so that they are
        gone by the time the last pair is in."""
        for connection in [connection for connection, sent in self._sent.items() if not sent]:
            try:
                connection.send(None)
            except OSError:
                pass
            self._ended.append((connection, self._processes.pop(connection)))
            del self._sent[connection]

    def _join_all(self, deadline):
        for connection, process in [*self._ended, *self._processes.items()]:
            process.join(timeout=max(0.0, deadline - time.monotonic()))
            if process.is_alive():
                process.kill()
                process.join()
            connection.close()
        self._processes.clear()
        self._sent.clear()
        self._ended.clear()

    def _last_results(self, deadline):
        """What the stopped workers still send: every result already in a
        pipe, and that of each page being written."""
        done = []
        waiting = [connection for connection, sent in self._sent.items() if sent]
        while waiting and time.monotonic() < deadline:
            for connection in multiprocessing.connection.wait(
                    waiting, max(0.0, deadline - time.monotonic())):
                try:
                    result = connection.recv()
                except (EOFError, OSError):  # the worker has ended
                    waiting.remove(connection)
                    continue
                sent = self._sent[connection]
                done.append((sent.popleft(), result))
                if not sent:
                    waiting.remove(connection)
        return done

    def stop(self):
        """Stops the workers at once; returns the results they had finished."""
        for process in self._processes.values():
            process.terminate()
        deadline = time.monotonic() + self.STOP_WAIT
        done = self._last_results(deadline)
        self._join_all(deadline)
        return done

    def close(self):
        for connection in self._processes:
            try:
                connection.send(None)
            except OSError:
                pass
        self._join_all(time.monotonic() + self.STOP_WAIT)


class DaskPool:
    """The pairs as tasks of a Dask distributed cluster.  The workers open the
    files themselves: they must see the same paths (relative ones are made
    absolute here) and import blockalign and the module.  The pages come back
    with the results, since the workers may be on other machines."""

    def __init__(self, address):
        try:
            import distributed
        except ImportError:
            raise InputError("--dask", "needs Dask's distributed package "
                             "(Debian: python3-distributed)") from None
        self._distributed = distributed
        if address.startswith("tls://"):
            _check_tls_configured(distributed, address)
        try:
            self._client = distributed.Client(address, timeout=10, set_as_default=False)
        except Exception as error:  # whatever the address or the network
            raise InputError(address, "cannot reach the Dask scheduler "
                                      f"({str(error) or type(error).__name__})") from None
        self._finished = queue.Queue()
        self._futures = []

    def start(self, tasks):
        absolute = []
        for pair, *rest in tasks:
            absolute.append((Pair(os.path.abspath(pair.old), os.path.abspath(pair.new),
                                  pair.label, pair.error), *rest))
        self._futures = self._client.map(_compare_item, *zip(*absolute), pure=False) \
            if absolute else []
        self._index = {future.key: index for index, future in enumerate(self._futures)}
        self._paths = [(task[0].old, task[0].new) for task in absolute]
        for future in self._futures:
            future.add_done_callback(self._finished.put)

    def collect(self, timeout):
        finished = [future for future in _drain(self._finished, timeout)
                    if future.status != "cancelled"]
        # One request for all the results at hand, not one each.
        gathered = [future for future in finished if future.status == "finished"]
        try:
            results = dict(zip(gathered, self._client.gather(gathered)))
        except Exception:  # one of them is lost after all: asked for one by one
            results = {}
        done = []
        for future in finished:
            index = self._index[future.key]
            try:
                done.append((index, results[future] if future in results else future.result()))
            except Exception as error:  # the cluster failed, not the comparison
                old, new = self._paths[index]
                done.append((index, PairResult(old, new, error=(
                    f"{old} and {new}: the cluster could not compare them "
                    f"({type(error).__name__}: {error})"))))
        return done

    def stop(self):
        self._client.cancel(self._futures)
        self.close()
        return []

    def close(self):
        self._client.close()


def _check_tls_configured(distributed, address):
    """A tls:// scheduler takes the cluster's CA and a client certificate
    from Dask's configuration.  Without them the client fails in its
    handshake, and what it leaves half made holds the command for 20 s
    before it can exit."""
    try:
        context = distributed.Security().get_connection_args("client").get("ssl_context")
    except Exception as error:  # a file named there is missing or not a certificate
        raise InputError(address, f"Dask's TLS configuration cannot be used ({error})") from None
    if context is None:
        raise InputError(address, "a tls:// scheduler needs the cluster's CA and a client "
                                  "certificate in Dask's configuration "
                                  "(distributed.comm.tls.ca-file, "
                                  "distributed.comm.tls.client.cert and .client.key)")


def make_pool(jobs=None, dask_address=None):
    """The pool for `-j N` (default: every core) or `--dask ADDRESS`."""
    if dask_address is not None:
        return DaskPool(dask_address)
    if jobs is None:
        jobs = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (
            os.cpu_count() or 1)
    return (ThreadPool if LOCAL_POOL == "threads" else ProcessPool)(jobs)
