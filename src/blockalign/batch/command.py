"""Many pairs, reported in the given order as the comparisons finish: one
runner for three sources of pairs, two trees (`blockalign OLD_DIR NEW_DIR`),
a list (`blockalign --list PAIRS`) and git revisions (`git blockalign`).

Standard output gets the in-place view of each pair that changed then the
totals (`--format summary`: one line per pair; `--json`: one object per pair
then a totals object); a pair that fails gets the single comparison's error
line on standard error, and the others go on.  Binary files are listed as
`diff -r` lists them, and are not a failure.  Every
result is written as soon as those before it are, so an interrupted batch
keeps what it finished.
"""

import dataclasses
import os
import re
import signal
import sys
import threading
import time
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Tuple

from .. import interrupts, options as command_options, output as command_output
from ..progress import Progress
from ..reading.units import InputError
from . import pairs as batch_pairs, pools
from ..views import in_place
from .outputs import (INTERRUPTED, DiffOutput, IndexRow, JsonLinesOutput, TextOutput,
                      WholeWrites, index_page, text_size)
from .spool import SpooledText
from .work import (BINARY_DIFFER, BINARY_IDENTICAL, UNIT_FIGURES, Pair, Rendering, Task,
                   pair_text, with_page_written)

EXIT_OK, EXIT_DIFFERENT, EXIT_FAILED, EXIT_INTERRUPTED = 0, 1, 2, 130
CLUSTER_LOST = "the cluster was lost"  # why a batch stopped, when not by Ctrl-C


def _clock(seconds):
    minutes, seconds = divmod(int(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}" if hours else f"{minutes}:{seconds:02d}"


class Tally:
    def __init__(self, total, only_old, only_new):
        self.total = total
        self.only_old, self.only_new = only_old, only_new
        self.compared = self.failed = 0
        self.differing = 0  # pairs compared that differ
        self.binary = dict.fromkeys((BINARY_DIFFER, BINARY_IDENTICAL), 0)
        self.units = dict.fromkeys(UNIT_FIGURES, 0)
        self.comparing = 0.0  # seconds of all comparisons, however many at once
        self.kind = None
        self.started = time.monotonic()

    def add(self, result):
        if result.failed:
            self.failed += 1
        elif result.binary is not None:
            self.binary[result.binary] += 1
        else:
            shown = result.figures
            self.compared += 1
            for name in UNIT_FIGURES:
                self.units[name] += getattr(shown, name)
            self.differing += shown.differs
            self.comparing += shown.seconds
            self.kind = self.kind or shown.unit

    @property
    def binary_count(self):
        return sum(self.binary.values())

    @property
    def not_done(self):
        return self.total - self.compared - self.binary_count - self.failed

    def elapsed(self):
        return time.monotonic() - self.started


# ---------------------------------------------------------------- pages

def _page_paths(directory, pairs):
    width = max(4, len(str(len(pairs))))
    paths = []
    for number, pair in enumerate(pairs, start=1):
        # Named after the last path of the label (after "old -> new"): a
        # pair of git revisions names its sides REV:PATH, or /dev/null.
        last = os.path.basename(pair.label.split(" -> ")[-1])
        stem = re.sub(r"[^A-Za-z0-9._-]+", "_", last).strip("._")
        paths.append(os.path.join(directory, f"{number:0{width}d}-{stem[:60] or 'pair'}.html"))
    return paths


def _make_directory(path):
    try:
        os.makedirs(path, exist_ok=True)
    except FileExistsError:
        raise InputError(path, "cannot make the directory (a file has that name)") from None
    except OSError as error:
        raise InputError(path, f"cannot make the directory ({error.strerror or error})") from None


# ---------------------------------------------------------------- progress

class BatchProgress:
    """Done, failed, elapsed and time left over the pairs, on a terminal only."""

    WIDTH = 24

    def __init__(self, total, tally, prog):
        self.line = Progress()
        self.prog = prog
        self.total = total
        self.tally = tally
        self.done = self.failed = 0

    def count(self, result):
        self.done += 1
        self.failed += result.failed

    def show(self):
        elapsed = self.tally.elapsed()
        filled = self.WIDTH * self.done // max(1, self.total)
        left = (_clock(elapsed / self.done * (self.total - self.done))
                if self.done else "?")
        self.line.show(f"{self.prog}: [{'#' * filled}{'.' * (self.WIDTH - filled)}] "
                       f"{self.done}/{self.total} pairs, {self.failed} failed, "
                       f"{_clock(elapsed)} elapsed, {left} left")

    def clear(self):
        self.line.clear()


# ---------------------------------------------------------------- the run

@dataclass
class Source:
    """Where a batch's pairs come from: two trees, a list, or git revisions."""
    pairs: List[Pair]
    roots: Optional[Tuple[str, str]] = None  # two trees, which the "Only in" lines name
    only_old: List[str] = field(default_factory=list)
    only_new: List[str] = field(default_factory=list)
    # The texts of pair i, read when its task is handed out (git's blobs);
    # None where the pairs are files, which the workers read.
    texts: Optional[Callable[[int], Tuple[bytes, bytes]]] = None


class _Tasks(Sequence):
    """The pools' tasks, each made when a pool takes it, so that a source's
    texts are read a pair at a time: a text that cannot be read fails its
    pair alone.  Tasks whose texts are read here (`made_here`) are made in
    this process; the others, in a worker forked from it, are looked up
    there."""

    def __init__(self, source, options, pages, rendering):
        self.source, self.options, self.pages = source, options, pages
        self.rendering = rendering
        self.made_here = source.texts is not None

    def __len__(self):
        return len(self.source.pairs)

    def __getitem__(self, index):
        pair = self.source.pairs[index]
        if self.source.texts is not None and pair.error is None:
            try:
                pair = dataclasses.replace(pair, texts=self.source.texts(index))
            except InputError as error:
                pair = dataclasses.replace(pair, error=str(error))
        return Task(pair, self.options, self.pages[index], self.rendering)


def _gather(args):
    """The pairs of the command line: two trees or a list."""
    if args.list is not None:
        return Source(batch_pairs.list_pairs(args.list))
    trees = batch_pairs.tree_pairs(*args.files, exclude=args.exclude)
    return Source(trees.pairs, tuple(args.files), trees.only_old, trees.only_new)


def main(args, usage_error):
    if args.list is not None and args.files:
        usage_error("give two directories or --list PAIRS, not both")
    if args.exclude and args.list is not None:
        usage_error("--exclude applies to two directories, not to --list")
    return run(args, usage_error, lambda: _gather(args))


def run(args, usage_error, gather, prog="blockalign"):
    """Compares the pairs of the Source that `gather()` makes, as the options
    `args` say, and writes them out; returns the exit status.  A source that
    cannot be made (InputError) is an error of the command."""
    if args.jobs is not None and args.dask is not None:
        usage_error("give -j or --dask, not both")
    try:
        source = gather()
        pairs = source.pairs
        pages = [None] * len(pairs)
        if args.html:
            _make_directory(args.html)
            pages = _page_paths(args.html, pairs)
        pool = pools.make_pool(args.jobs, args.dask)
    except InputError as error:
        print(f"{prog}: error: {error}", file=sys.stderr)
        return EXIT_FAILED
    except KeyboardInterrupt:  # while walking a large tree or reaching a cluster
        return interrupts.interrupted(prog)

    tally = Tally(len(pairs), source.only_old, source.only_new)
    roots = source.roots
    stream = WholeWrites(sys.stdout)
    if args.json:
        rendering = Rendering(json=True)
        output = JsonLinesOutput(stream, roots)
    elif args.format == "summary":
        rendering = Rendering()
        output = TextOutput(stream, roots)
    else:
        # Decided here once, for the workers, which write nowhere themselves.
        rendering = Rendering(view=in_place.Settings(
            args.context, command_output.colour_wanted(args.color)))
        output = DiffOutput(stream, roots)
    progress = BatchProgress(len(pairs), tally, prog)
    # What the index page shows of each pair written, and only with --html:
    # a batch keeps nothing else of a pair once it is written.
    rows = [] if args.html else None
    finished = {}  # index -> result, waiting for those before it
    waiting = _Waiting()
    written = 0
    tasks = _Tasks(source, command_options.compare_options(args), pages, rendering)

    def write(ready):
        """Writes `ready`, results in order, each flushed as it is written."""
        if ready:
            progress.clear()
        for index, result in ready:
            if result.failed:
                print(f"{prog}: error: {result.error}", file=sys.stderr)
            waiting.taken(result)
            if result.text is None:  # a result the pool made: a worker lost, say
                result.text = pair_text(pairs[index], result, rendering, pages[index])
            command_output.guarded(output.pair, pairs[index], result)
            if isinstance(result.text, SpooledText):  # not written: the output is gone
                result.text.close()
            tally.add(result)
            if rows is not None:
                rows.append(IndexRow(index + 1, pairs[index].label, result.figures,
                                     result.error, result.binary, pages[index]))

    def finish(index, result):
        # A page that came back with its result (threads, Dask) is written here.
        result = with_page_written(Task(pairs[index], None, pages[index], rendering), result)
        finished[index] = result
        waiting.add(result)
        progress.count(result)

    def nothing_to_write():
        # Standard output gone (its reader, or an error noted for the end)
        # and no page asked for: the rest of the pairs would go nowhere.
        return not args.html and command_output.output_lost()

    stopped = None
    with _CtrlC() as ctrl_c:
        try:
            command_output.guarded(output.begin, tally)
            pool.start(tasks)
            while written < len(pairs) and not ctrl_c.pressed and not nothing_to_write():
                for index, result in pool.collect(timeout=0.25, hand_out=waiting.room()):
                    finish(index, result)
                ready = []
                while written in finished:
                    ready.append((written, finished.pop(written)))
                    written += 1
                write(ready)
                progress.show()
            if ctrl_c.pressed:
                raise KeyboardInterrupt
            if written < len(pairs):
                pool.stop()
            else:
                pool.close()
        except (KeyboardInterrupt, pools.PoolLost) as reason:
            stopped = INTERRUPTED if isinstance(reason, KeyboardInterrupt) else CLUSTER_LOST
            if stopped != INTERRUPTED:
                progress.clear()
                print(f"{prog}: error: {reason}", file=sys.stderr)
            for index, result in pool.stop():  # finished in the meantime
                finish(index, result)
            write([(index, finished.pop(index)) for index in sorted(finished)])
        progress.clear()

        status = (EXIT_INTERRUPTED if stopped == INTERRUPTED
                  else EXIT_FAILED if tally.failed or stopped else EXIT_OK)
        changed = tally.binary[BINARY_DIFFER] or tally.differing or any(
            pair.modes is not None and pair.modes.lines() for pair in pairs)  # git's modes
        if status == EXIT_OK and args.exit_code and (changed or tally.only_old or tally.only_new):
            status = EXIT_DIFFERENT
        index_path = None
        if args.html:
            index_path = os.path.join(args.html, "index.html")
            try:
                command_output.write_page(index_path, index_page(rows, tally, roots, stopped))
            except InputError as error:
                print(f"{prog}: error: {error}", file=sys.stderr)
                index_path = None
                status = status if stopped == INTERRUPTED else EXIT_FAILED
        command_output.guarded(output.end, tally, stopped, index_path)
    if stopped == INTERRUPTED:
        interrupts.interrupted(prog)
    return status


class _Waiting:
    """The results waiting for those before them, and the bytes of their
    texts, in files (from worker processes) and in memory (from threads and
    Dask): while they are more than MOST_RESULTS, or their texts more than
    MOST_BYTES in files or MOST_IN_MEMORY in memory, the pool starts no new
    pair, so that a pair that takes long cannot leave the rest of the batch
    piling up behind it without a bound."""

    MOST_RESULTS = 16384
    MOST_BYTES = 256 * 1024 * 1024
    MOST_IN_MEMORY = 32 * 1024 * 1024

    def __init__(self):
        self.count = self.in_files = self.in_memory = 0

    def _held(self, result, count):
        self.count += count
        size = text_size(result.text) * count
        if isinstance(result.text, SpooledText):
            self.in_files += size
        else:
            self.in_memory += size

    def add(self, result):
        self._held(result, 1)

    def taken(self, result):
        self._held(result, -1)

    def room(self):
        return (self.count < self.MOST_RESULTS and self.in_files < self.MOST_BYTES
                and self.in_memory < self.MOST_IN_MEMORY)


class _CtrlC:
    """While the pairs are compared and written, Ctrl-C is noted instead of
    raised, so that it never cuts a line of output, a page or a result in
    half: the loop looks at it after each wait of at most a quarter of a
    second.  Where SIGINT has a handler of its own (or is ignored), or away
    from the main thread, it is left alone."""

    def __init__(self):
        self.pressed = False
        self._installed = False

    def _note(self, signum, frame):
        self.pressed = True

    def __enter__(self):
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            signal.signal(signal.SIGINT, self._note)
            self._installed = True
        return self

    def __exit__(self, *exception):
        if self._installed:
            signal.signal(signal.SIGINT, signal.default_int_handler)
