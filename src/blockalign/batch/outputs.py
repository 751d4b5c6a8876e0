"""What a batch writes on standard output: the in-place view of each pair
that changed, a line per pair (`--format summary`) or a JSON line, then the
totals; and the index page of `--html DIR`."""

import os
from html import escape
from urllib.parse import quote

from .. import quoting
from ..views import in_place, json_report
from .work import BINARY_DIFFER, BINARY_WORDS, UNIT_FIGURES


def seconds_shown(value):
    return f"{value * 1000:.1f} ms" if value < 1.0 else f"{value:.2f} s"


def cost_shown(shown):
    if shown["skipped"] is not None:
        return f"search skipped: {shown['skipped']}"
    return f"cost {shown['cost']:.6g}"


def binary_shown(tally):
    return f"{tally.binary_count} binary ({tally.binary[BINARY_DIFFER]} differ)"


class TextOutput:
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
        if result.failed:
            return  # its error line is on standard error
        if result.binary is not None:
            self.stream.write(result.binary_line() + "\n")
            return
        shown = result.figures
        self.stream.write(
            f"{quoting.shown(pair.label)}: {shown['paired']} paired, {shown['moved']} moved, "
            f"{shown['deleted']} deleted, {shown['inserted']} inserted {shown['unit']}; "
            f"{cost_shown(shown)}, {shown['nodes_expanded']} nodes expanded, "
            f"{seconds_shown(shown['seconds'])}\n")

    def end(self, tally, interrupted, index_page):
        head = [f"{tally.total} pairs", f"{tally.compared} compared",
                *([binary_shown(tally)] if tally.binary_count else []),
                f"{tally.failed} failed"]
        if interrupted:
            head.append(f"{tally.not_done} not done (interrupted)")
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
    both files (and git's mode lines, for a pair that has them), and the
    entries found on one side only, each where `diff -r` puts it: "Only in
    DIR: NAME", in the order of the walk.  When nothing differs, nothing at
    all is written, as `diff -r` and `git diff` write nothing: the totals
    are left out too, unless a pair failed, the batch was interrupted or it
    wrote pages."""

    def __init__(self, stream, roots, colour=False):
        super().__init__(stream, roots)
        self.colour = colour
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

    def _write(self, text):
        self.stream.write(text)
        self.written = True

    def _only_before(self, place):
        while self.only and (place is None or self.only[-1][0] < place):
            self._write(self.only.pop()[1])

    def _painted(self, line):
        return f"{in_place.FILE}{line}{in_place.RESET}" if self.colour else line

    def pair(self, pair, result):
        self._only_before(_walked(pair.label) if self.roots else None)
        if result.failed:
            return  # its error line is on standard error
        modes = pair.modes.lines() if pair.modes is not None else []
        binary = result.binary_line() + "\n" if result.binary == BINARY_DIFFER else ""
        if not (modes or result.view):
            if binary:  # alone, as diff -r lists binary files
                self._write(binary)
            return  # otherwise nothing changed
        header = [f"blockalign {quoting.shown(pair.old)} {quoting.shown(pair.new)}", *modes]
        self._write("".join(self._painted(line) + "\n" for line in header)
                    + binary + (result.view or ""))

    def end(self, tally, interrupted, index_page):
        self._only_before(None)
        if self.written or tally.failed or interrupted or index_page:
            super().end(tally, interrupted, index_page)


class JsonLinesOutput:
    def __init__(self, stream, roots):
        self.stream = stream

    def begin(self, tally):
        pass

    def _line(self, value):
        self.stream.write(json_report.json_text(value) + "\n")

    def pair(self, pair, result):
        if result.json_line is not None:
            self.stream.write(result.json_line + "\n")
        else:
            self._line(result.json_object())

    def end(self, tally, interrupted, index_page):
        self._line({"totals": {
            "pairs": tally.total, "compared": tally.compared, "binary": dict(tally.binary),
            "failed": tally.failed,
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


_INDEX_STYLE = """
body { font: 15px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; }
th, td { padding: .25em .6em; border-bottom: 1px solid #ddd; text-align: right; }
th:nth-child(2), td:nth-child(2), td.note { text-align: left; }
tr.failed td { color: #a00; }
"""


def index_page(rows, tally, roots, interrupted):
    """The page listing every pair written, with its figures and a link."""
    kind = tally.kind or "units"
    body = []
    for number, pair, result, page in rows:
        label = escape(pair.label)
        if not result.compared:
            css, note = (("failed", result.error) if result.failed
                         else ("binary", f"binary files {BINARY_WORDS[result.binary]}"))
            body.append(f'<tr class="{css}"><td>{number}</td><td>{label}</td>'
                        f'<td class="note" colspan="7">{escape(note)}</td></tr>')
            continue
        shown = result.figures
        link = f'<a href="{escape(quote(os.path.basename(page)))}">{label}</a>'
        cost = (f"{shown['cost']:.6g}" if shown["skipped"] is None
                else escape(f"search skipped: {shown['skipped']}"))
        cells = [*(shown[name] for name in UNIT_FIGURES), cost,
                 shown["nodes_expanded"], seconds_shown(shown["seconds"])]
        body.append(f"<tr><td>{number}</td><td>{link}</td>"
                    + "".join(f"<td>{cell}</td>" for cell in cells) + "</tr>")
    only = ""
    if roots:
        for root, entries in zip(roots, (tally.only_old, tally.only_new)):
            if entries:
                items = "".join(f"<li>{escape(entry)}</li>" for entry in entries)
                only += f"<h2>Only in {escape(root)}</h2>\n<ul>{items}</ul>\n"
    state = f", {tally.not_done} not done (interrupted)" if interrupted else ""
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
