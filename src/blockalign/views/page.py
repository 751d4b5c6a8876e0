"""A self-contained HTML page that lines the two texts up.

The page is a grid of rows with a cell for each text.  Each paired run takes
one row, text 1 on the left and its partner on the right; between two paired
runs, what text 1 holds there (deleted text, moved runs) comes first, a row
each with an empty cell on the right, then what text 2 holds (inserted text,
moved runs), with an empty cell on the left.  A moved run thus appears where
it stands in each text, with a numbered tag shared with its partner and a
link to it.  Deleted text is struck through, inserted text underlined.

By lines, each line of a row keeps its number and its own mark and link; by
words or sentences a row's run is one mark, its text flowing in the cell and
its paragraph breaks kept.  The page has no script and no external resource.
On a narrow screen the two columns become one, each row's cells one under
the other, so that partners stay next to each other.
"""

import re
from html import escape
from typing import List, NamedTuple, Optional

from ..alignment.model import (DELETED, INSERTED, MOVED, NOUNS, PAIRED, Alignment, Summary,
                     blocks_described, shown_runs)

_STYLE = """
:root {
  --ink: #1f2328; --muted: #59636e; --rule: #d1d9e0; --page: #ffffff;
  --pair: #e3ecf8; --mov: #ffe08a; --del: #ffc4c4; --ins: #bdeec4;
  --focus: #c2410c; --side1: #8c959f; --side2: #0969da;
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body {
  margin: 0; padding: 1rem; color: var(--ink); background: var(--page);
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif;
}
header { max-width: 80rem; margin: 0 auto 1rem; }
h1 { font-size: 1.35rem; margin: 0 0 .25rem; }
.names, .summary { margin: .25rem 0; color: var(--muted); overflow-wrap: anywhere; }
.legend { display: flex; flex-wrap: wrap; gap: .5rem 1rem; list-style: none;
          padding: 0; margin: .5rem 0; }
.legend .u { padding: 0 .35rem; border-radius: 3px; }
.rows { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 1fr);
        column-gap: 1rem; max-width: 80rem; margin: 0 auto; }
.head { font-weight: 600; padding: .5rem .75rem; background: #f6f8fa;
        border-bottom: 1px solid var(--rule); position: sticky; top: 0; z-index: 1;
        overflow-wrap: anywhere; }
.cell { min-width: 0; padding: .3rem .75rem; border-top: 1px solid var(--rule);
        font: 14px/1.55 ui-monospace, "SFMono-Regular", "DejaVu Sans Mono", Menlo, Consolas,
              monospace; }
.line { display: grid; grid-template-columns: var(--digits, 3ch) minmax(0, 1fr); gap: .75ch; }
.no { color: var(--muted); text-align: right; user-select: none; }
.src { min-width: 0; white-space: pre-wrap; overflow-wrap: anywhere; }
.flow .src { white-space: normal; }
.u { color: inherit; text-decoration: none; border-radius: 2px; }
.pair { background: var(--pair); }
.mov { background: var(--mov); text-decoration: underline dotted; }
.del { background: var(--del); text-decoration: line-through; }
.ins { background: var(--ins); text-decoration: underline; }
.tag { font: 600 11px/1 system-ui, sans-serif; color: #7a4b00; vertical-align: super;
       margin-right: .2em; }
.u:target { outline: 3px solid var(--focus); outline-offset: 1px; }
a.u:hover, a.u:focus { outline: 2px solid var(--muted); }
@media (max-width: 48rem) {
  body { padding: .5rem; }
  .rows { grid-template-columns: minmax(0, 1fr); }
  .head { position: static; }
  .empty { display: none; }
  .c1 { border-left: 4px solid var(--side1); }
  .c2 { border-left: 4px solid var(--side2); border-top-style: dashed; }
}
"""

_CLASSES = {PAIRED: "pair", MOVED: "mov", DELETED: "del", INSERTED: "ins"}
# A paragraph break inside a run of words or sentences.
_PARAGRAPH = re.compile(r"\n[^\S\n]*\n\s*")


class _Segment(NamedTuple):
    """Consecutive units of one text shown in one cell."""

    status: str
    units: List[int]
    partner: Optional[List[int]]  # the partner's units, for paired and moved runs
    tag: Optional[int]


def _segments(alignment: Alignment, side: int, paired, moved):
    """The segments of one text in text order, each with the number of
    paired runs before it: each run of `paired` and `moved` (the shown
    runs), and each stretch of units between them, which are all deleted
    (text 1) or all inserted (text 2)."""
    text = alignment.text1 if side == 1 else alignment.text2
    status = alignment.status1 if side == 1 else alignment.status2
    runs = sorted(paired + moved, key=lambda run: (run.units1 if side == 1 else run.units2)[0])
    segments = []
    paired_before = 0
    next_unit = 0  # the first unit not yet in a segment

    def gap(end):
        if next_unit < end:
            segments.append((paired_before,
                             _Segment(status[next_unit], list(range(next_unit, end)), None, None)))

    for run in runs:
        units, partner = (run.units1, run.units2) if side == 1 else (run.units2, run.units1)
        gap(units[0])
        segments.append((paired_before, _Segment(run.status, list(units), partner, run.tag)))
        if run.status == PAIRED:
            paired_before += 1
        next_unit = units[-1] + 1
    gap(len(text.units))
    return segments


def _rows(alignment: Alignment):
    """(left segment or None, right segment or None) in page order."""
    paired, moved = shown_runs(alignment)
    paired_count = len(paired)
    gaps1 = [[] for _ in range(paired_count + 1)]
    gaps2 = [[] for _ in range(paired_count + 1)]
    pairs1, pairs2 = [], []
    for gaps, pairs, side in ((gaps1, pairs1, 1), (gaps2, pairs2, 2)):
        for before, segment in _segments(alignment, side, paired, moved):
            (pairs if segment.status == PAIRED else gaps[before]).append(segment)
    rows = []
    for k in range(paired_count + 1):
        rows.extend((segment, None) for segment in gaps1[k])
        rows.extend((None, segment) for segment in gaps2[k])
        if k < paired_count:
            rows.append((pairs1[k], pairs2[k]))
    return rows


def _mark(side, segment: _Segment, offset, body, partner_line):
    """One marked piece of a segment: its unit `offset` of the segment, `body`
    its HTML, `partner_line` the line of its partner (if it has one)."""
    own, other = ("a", "b") if side == 1 else ("b", "a")
    css = _CLASSES[segment.status]
    first = segment.units[offset]
    if segment.partner is None:
        element = "del" if segment.status == DELETED else "ins"
        return f'<{element} class="u {css}" id="{own}{first + 1}">{body}</{element}>'
    partner = segment.partner[offset]
    # Made of words and numbers only: nothing in it to escape.
    where = f"line {partner_line} of text {3 - side}"
    if segment.status == PAIRED:
        title, tag = "paired with " + where, ""
    else:
        title = f"moved block M{segment.tag}: " + where
        tag = f'<span class="tag">M{segment.tag}</span>'
    return (f'<a class="u {css}" id="{own}{first + 1}" href="#{other}{partner + 1}" '
            f'title="{title}">{tag}{body}</a>')


def _escaped_line(text):
    """A piece of a line for a cell that keeps its white space: a lone CR,
    which is no line break of the text, shows as the space it is to the
    units (HTML would read it as a line break)."""
    return escape(text.replace("\r", " "))


def _line(number, content):
    return f'<div class="line"><span class="no">{number}</span><span class="src">{content}</span></div>'


def _cell_content(alignment: Alignment, side, segment: _Segment):
    text = alignment.text1 if side == 1 else alignment.text2
    other = alignment.text2 if side == 1 else alignment.text1
    source, units, partner = text.source, text.units, segment.partner
    if text.kind == "lines":
        partner_lines = ([None] * len(segment.units) if partner is None
                         else other.units.lines(partner))
        parts = []
        for offset, (u, line, partner_line) in enumerate(
                zip(segment.units, units.lines(segment.units), partner_lines)):
            start, end = units.span(u)
            line_start = source.rfind("\n", 0, start) + 1
            indent = _escaped_line(source[line_start:start]) if line_start < start else ""
            body = _escaped_line(source[start:end])
            parts.append(_line(line, indent + _mark(side, segment, offset, body, partner_line)))
        return "".join(parts)
    start, end = units.span(segment.units[0])[0], units.span(segment.units[-1])[1]
    paragraphs = _PARAGRAPH.split(source[start:end])
    body = "<br><br>".join(escape(p) for p in paragraphs)
    partner_line = None if partner is None else other.units.line(partner[0])
    return _line(units.line(segment.units[0]), _mark(side, segment, 0, body, partner_line))


def _cell(alignment: Alignment, side, segment: Optional[_Segment], row):
    if segment is None:
        return f'<div class="cell c{side} empty" data-row="{row}" aria-hidden="true"></div>'
    flow = "" if alignment.text1.kind == "lines" else " flow"
    return (f'<div class="cell c{side}{flow} {_CLASSES[segment.status]}-row" data-row="{row}">'
            f'{_cell_content(alignment, side, segment)}</div>')


def _digits(alignment: Alignment):
    """Width of the line-number gutter."""
    lines = max(alignment.text1.line_count, alignment.text2.line_count)
    return max(2, len(str(lines)))


def _legend(alignment: Alignment):
    unit = NOUNS[alignment.text1.kind][0]
    entries = [
        ("pair", "paired", len(alignment.pairs)),
        ("mov", "moved", len(alignment.moved)),
        ("del", "deleted (text 1)", len(alignment.deleted)),
        ("ins", "inserted (text 2)", len(alignment.inserted)),
    ]
    items = "".join(
        f'<li><span class="u {css}">{label}</span> {count} {unit}{"" if count == 1 else "s"}</li>'
        for css, label, count in entries
    )
    return f'<ul class="legend" aria-label="marks">{items}</ul>'


# Rows made and written at a time, when the page is written as it is made.
ROWS_AT_ONCE = 2048


def render_parts(alignment: Alignment, summary: Summary, rows_at_once=ROWS_AT_ONCE):
    """The page, in parts made as they are written: its rows `rows_at_once`
    at a time, so that a long comparison's page is never whole in memory."""
    t1, t2 = alignment.text1, alignment.text2
    how = (f"fct_cout, weights {', '.join(f'{c:g}' for c in summary.coeff)}"
           if summary.mo else "basic cost")
    cost = (f"cost {summary.cost:.6g} ({how})" if summary.skipped is None
            else f"search skipped: {summary.skipped}")
    facts = [cost, blocks_described(t1.kind, summary.minimum_run),
             f"{summary.nodes_expanded} nodes expanded",
             f"{summary.candidate_pairings} candidate pairings"]
    if summary.held_out:
        facts.append(f"{summary.held_out} pairings of frequent blocks held out")
    if summary.candidates_evaluated is not None:
        facts.append(f"{summary.candidates_evaluated} candidates evaluated")
    title = f"{t1.name} \u2192 {t2.name}"
    yield f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{escape(title)}</title>
<style>{_STYLE}</style>
</head>
<body>
<header>
<h1>Comparison by {escape(t1.kind)}</h1>
<p class="names">text 1: <b>{escape(t1.name)}</b> · text 2: <b>{escape(t2.name)}</b></p>
{_legend(alignment)}
<p class="summary">{escape(" · ".join(facts))}</p>
</header>
<main class="rows" style="--digits: {_digits(alignment)}ch" aria-label="the two texts, partners side by side">
<div class="head c1" id="text1">text 1 · {escape(t1.name)}</div><div class="head c2" id="text2">text 2 · {escape(t2.name)}</div>
"""
    rows = _rows(alignment)
    for start in range(0, len(rows), rows_at_once):
        yield "\n".join(_cell(alignment, 1, left, row) + _cell(alignment, 2, right, row)
                        for row, (left, right) in enumerate(rows[start:start + rows_at_once],
                                                            start=start + 1))
        yield "\n" if start + rows_at_once < len(rows) else ""
    yield """
</main>
</body>
</html>
"""


def render(alignment: Alignment, summary: Summary) -> str:
    return "".join(render_parts(alignment, summary))
