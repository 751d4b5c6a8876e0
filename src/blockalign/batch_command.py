"""`blockalign OLD_DIR NEW_DIR` and `blockalign --list PAIRS`: many pairs,
reported in the given order as the comparisons finish.

Standard output gets one line per pair then the totals (`--json`: one object
per pair then a totals object); a pair that fails gets the single
comparison's error line on standard error, and the others go on.  Every
result is written as soon as those before it are, so an interrupted batch
keeps what it finished.
"""

import os
import re
import signal
import sys
import threading
import time
from html import escape
from urllib.parse import quote

from . import batch, comparison, report
from .batch import UNIT_FIGURES
from .progress import Progress
from .units import InputError

EXIT_OK, EXIT_FAILED, EXIT_INTERRUPTED = 0, 2, 130


def _seconds(value):
    return f"{value * 1000:.1f} ms" if value < 1.0 else f"{value:.2f} s"


def _clock(seconds):
    minutes, seconds = divmod(int(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}" if hours else f"{minutes}:{seconds:02d}"


class Tally:
    def __init__(self, total, only_old, only_new):
        self.total = total
        self.only_old, self.only_new = only_old, only_new
        self.compared = self.failed = 0
        self.units = dict.fromkeys(UNIT_FIGURES, 0)
        self.comparing = 0.0  # seconds of all comparisons, however many at once
        self.kind = None
        self.started = time.monotonic()

    def add(self, shown):
        if shown is None:
            self.failed += 1
            return
        self.compared += 1
        for name in UNIT_FIGURES:
            self.units[name] += shown[name]
        self.comparing += shown["seconds"]
        self.kind = self.kind or shown["unit"]

    @property
    def not_done(self):
        return self.total - self.compared - self.failed

    def elapsed(self):
        return time.monotonic() - self.started


# ---------------------------------------------------------------- output

class TextOutput:
    def __init__(self, stream, roots):
        self.stream = stream
        self.roots = roots  # (old, new) for trees, None for a list

    def begin(self, tally):
        if self.roots:
            for root, entries in zip(self.roots, (tally.only_old, tally.only_new)):
                for entry in entries:
                    self.stream.write(f"Only in {root}: {entry}\n")

    def pair(self, pair, result, shown):
        if shown is None:
            return  # its error line is on standard error
        self.stream.write(
            f"{pair.label}: {shown['paired']} paired, {shown['moved']} moved, "
            f"{shown['deleted']} deleted, {shown['inserted']} inserted {shown['unit']}; "
            f"cost {shown['cost']:.6g}, {shown['nodes_expanded']} nodes expanded, "
            f"{_seconds(shown['seconds'])}\n")

    def end(self, tally, interrupted, index_page):
        head = [f"{tally.total} pairs", f"{tally.compared} compared", f"{tally.failed} failed"]
        if interrupted:
            head.append(f"{tally.not_done} not done (interrupted)")
        if self.roots:
            head += [f"{len(tally.only_old)} only in {self.roots[0]}",
                     f"{len(tally.only_new)} only in {self.roots[1]}"]
        units = ", ".join(f"{count} {name}" for name, count in tally.units.items())
        lines = ["Totals: " + ", ".join(head),
                 f"  {tally.kind or 'units'}: {units}",
                 f"  time: {_seconds(tally.elapsed())} elapsed, "
                 f"{_seconds(tally.comparing)} comparing"]
        if index_page:
            lines.append(f"  pages: {index_page}")
        self.stream.write("\n".join(lines) + "\n")


class JsonLinesOutput:
    def __init__(self, stream, roots):
        self.stream = stream

    def begin(self, tally):
        pass

    def _line(self, value):
        self.stream.write(report.json_text(value) + "\n")

    def pair(self, pair, result, shown):
        if result.json_line is not None:
            self.stream.write(result.json_line + "\n")
        else:
            self._line(result.json_object())

    def end(self, tally, interrupted, index_page):
        self._line({"totals": {
            "pairs": tally.total, "compared": tally.compared, "failed": tally.failed,
            "not_done": tally.not_done, "interrupted": interrupted,
            "only_in_old": tally.only_old, "only_in_new": tally.only_new,
            "unit": tally.kind, "units": dict(tally.units),
            "seconds": {"elapsed": tally.elapsed(), "comparing": tally.comparing},
            "index": index_page,
        }})


class WholeWrites:
    """A text stream whose writes are never cut short.  Where the stream
    writes straight to its file (`python3 -u`, PYTHONUNBUFFERED), a signal
    that interrupts a write to a full pipe ends it after what the pipe took,
    and the text stream drops the rest of a long line without a word: here
    the bytes are written again until all are out."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        binary = getattr(self.stream, "buffer", None)
        if binary is None:
            self.stream.write(text)
            return
        self.stream.flush()
        data = memoryview(text.encode(self.stream.encoding or "utf-8",
                                      self.stream.errors or "strict"))
        while data:
            data = data[binary.write(data):]

    def flush(self):
        self.stream.flush()


# ---------------------------------------------------------------- pages

def _page_paths(directory, pairs):
    width = max(4, len(str(len(pairs))))
    paths = []
    for number, pair in enumerate(pairs, start=1):
        stem = re.sub(r"[^A-Za-z0-9._-]+", "_", os.path.basename(pair.new)).strip("._")
        paths.append(os.path.join(directory, f"{number:0{width}d}-{stem[:60] or 'pair'}.html"))
    return paths


def _make_directory(path):
    try:
        os.makedirs(path, exist_ok=True)
    except FileExistsError:
        raise InputError(path, "cannot make the directory (a file has that name)") from None
    except OSError as error:
        raise InputError(path, f"cannot make the directory ({error.strerror or error})") from None


_INDEX_STYLE = """
body { font: 15px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; }
th, td { padding: .25em .6em; border-bottom: 1px solid #ddd; text-align: right; }
th:nth-child(2), td:nth-child(2), td.error { text-align: left; }
tr.failed td { color: #a00; }
"""


def index_page(rows, tally, roots, interrupted):
    """The page listing every pair written, with its figures and a link."""
    kind = tally.kind or "units"
    body = []
    for number, pair, shown, error, page in rows:
        label = escape(pair.label)
        if shown is None:
            body.append(f'<tr class="failed"><td>{number}</td><td>{label}</td>'
                        f'<td class="error" colspan="7">{escape(error)}</td></tr>')
            continue
        link = f'<a href="{escape(quote(os.path.basename(page)))}">{label}</a>'
        cells = [*(shown[name] for name in UNIT_FIGURES), f"{shown['cost']:.6g}",
                 shown["nodes_expanded"], _seconds(shown["seconds"])]
        body.append(f"<tr><td>{number}</td><td>{link}</td>"
                    + "".join(f"<td>{cell}</td>" for cell in cells) + "</tr>")
    only = ""
    if roots:
        for root, entries in zip(roots, (tally.only_old, tally.only_new)):
            if entries:
                items = "".join(f"<li>{escape(entry)}</li>" for entry in entries)
                only += f"<h2>Only in {escape(root)}</h2>\n<ul>{items}</ul>\n"
    state = f", {tally.not_done} not done (interrupted)" if interrupted else ""
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{tally.total} pairs by {escape(kind)}</title>
<style>{_INDEX_STYLE}</style>
</head>
<body>
<h1>{tally.total} pairs by {escape(kind)}</h1>
<p class="totals">{tally.compared} compared, {tally.failed} failed{state}</p>
<table>
<thead><tr><th>#</th><th>pair</th><th>paired</th><th>moved</th><th>deleted</th><th>inserted</th>
<th>cost</th><th>nodes expanded</th><th>time</th></tr></thead>
<tbody>
{chr(10).join(body)}
</tbody>
</table>
{only}</body>
</html>
"""


# ---------------------------------------------------------------- progress

class BatchProgress:
    """Done, failed, elapsed and time left over the pairs, on a terminal only."""

    WIDTH = 24

    def __init__(self, total, tally):
        self.line = Progress()
        self.total = total
        self.tally = tally
        self.done = self.failed = 0

    def count(self, result):
        self.done += 1
        self.failed += not result.compared

    def show(self):
        elapsed = self.tally.elapsed()
        filled = self.WIDTH * self.done // max(1, self.total)
        left = (_clock(elapsed / self.done * (self.total - self.done))
                if self.done else "?")
        self.line.show(f"blockalign: [{'#' * filled}{'.' * (self.WIDTH - filled)}] "
                       f"{self.done}/{self.total} pairs, {self.failed} failed, "
                       f"{_clock(elapsed)} elapsed, {left} left")

    def clear(self):
        self.line.clear()


# ---------------------------------------------------------------- the run

def _gather(args):
    """(pairs, roots or None, only in old, only in new) of the command line."""
    if args.list is not None:
        return batch.list_pairs(args.list), None, [], []
    trees = batch.tree_pairs(*args.files, exclude=args.exclude)
    return trees.pairs, tuple(args.files), trees.only_old, trees.only_new


def main(args, usage_error):
    if args.list is not None and args.files:
        usage_error("give two directories or --list PAIRS, not both")
    if args.jobs is not None and args.dask is not None:
        usage_error("give -j or --dask, not both")
    if args.exclude and args.list is not None:
        usage_error("--exclude applies to two directories, not to --list")
    try:
        pairs, roots, only_old, only_new = _gather(args)
        pages = [None] * len(pairs)
        if args.html:
            _make_directory(args.html)
            pages = _page_paths(args.html, pairs)
        pool = batch.make_pool(args.jobs, args.dask)
    except InputError as error:
        print(f"blockalign: error: {error}", file=sys.stderr)
        return EXIT_FAILED
    except KeyboardInterrupt:  # while walking a large tree or reaching a cluster
        print("blockalign: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED

    tally = Tally(len(pairs), only_old, only_new)
    output = (JsonLinesOutput if args.json else TextOutput)(WholeWrites(sys.stdout), roots)
    progress = BatchProgress(len(pairs), tally)
    rows = []  # (number, pair, figures or None, error, page) for the index page
    finished = {}  # index -> result, waiting for those before it
    written = 0

    def write(index, result):
        progress.clear()
        if not result.compared:
            print(f"blockalign: error: {result.error}", file=sys.stderr)
        shown = result.figures if result.compared else None
        _guarded(output.pair, pairs[index], result, shown)
        tally.add(shown)
        rows.append((index + 1, pairs[index], shown, result.error, pages[index]))

    def finish(index, result):
        if result.page is not None:  # a page that came back with its result
            result = batch.write_result_page(result, pages[index])
        finished[index] = result
        progress.count(result)

    options = comparison.compare_options(args)
    interrupted = False
    with _CtrlC() as ctrl_c:
        try:
            _guarded(output.begin, tally)
            pool.start([(pair, options, page, args.json)
                        for pair, page in zip(pairs, pages)])
            while written < len(pairs) and not ctrl_c.pressed:
                for index, result in pool.collect(timeout=0.25):
                    finish(index, result)
                while written in finished:
                    write(written, finished.pop(written))
                    written += 1
                progress.show()
            if ctrl_c.pressed:
                raise KeyboardInterrupt
            pool.close()
        except KeyboardInterrupt:
            interrupted = True
            for index, result in pool.stop():  # finished in the meantime
                finish(index, result)
            for index in sorted(finished):
                write(index, finished.pop(index))
        progress.clear()

        status = EXIT_INTERRUPTED if interrupted else EXIT_FAILED if tally.failed else EXIT_OK
        index_path = None
        if args.html:
            index_path = os.path.join(args.html, "index.html")
            try:
                comparison.write_page(index_path, index_page(rows, tally, roots, interrupted))
            except InputError as error:
                print(f"blockalign: error: {error}", file=sys.stderr)
                index_path = None
                status = status if interrupted else EXIT_FAILED
        _guarded(output.end, tally, interrupted, index_path)
    if interrupted:
        print("blockalign: interrupted", file=sys.stderr)
    return status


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


def _guarded(write, *arguments):
    """Writes to standard output and flushes, so that each line is out when
    the next pair is still running."""
    try:
        write(*arguments)
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (e.g. `| head`): the rest goes nowhere, the
        # pages are still written.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
