"""A self-contained HTML page showing the two texts side by side.

Paired blocks link to their partner, moved blocks carry a numbered tag shared
with their partner and link to it, deleted text is struck through in text 1
and inserted text underlined in text 2.  The page has no script and no
external resource; one stylesheet puts the texts in two columns on a wide
screen and one under the other on a narrow one.
"""

from html import escape

from .report import DELETED, INSERTED, MOVED, PAIRED, Alignment, Summary, pair_runs

_STYLE = """
:root {
  --ink: #1f2328; --muted: #59636e; --rule: #d1d9e0; --page: #ffffff;
  --pair: #e3ecf8; --mov: #ffe08a; --del: #ffc4c4; --ins: #bdeec4;
  --focus: #c2410c;
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body {
  margin: 0; padding: 1rem; color: var(--ink); background: var(--page);
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif;
}
header { max-width: 80rem; margin: 0 auto 1rem; }
h1 { font-size: 1.35rem; margin: 0 0 .25rem; }
h2 { font-size: 1rem; margin: 0; padding: .5rem .75rem; border-bottom: 1px solid var(--rule);
     background: #f6f8fa; position: sticky; top: 0; overflow-wrap: anywhere; }
.names, .summary { margin: .25rem 0; color: var(--muted); overflow-wrap: anywhere; }
.legend { display: flex; flex-wrap: wrap; gap: .5rem 1rem; list-style: none;
          padding: 0; margin: .5rem 0; }
.legend .u { padding: 0 .35rem; border-radius: 3px; }
.sides { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 1fr); gap: 1rem;
         max-width: 80rem; margin: 0 auto; }
@media (max-width: 48rem) {
  body { padding: .5rem; }
  .sides { grid-template-columns: minmax(0, 1fr); }
}
.side { border: 1px solid var(--rule); border-radius: 6px; min-width: 0; }
.text { margin: 0; padding: .5rem .75rem; white-space: pre-wrap; overflow-wrap: anywhere;
        font: 14px/1.55 ui-monospace, "SFMono-Regular", "DejaVu Sans Mono", Menlo, Consolas,
              monospace; }
.row { display: grid; grid-template-columns: var(--digits, 3ch) minmax(0, 1fr); gap: .75ch;
       min-height: 1.55em; }
.no { color: var(--muted); text-align: right; user-select: none; }
.u { color: inherit; text-decoration: none; border-radius: 2px; }
.pair { background: var(--pair); }
.mov { background: var(--mov); text-decoration: underline dotted; }
.del { background: var(--del); text-decoration: line-through; }
.ins { background: var(--ins); text-decoration: underline; }
.tag { font: 600 11px/1 system-ui, sans-serif; color: #7a4b00; vertical-align: super;
       margin-right: .2em; }
.u:target { outline: 3px solid var(--focus); outline-offset: 1px; }
a.u:hover, a.u:focus { outline: 2px solid var(--muted); }
"""

_CLASSES = {PAIRED: "pair", MOVED: "mov", DELETED: "del", INSERTED: "ins"}
_NOUNS = {"lines": "line", "sentences": "sentence", "words": "word"}


def _tags(alignment: Alignment):
    """Number of each moved run, by unit of either text."""
    tags1, tags2 = {}, {}
    for number, run in enumerate(pair_runs(alignment.moved), start=1):
        for u1, u2 in run:
            tags1[u1] = tags2[u2] = number
    return tags1, tags2


def _unit_html(side, u, unit_text, status, partner, tag, other_line, noun):
    own, other = ("a", "b") if side == 1 else ("b", "a")
    body = escape(unit_text)
    css = _CLASSES[status]
    if status in (PAIRED, MOVED):
        where = f"{noun} {other_line} of text {3 - side}"
        title = ("paired with " if status == PAIRED else f"moved block M{tag}: ") + where
        tag_html = f'<span class="tag">M{tag}</span>' if status == MOVED else ""
        return (f'<a class="u {css}" id="{own}{u + 1}" href="#{other}{partner + 1}" '
                f'title="{escape(title)}">{tag_html}{body}</a>')
    element = "del" if status == DELETED else "ins"
    return f'<{element} class="u {css}" id="{own}{u + 1}">{body}</{element}>'


def _text_html(alignment: Alignment, side: int):
    text = alignment.text1 if side == 1 else alignment.text2
    other = alignment.text2 if side == 1 else alignment.text1
    status = alignment.status1 if side == 1 else alignment.status2
    partners = alignment.partner1 if side == 1 else alignment.partner2
    tags = _tags(alignment)[side - 1]
    noun = _NOUNS[text.kind]
    source = text.source

    def unit_html(u):
        unit = text.units[u]
        partner = partners.get(u)
        other_line = other.units[partner].line if partner is not None else None
        return _unit_html(side, u, source[unit.start:unit.end], status[u], partner,
                          tags.get(u), other_line, noun)

    if text.kind == "lines":
        by_line = {unit.line: u for u, unit in enumerate(text.units)}
        rows = []
        lines = source.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        line_start = 0
        for number, line in enumerate(lines, start=1):
            line_end = line_start + len(line)
            u = by_line.get(number)
            if u is None:
                content = escape(line)
            else:
                unit = text.units[u]
                content = (escape(source[line_start:unit.start]) + unit_html(u)
                           + escape(source[unit.end:line_end]))
            rows.append(f'<div class="row"><span class="no">{number}</span>'
                        f'<span class="src">{content}</span></div>')
            line_start = line_end + 1
        return "".join(rows)

    parts, position = [], 0
    for u, unit in enumerate(text.units):
        parts.append(escape(source[position:unit.start]))
        parts.append(unit_html(u))
        position = unit.end
    parts.append(escape(source[position:]))
    return "".join(parts)


def _digits(text):
    """Width of the line-number gutter, for line views."""
    if text.kind != "lines":
        return ""
    return f' style="--digits: {max(2, len(str(text.line_count)))}ch"'


def _legend(alignment: Alignment):
    unit = _NOUNS[alignment.text1.kind]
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


def page(alignment: Alignment, summary: Summary) -> str:
    t1, t2 = alignment.text1, alignment.text2
    how = (f"fct_cout, weights {', '.join(f'{c:g}' for c in summary.coeff)}"
           if summary.mo else "basic cost")
    facts = (f"cost {summary.cost:.6g} ({how}) · {summary.nodes_expanded} nodes expanded · "
             f"{summary.candidates_evaluated} candidates evaluated")
    title = f"{t1.name} \u2192 {t2.name}"
    return f"""<!DOCTYPE html>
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
<p class="summary">{escape(facts)}</p>
</header>
<main class="sides">
<section class="side" id="text1" aria-label="text 1">
<h2>text 1 · {escape(t1.name)}</h2>
<div class="text"{_digits(t1)}>{_text_html(alignment, 1)}</div>
</section>
<section class="side" id="text2" aria-label="text 2">
<h2>text 2 · {escape(t2.name)}</h2>
<div class="text"{_digits(t2)}>{_text_html(alignment, 2)}</div>
</section>
</main>
</body>
</html>
"""
