"""The pools that compare a batch's pairs: worker processes (or threads) on
the cores of one machine, or a Dask cluster.

A pool takes the tasks (a sequence of `work.Task`), runs `compare_item` on
each and hands back `(index, result)` as the comparisons finish, in any
order, and when stopped those finished in the meantime; the command puts
them back in the given order.  `collect(timeout, hand_out=False)` starts no
new pair, for a batch that holds enough results waiting for their turn.  A
local pool looks a task up in its sequence only when it hands the task out:
where a task carries its texts (git's blobs), they are then read one pair
at a time, not all before the first comparison.
"""

import asyncio
import codecs
import collections
import contextlib
import dataclasses
import gc
import logging
import multiprocessing
import os
import queue
import selectors
import signal
import sys
import threading
import time
from typing import NamedTuple, Optional

from .. import quoting
from ..alignment import search
from ..reading.units import InputError
from . import spool
from .work import PairResult, Task, compare_item, with_page_written

# How -j N runs the comparisons on one machine, "threads" or "processes".
# Threads only run in parallel while the native search runs without the GIL;
# docs/performance.md ("Many pairs") gives the measurement behind the choice.
LOCAL_POOL = "processes"

# Without -j, a worker is added only while each would have at least this
# many seconds of comparisons left: a worker costs a few milliseconds to
# start, and its first pair runs slower while its pages are copied.
WORK_PER_WORKER = 0.05


class PoolLost(Exception):
    """The pool cannot go on (a Dask cluster whose scheduler is gone): the
    batch stops, with this message."""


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
        self._room = threading.Event()  # cleared while the batch holds enough results
        self._room.set()

    def start(self, tasks):
        pending = enumerate(tasks)
        lock = threading.Lock()

        def work():
            while True:
                self._room.wait()
                if self._stopped.is_set():
                    return
                with lock:
                    item = next(pending, None)
                if item is None:
                    return
                index, task = item
                self._results.put((index, compare_item(*task)))

        for _ in range(min(self.workers, len(tasks))):
            threading.Thread(target=work, name="blockalign-pair", daemon=True).start()

    def collect(self, timeout, hand_out=True):
        (self._room.set if hand_out else self._room.clear)()
        return _drain(self._results, timeout)

    def stop(self):
        """Lets the threads end after their pair; returns the results in."""
        self.close()
        return _drain(self._results, 0)

    def close(self):
        self._stopped.set()
        self._room.set()


def _warm_up():
    """What every comparison needs first, done once before the workers are
    forked so that none of them does it again."""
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


class _Answer(NamedTuple):
    """A worker's message for one pair: its result, the seconds the worker
    spent on it, and the size of its text when the text follows as a file
    (spool.SpooledText) rather than in the result."""
    result: PairResult
    seconds: float
    spooled: Optional[int] = None


def _answer(result: PairResult, seconds):
    """The message for `result` and the descriptor of the file that follows
    it, if any.  The text is encoded here as the batch's standard output
    encodes it (this process's copy of it); where it cannot be, it goes as
    text, for the batch to write or fail on as it would."""
    stream = sys.stdout
    text = result.text
    if text and getattr(stream, "buffer", None) is not None:
        try:
            data = text.encode(stream.encoding or "utf-8", stream.errors or "strict")
        except (UnicodeError, LookupError):
            data = None
        if data is not None:
            if len(data) > spool.INLINE_MOST and spool.AVAILABLE:
                result.text = None
                return _Answer(result, seconds, len(data)), spool.hold(data)
            result.text = data
    return _Answer(result, seconds), None


def _serve(connection, tasks):
    """A worker process: compares the pairs it is sent, a list of (index,
    task) at a time, until it gets None; a task of None is looked up in its
    own copy of `tasks`.  Each pair's answer goes back as soon as it is done.

    It writes each page itself: otherwise every page would pass through the
    batch, which would then spend its time receiving and writing them while
    the workers wait.  Once a pair is compared, the batch's stop waits until
    its answer is in the pipe: a stopped batch then never leaves a
    half-written temporary file, and gets the answer of every pair finished,
    so that every page on disk is listed.  The batch gone, the worker ends
    without a word."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the batch decides when to stop
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    # -j N workers: one thread each, read by the search's pool at its start
    # in this process.
    os.environ["COST_THREADS"] = "1"
    while True:
        try:
            sent = connection.recv()
        except (EOFError, OSError):  # the batch is gone
            return
        if sent is None:
            return
        for index, task in sent:
            started = time.perf_counter()
            task = Task(*(task if task is not None else tasks[index]))
            result = compare_item(*task)
            with _stop_held():
                result = with_page_written(task, result)
                answer, fd = _answer(result, time.perf_counter() - started)
                try:
                    connection.send(answer)
                    if fd is not None:
                        spool.send_fd(connection, fd)
                except OSError:  # the batch is gone
                    return
                finally:
                    if fd is not None:
                        os.close(fd)


class _Worker:
    """A forked process serving pairs on `connection`: what the pool needs of
    multiprocessing's Process, which takes about twice as long to start.

    The child closes `inherited`, the batch's ends of every pipe, its own
    included: the batch's death, however it comes, is then the end of the
    pipe for every worker, and none is left waiting for ever.  Whatever ends
    it, it prints nothing: the batch reports the pair it was on and how it
    ended."""

    def __init__(self, connection, inherited, tasks):
        self.exitcode = None
        self.pid = os.fork()
        if self.pid == 0:
            status = 1
            try:
                for other in inherited:
                    other.close()
                spool.close_inherited()
                _serve(connection, tasks)
                status = 0
            except BaseException:
                pass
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
    """Up to N worker processes.  Each is sent the pairs a few at a time
    (fewer as the end nears, one at a time at the end), with as many more
    waiting in its pipe, so that it starts on the next pair without waiting
    for us; its answers come back a pair at a time, in the order sent, so
    which pair a worker was on when it died (killed for memory, say) is
    known: it is reported as failed, and those waiting go back to the
    others, with a new worker started.  Near the end a worker gets a pair
    only when there is one left for every worker, and a worker with nothing
    more to do is told to end at once.

    `adaptive` (the default -j) starts with one worker and adds one only
    while each would have WORK_PER_WORKER seconds of comparisons or more,
    as far as the pairs done and those under way tell."""

    QUEUED = 2  # lots of pairs sent to a worker and not answered yet, at most
    LOT_MOST = 16  # pairs sent to a worker at once, at most
    STOP_WAIT = 5.0  # seconds for the workers to end before they are killed

    def __init__(self, workers, adaptive=False):
        self.workers = workers
        self.adaptive = adaptive
        self._sent = {}  # connection -> indices sent, not answered, the one being compared first
        self._processes = {}  # connection -> process
        self._ended = []  # (connection, process) told to end, not joined yet
        self._selector = selectors.DefaultSelector()
        self._since = {}  # connection -> when, as seen from here, its current pair started
        self._answered = 0
        self._work = 0.0  # the workers' seconds on the pairs answered
        self._count = 0
        self._names = {}  # index -> (old, new) of the tasks made here and sent

    @property
    def started(self):
        """How many workers were started, however many are left."""
        return self._count

    def _start_worker(self):
        # A child that writes to a stream it inherits would also write out
        # whatever we had not flushed.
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
                                       *(connection for connection, _ in self._ended)],
                              self._all)
        finally:
            gc.unfreeze()
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
        theirs.close()
        self._processes[ours] = process
        self._sent[ours] = collections.deque()
        self._selector.register(ours, selectors.EVENT_READ)
        self._count += 1

    def start(self, tasks):
        self._all = tasks
        # A sequence whose tasks read from this process (git's blobs) has
        # them made here; the others are looked up by the workers.
        self._made_here = getattr(tasks, "made_here", False)
        self._tasks = list(range(len(tasks)))
        self._tasks.reverse()  # popped from the end, in the given order
        if tasks:
            _warm_up()
        # Each worker is at work before the next is forked.
        for _ in range(min(1 if self.adaptive else self.workers, len(tasks))):
            self._start_worker()
            self._dispatch()

    def _lot(self):
        # Planned for every worker there may be: with one worker started so
        # far, the next have their share left.
        return max(1, min(self.LOT_MOST, len(self._tasks) // (4 * self.workers)))

    def _dispatch(self):
        # Every worker gets its first lot before any gets a second, and a
        # second only while there is one left for every worker.
        lot = self._lot()
        for depth in range(1, self.QUEUED + 1):
            for connection, sent in self._sent.items():
                if len(sent) < (depth - 1) * lot + 1 and self._tasks and (
                        depth == 1 or len(self._tasks) >= len(self._sent) * lot):
                    self._send(connection, sent, lot)

    def _send(self, connection, sent, lot):
        indices = [self._tasks.pop() for _ in range(min(lot, len(self._tasks)))]
        message = [(index, self._all[index] if self._made_here else None) for index in indices]
        for index, task in message:
            if task is not None:  # its names, should its worker die, without reading it again
                self._names[index] = task[0].old, task[0].new
        try:
            connection.send(message)
        except OSError:  # the worker is gone: collect() finds out
            self._tasks.extend(reversed(indices))
            return
        if not sent:
            self._since[connection] = time.monotonic()
        sent.extend(indices)

    def _grow(self):
        """Adds workers while each would have enough to do."""
        busy = [connection for connection, sent in self._sent.items() if sent]
        if not self._tasks or len(self._sent) >= self.workers:
            return
        now = time.monotonic()
        seconds = self._work + sum(now - self._since[connection] for connection in busy)
        per_pair = seconds / max(1, self._answered + len(busy))
        left = len(self._tasks) + sum(map(len, self._sent.values()))
        wanted = min(self.workers, int(per_pair * left / WORK_PER_WORKER))
        while len(self._sent) < wanted and self._tasks:
            self._start_worker()
            self._dispatch()

    def _forget(self, connection):
        self._selector.unregister(connection)
        self._since.pop(connection, None)
        return self._processes.pop(connection), self._sent.pop(connection)

    def _lost(self, connection):
        process, sent = self._forget(connection)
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
        old, new = self._names.get(index) or (self._all[index][0].old, self._all[index][0].new)
        return [(index, PairResult(old, new, error=f"{quoting.shown(old)} and "
                                                    f"{quoting.shown(new)}: the worker process "
                                                    f"comparing them ended ({how})"))]

    def _receive(self, connection):
        """The next answer on `connection`, as (index, result)."""
        answer = connection.recv()
        result = answer.result
        if answer.spooled is not None:
            result.text = spool.SpooledText(spool.receive_fd(connection), answer.spooled)
        sent = self._sent[connection]
        self._answered += 1
        self._work += answer.seconds
        self._since[connection] = time.monotonic()
        index = sent.popleft()
        self._names.pop(index, None)
        return index, result

    def collect(self, timeout, hand_out=True):
        done = []
        if any(self._sent.values()):
            for key, _ in self._selector.select(timeout):
                connection = key.fileobj
                if connection not in self._sent:  # lost while reading another
                    continue
                try:
                    done.append(self._receive(connection))
                except (EOFError, OSError):
                    done += self._lost(connection)
        elif timeout:
            time.sleep(min(timeout, 0.01))
        if hand_out:
            if self.adaptive:
                self._grow()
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
            process, _ = self._forget(connection)
            self._ended.append((connection, process))

    def _join_all(self, deadline):
        ending = self._ended
        for connection in list(self._processes):
            process, _ = self._forget(connection)
            ending.append((connection, process))
        self._ended = []
        for connection, process in ending:
            process.join(timeout=max(0.0, deadline - time.monotonic()))
            if process.is_alive():
                process.kill()
                process.join()
            connection.close()

    def _last_results(self, deadline):
        """What the stopped workers still send: every answer already in a
        pipe, and that of each page being written."""
        done = []
        while any(self._sent.values()) and time.monotonic() < deadline:
            for key, _ in self._selector.select(max(0.0, deadline - time.monotonic())):
                connection = key.fileobj
                if not self._sent.get(connection):
                    continue
                try:
                    done.append(self._receive(connection))
                except (EOFError, OSError):  # the worker has ended
                    self._sent[connection].clear()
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


class LotDone(NamedTuple):
    """What a Dask task gives back: (index, result) of each of its pairs,
    and the seconds they took together."""
    results: list
    seconds: float


def compare_lot(items, options, rendering) -> LotDone:
    """A Dask task: the pairs `items`, each (index, pair, page path), compared
    in turn, each page in its result, since the worker may be on another
    machine; each text encoded as UTF-8, where it can be, which the batch
    then writes as it comes.  As a -j worker, a Dask worker's searches take
    one thread each, unless its environment sets COST_THREADS (read by the
    search's pool when it starts in that process): the pairs themselves
    keep every core busy."""
    os.environ.setdefault("COST_THREADS", "1")
    started = time.perf_counter()
    results = []
    for index, pair, page_path in items:
        result = compare_item(pair, options, page_path, rendering)
        try:
            result.text = result.text.encode("utf-8")
        except UnicodeError:
            pass  # a lone surrogate: the batch writes it as its stream does
        results.append((index, result))
    return LotDone(results, time.perf_counter() - started)


def _quiet_client_logs():
    """The client's own news (a lost scheduler, its attempts to reconnect,
    what it left half done when closed) comes as log records with
    tracebacks, on the handlers Dask gives its loggers and on others' (the
    module's logger of the code it ran): the batch says what matters in a
    line of its own.  Where logging is not set up, records nobody handles
    are dropped, not printed."""
    for handler in logging.getLogger("distributed").handlers:
        handler.setLevel(logging.CRITICAL + 1)
    root = logging.getLogger()
    if not root.handlers:
        root.addHandler(logging.NullHandler())


class DaskPool:
    """The pairs as tasks of a Dask distributed cluster, a few pairs a task
    (fewer as the end nears), a few tasks for each of the cluster's threads
    at a time.  The workers open the files themselves, unless the texts
    travel with the pairs: they must see the same paths (relative ones are
    made absolute here) and import blockalign and the module.  The pages
    come back with the results.

    Nothing here waits on the cluster without a bound: each task's results
    are fetched in the client's own event loop as soon as it is done (from
    the worker, which then sends them once, where the client can reach the
    workers), while the batch goes on, so that Ctrl-C is seen within a quarter of a second
    at every moment; and a scheduler that goes away (the client then gives
    up every task) stops the batch with PoolLost."""

    LOT_MOST = 256
    LOT_FIRST = 8  # pairs a task, at most, until the first are done
    LOT_SECONDS = 0.1  # a task's work, at least, once a pair's time is known
    LOT_BYTES = 4 * 1024 * 1024  # a task's results, at most, once a pair's size is known
    QUEUED = 2  # tasks submitted for each thread of the cluster, at most
    CLOSE_WAIT = 5.0
    REACH_WAIT = 5.0  # seconds for a worker to answer the client, to be fetched from directly
    FETCHED_MOST = 4

    def __init__(self, address):
        try:
            import distributed
        except ImportError:
            raise InputError("--dask", "needs Dask's distributed package "
                             "(Debian: python3-distributed)") from None
        self.address = address
        _quiet_client_logs()
        if address.startswith("tls://"):
            _check_tls_configured(distributed, address)
        # Made in two steps, so that a client interrupted while it connects
        # (Ctrl-C) can be marked closed: otherwise, collected at exit, it
        # would try to close itself, wait 20 s, and print a traceback.
        self._client = distributed.Client.__new__(distributed.Client)
        try:
            self._client.__init__(address, timeout=10, set_as_default=False)
        except BaseException as error:
            self._client.status = "closed"
            if not isinstance(error, Exception):
                raise
            raise InputError(address, "cannot reach the Dask scheduler "
                                      f"({str(error) or type(error).__name__})") from None
        # The texts come as UTF-8: written as they come to a stream of that
        # encoding, decoded for any other.
        encoding = getattr(sys.stdout, "encoding", None) or "utf-8"
        self._as_utf8 = codecs.lookup(encoding).name == "utf-8"
        workers = self._client.scheduler_info().get("workers", {})
        self._threads = max(1, sum(worker.get("nthreads", 1) for worker in workers.values()))
        # Results come from the workers themselves once one is seen to answer
        # the client; until then, and for good where none does (workers
        # behind a gateway), through the scheduler, as Dask fetches them.
        self._direct = False
        if workers:
            asyncio.run_coroutine_threadsafe(self._reach(next(iter(workers))),
                                             self._client.loop.asyncio_loop)
        self._fetched = queue.Queue()  # fetches done, from the client's loop
        self._slots = asyncio.Semaphore(self.FETCHED_MOST)  # used in the client's loop
        self._fetching = {}  # fetch (a concurrent future) -> its lot's indices
        self._pairs_done = 0
        self._seconds_done = 0.0  # the workers' seconds on them
        self._bytes_done = 0  # of their texts and pages

    def start(self, tasks):
        self._all = tasks
        self._next = 0
        self._submit()

    def _lot(self):
        """Fewer pairs a task as the end nears, so that the threads finish
        together; but each task, as far as the pairs done tell, has
        LOT_SECONDS of work or more, since the cluster spends some
        milliseconds on each, and no more than LOT_BYTES of results, which
        a worker sends while it compares the next.  Until then, LOT_FIRST
        pairs at most."""
        left = len(self._all) - self._next
        lot = left // (4 * self._threads)
        most = self.LOT_FIRST
        if self._pairs_done:
            per_pair = self._seconds_done / self._pairs_done
            lot = max(lot, min(int(self.LOT_SECONDS / max(per_pair, 1e-6)),
                               -(-left // self._threads)))
            most = min(self.LOT_MOST,
                       self.LOT_BYTES * self._pairs_done // max(1, self._bytes_done))
        return max(1, min(most, lot))

    async def _reach(self, worker):
        try:
            await asyncio.wait_for(self._client.rpc(worker).identity(), self.REACH_WAIT)
        except Exception:  # not from here: through the scheduler, then
            return
        self._direct = True

    async def _fetch(self, future):
        """The results of one task, once it is done (or its fault), fetched
        while fewer than FETCHED_MOST tasks' results are in this process and
        not yet taken: a batch slower to write than the cluster is to
        compare then leaves them on the workers."""
        await self._slots.acquire()
        try:
            [results] = await self._client._gather([future], direct=self._direct)
        except BaseException:
            self._slots.release()
            raise
        return results

    def _submit(self):
        """Tops the tasks up, in one request for all that are added."""
        lots, options, rendering = [], None, None
        while self._next < len(self._all) and (
                len(self._fetching) + len(lots) < self.QUEUED * self._threads):
            indices = range(self._next, min(len(self._all), self._next + self._lot()))
            self._next = indices.stop
            items = []
            for index in indices:
                pair, options, page_path, rendering = Task(*self._all[index])
                if pair.texts is None:  # read where the task runs
                    pair = dataclasses.replace(pair, old=os.path.abspath(pair.old),
                                               new=os.path.abspath(pair.new))
                items.append((index, pair, page_path))
            lots.append(items)
        if not lots:
            return
        futures = self._client.map(compare_lot, lots, options=options, rendering=rendering,
                                   pure=False)
        loop = self._client.loop.asyncio_loop
        for future, items in zip(futures, lots):
            fetch = asyncio.run_coroutine_threadsafe(self._fetch(future), loop)
            self._fetching[fetch] = [index for index, _, _ in items]
            fetch.add_done_callback(self._fetched.put)  # called in the client's loop

    def _lost(self):
        raise PoolLost(f"{self.address}: the Dask scheduler is gone")

    def _failed(self, indices, error):
        results = []
        for index in indices:
            pair = Task(*self._all[index]).pair
            results.append((index, PairResult(pair.old, pair.new, error=(
                f"{quoting.shown(pair.old)} and {quoting.shown(pair.new)}: the cluster could "
                f"not compare them ({type(error).__name__}: {error})"))))
        return results

    def _take(self, fetch):
        indices = self._fetching.pop(fetch, None)
        if indices is None or fetch.cancelled():
            return []
        error = fetch.exception()
        if error is None:
            self._client.loop.asyncio_loop.call_soon_threadsafe(self._slots.release)
            done = fetch.result()
            self._pairs_done += len(done.results)
            self._seconds_done += done.seconds
            self._bytes_done += sum(len(result.text or "") + len(result.page or "")
                                    for _, result in done.results)
            if not self._as_utf8:
                for _, result in done.results:
                    if isinstance(result.text, bytes):
                        result.text = result.text.decode("utf-8")
            return done.results
        # A task the scheduler gave up on (its workers died, say) fails its
        # pairs; one the client gave up with its scheduler stops the batch.
        if self._client.status != "running" or isinstance(error, asyncio.CancelledError):
            self._lost()
        return self._failed(indices, error)

    def collect(self, timeout, hand_out=True):
        if self._client.status != "running":
            self._lost()
        done = []
        for fetch in _drain(self._fetched, timeout):
            done += self._take(fetch)
        if hand_out:
            self._submit()
        return done

    def stop(self):
        """Returns the results fetched already, and lets the rest go."""
        done = []
        for fetch in _drain(self._fetched, 0):
            if not fetch.cancelled() and fetch.exception() is None:
                done += self._take(fetch)
        self.close()
        return done

    def close(self):
        for fetch in list(self._fetching):
            fetch.cancel()
        self._fetching.clear()
        try:
            self._client.close(timeout=self.CLOSE_WAIT)
        except Exception:  # a scheduler gone: nothing more to tell it
            pass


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


def cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (
        os.cpu_count() or 1)


def make_pool(jobs=None, dask_address=None):
    """The pool for `-j N` (default: as many workers as the pairs can use,
    up to every core) or `--dask ADDRESS`."""
    if dask_address is not None:
        return DaskPool(dask_address)
    if LOCAL_POOL == "threads":
        return ThreadPool(jobs or cores())
    return ProcessPool(jobs, adaptive=False) if jobs is not None else ProcessPool(
        cores(), adaptive=True)
