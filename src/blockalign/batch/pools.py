"""The pools that compare a batch's pairs: threads or worker processes on
every core of one machine, or a Dask cluster.

A pool takes the pairs, runs `compare_pair` on each and hands back
`(index, result)` as the comparisons finish, in any order, and when stopped
those finished in the meantime; the command puts them back in the given
order.  A local pool looks a task up in its sequence only when it hands the
task out: where a task carries its texts (git's blobs), they are then read
one pair at a time, not all before the first comparison.
"""

import collections
import contextlib
import dataclasses
import gc
import multiprocessing
import multiprocessing.connection
import os
import queue
import signal
import sys
import threading
import time
import traceback

from .. import quoting
from ..alignment import search
from ..reading.units import InputError
from .work import PairResult, command_defaults, compare_item, write_result_page

# How -j N runs the comparisons on one machine, "threads" or "processes".
# Threads only run in parallel while the native search runs without the GIL;
# docs/performance.md ("Many pairs") gives the measurement behind the choice.
LOCAL_POOL = "processes"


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
        pending = enumerate(tasks)
        lock = threading.Lock()

        def work():
            while not self._stopped.is_set():
                with lock:
                    item = next(pending, None)
                if item is None:
                    return
                index, arguments = item
                self._results.put((index, compare_item(*arguments)))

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
    command_defaults()
    try:
        search.load_module()
    except search.SearchError:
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
    # -j N workers: one thread each, read by the search's pool at its start
    # in this process.
    os.environ["COST_THREADS"] = "1"
    while True:
        try:
            task = connection.recv()
        except EOFError:  # the batch is gone
            return
        if task is None:
            return
        result = compare_item(*task)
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
            except (AttributeError, OSError, ValueError):  # None: closed when we started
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
        self._all = tasks
        self._paths = {}  # index -> (old, new) of the pairs sent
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
                    task = self._all[index]
                    self._paths[index] = task[0].old, task[0].new
                    try:
                        connection.send(task)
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
        return [(index, PairResult(old, new, error=f"{quoting.shown(old)} and "
                                                    f"{quoting.shown(new)}: the worker process "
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
    files themselves, unless the texts travel with the pairs: they must see
    the same paths (relative ones are made absolute here) and import
    blockalign and the module.  The pages come back with the results, since
    the workers may be on other machines."""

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
            if pair.texts is None:  # read where the task runs
                pair = dataclasses.replace(pair, old=os.path.abspath(pair.old),
                                           new=os.path.abspath(pair.new))
            absolute.append((pair, *rest))
        self._futures = self._client.map(compare_item, *zip(*absolute), pure=False) \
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
                    f"{quoting.shown(old)} and {quoting.shown(new)}: the cluster could not "
                    f"compare them "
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
