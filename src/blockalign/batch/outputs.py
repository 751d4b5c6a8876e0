"""What a batch writes on standard output: the in-place view of each pair
that changed, a line per pair (`--format summary`) or a JSON line, then the
totals; and the index page of `--html DIR`."""

import errno
import os
from html import escape
from typing import NamedTuple, Optional
from urllib.parse import quote

from .. import quoting
from ..views import json_report
from .spool import SpooledText
from .work import BINARY_DIFFER, BINARY_WORDS, UNIT_FIGURES, Figures, seconds_shown


def binary_shown(tally):
    return f"{tally.binary_count} binary ({tally.binary[BINARY_DIFFER]} differ)"


def stopped_shown(tally, stopped):
    return f"{tally.not_done} not done ({stopped})"


class TextOutput:
    """`--format summary`: the "Only in" lines first, then each pair's line
    (made by its worker) and the totals."""

    def __init__(self, stream, roots):
        self.stream = stream
        self.roots = roots  # (old, new) for trees, None for a list

    def begin(self, tally):
        if self.roots:
            for root, entries in zip(self.roots, (tally.only_old, tally.only_new)):
                for entry in entries:
                    self.stream.write(f"Only in {quoting.shown(root)}: "
                                      f"{quoting.shown(entry)}\n")

    def pair(self, pair, result):
        self.stream.write_any(result.text)

    def end(self, tally, stopped, index_page):
        """The totals; `stopped` says why the batch stopped early, if it did."""
        head = [f"{tally.total} pairs", f"{tally.compared} compared",
                *([binary_shown(tally)] if tally.binary_count else []),
                f"{tally.failed} failed"]
        if stopped:
            head.append(stopped_shown(tally, stopped))
        if self.roots:
            head += [f"{len(tally.only_old)} only in {quoting.shown(self.roots[0])}",
                     f"{len(tally.only_new)} only in {quoting.shown(self.roots[1])}"]
        units = ", ".join(f"{count} {name}" for name, count in tally.units.items())
        lines = ["Totals: " + ", ".join(head),
                 f"  {tally.kind or 'units'}: {units}",
                 f"  time: {seconds_shown(tally.elapsed())} elapsed, "
                 f"{seconds_shown(tally.comparing)} comparing"]
        if index_page:
            lines.append(f"  pages: {quoting.shown(index_page)}")
        self.stream.write("\n".join(lines) + "\n")


def _walked(path):
    """A relative path's place in the walk of two trees: depth first, names
    in order."""
    return path.rstrip("/").split("/")


class DiffOutput(TextOutput):
    """The in-place view of each pair that changed, under a header naming
    both files (and git's mode lines, for a pair that has them), made by its
    worker, and the entries found on one side only, each where `diff -r`
    puts it: "Only in DIR: NAME", in the order of the walk.  When nothing
    differs, nothing at all is written, as `diff -r` and `git diff` write
    nothing: the totals are left out too, unless a pair failed, the batch
    stopped early or it wrote pages."""

    def __init__(self, stream, roots):
        super().__init__(stream, roots)
        self.only = []
        self.written = False  # anything but the totals

    def begin(self, tally):
        if self.roots:
            for root, entries in zip(self.roots, (tally.only_old, tally.only_new)):
                for entry in entries:
                    parent, name = os.path.split(entry.rstrip("/"))
                    directory = os.path.join(root, parent) if parent else root
                    self.only.append((_walked(entry), f"Only in {quoting.shown(directory)}: "
                                                      f"{quoting.shown(name)}\n"))
            self.only.sort(key=lambda only: only[0])
            self.only.reverse()  # taken from the end

    def _only_before(self, place):
        while self.only and (place is None or self.only[-1][0] < place):
            self.stream.write(self.only.pop()[1])
            self.written = True

    def pair(self, pair, result):
        self._only_before(_walked(pair.label) if self.roots else None)
        self.written = self.written or text_size(result.text) > 0
        super().pair(pair, result)

    def end(self, tally, stopped, index_page):
        self._only_before(None)
        if self.written or tally.failed or stopped or index_page:
            super().end(tally, stopped, index_page)


class JsonLinesOutput:
    def __init__(self, stream, roots):
        self.stream = stream

    def begin(self, tally):
        pass

    def pair(self, pair, result):
        self.stream.write_any(result.text)

    def end(self, tally, stopped, index_page):
        self.stream.write(json_report.json_text({"totals": {
            "pairs": tally.total, "compared": tally.compared, "binary": dict(tally.binary),
            "failed": tally.failed,
            "not_done": tally.not_done, "interrupted": stopped == INTERRUPTED,
            "only_in_old": tally.only_old, "only_in_new": tally.only_new,
            "unit": tally.kind, "units": dict(tally.units),
            "seconds": {"elapsed": tally.elapsed(), "comparing": tally.comparing},
            "index": index_page,
        }}) + "\n")


INTERRUPTED = "interrupted"

# Where the kernel cannot copy a file to standard output itself.
_NO_SENDFILE = {errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP, errno.ESPIPE, errno.EBADF,
                errno.EXDEV}


class WholeWrites:
    """A text stream whose writes are never cut short, which also writes
    bytes already encoded for it and texts held in files.  Where the stream
    writes straight to its file (`python3 -u`, PYTHONUNBUFFERED), a signal
    that interrupts a write to a full pipe ends it after what the pipe took,
    and the text stream drops the rest of a long line without a word: here
    the bytes are written again until all are out."""

    def __init__(self, stream):
        self.stream = stream
        self._sendfile = hasattr(os, "sendfile")

    def write(self, text):
        binary = getattr(self.stream, "buffer", None)
        if binary is None:
            self.stream.write(text)
            return
        self.write_bytes(text.encode(self.stream.encoding or "utf-8",
                                     self.stream.errors or "strict"))

    def write_bytes(self, data):
        binary = getattr(self.stream, "buffer", None)
        if binary is None:  # a stream of text alone: the bytes were encoded as UTF-8
            self.stream.write(bytes(data).decode("utf-8", "surrogateescape"))
            return
        self.stream.flush()
        data = memoryview(data)
        while data:
            data = data[binary.write(data):]

    def write_spooled(self, spooled: SpooledText):
        """The text in `spooled`, copied to the stream's file by the kernel
        where it can, the file then closed."""
        try:
            if self._sendfile and self._copied(spooled):
                return
            self.write_bytes(spooled.read())
        finally:
            spooled.close()

    def _copied(self, spooled):
        try:
            out = self.stream.fileno()
        except (AttributeError, OSError, ValueError):
            return False
        self.stream.flush()
        offset = 0
        while offset < spooled.size:
            try:
                sent = os.sendfile(out, spooled.fd, offset, spooled.size - offset)
            except OSError as error:
                if offset == 0 and error.errno in _NO_SENDFILE and not isinstance(
                        error, BrokenPipeError):
                    self._sendfile = False
                    return False
                raise
            if sent == 0:  # the file is shorter than it said
                break
            offset += sent
        return True

    def write_any(self, text):
        """A pair's text: as text, as bytes, held in a file, or None."""
        if not text:
            if isinstance(text, SpooledText):
                text.close()
            return
        if isinstance(text, str):
            self.write(text)
        elif isinstance(text, SpooledText):
            self.write_spooled(text)
        else:
            self.write_bytes(text)

    def flush(self):
        self.stream.flush()


def text_size(text):
    """The size of a pair's text, however it is held."""
    return text.size if isinstance(text, SpooledText) else len(text or "")


class IndexRow(NamedTuple):
    """What the index page shows of a pair: all a batch keeps of a pair
    once it is written, and only with --html."""
    number: int
    label: str
    figures: Optional[Figures]
    error: Optional[str]
    binary: Optional[str]
    page: Optional[str]


_INDEX_STYLE = """
body { font: 15px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; }
th, td { padding: .25em .6em; border-bottom: 1px solid #ddd; text-align: right; }
th:nth-child(2), td:nth-child(2), td.note { text-align: left; }
tr.failed td { color: #a00; }
"""


def index_page(rows, tally, roots, stopped):
    """The page listing every pair written, with its figures and a link."""
    kind = tally.kind or "units"
    body = []
    for row in rows:
        number, label = row.number, escape(row.label)
        if row.figures is None:
            css, note = (("failed", row.error) if row.error is not None
                         else ("binary", f"binary files {BINARY_WORDS[row.binary]}"))
            body.append(f'<tr class="{css}"><td>{number}</td><td>{label}</td>'
                        f'<td class="note" colspan="7">{escape(note)}</td></tr>')
            continue
        shown = row.figures
        link = f'<a href="{escape(quote(os.path.basename(row.page)))}">{label}</a>'
        cost = (f"{shown.cost:.6g}" if shown.skipped is None
                else escape(f"search skipped: {shown.skipped}"))
        cells = [*(getattr(shown, name) for name in UNIT_FIGURES), cost,
                 shown.nodes_expanded, seconds_shown(shown.seconds)]
        body.append(f"<tr><td>{number}</td><td>{link}</td>"
                    + "".join(f"<td>{cell}</td>" for cell in cells) + "</tr>")
    only = ""
    if roots:
        for root, entries in zip(roots, (tally.only_old, tally.only_new)):
            if entries:
                items = "".join(f"<li>{escape(entry)}</li>" for entry in entries)
                only += f"<h2>Only in {escape(root)}</h2>\n<ul>{items}</ul>\n"
    state = f", {stopped_shown(tally, stopped)}" if stopped else ""
    binary = f"{binary_shown(tally)}, " if tally.binary_count else ""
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
<p class="totals">{tally.compared} compared, {binary}{tally.failed} failed{state}</p>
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
