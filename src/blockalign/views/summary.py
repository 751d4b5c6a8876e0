"""The summary listing (`--format summary`): the paired, moved, deleted and
inserted runs in four sections, an entry a line, then the search's figures."""

from .. import quoting
from ..alignment.model import Alignment, Summary, blocks_described, count, shown_runs, unit_runs
from ..reading.units import Text

def _lines(text: Text, first: int, last: int):
    a, b = text.units[first].line, text.units[last].last_line
    return str(a) if a == b else f"{a}-{b}"


def excerpt(text: Text, units, width=56):
    """A run's text for one line of a report: the first line of a run of
    lines, with how many follow; the run's own words otherwise."""
    if text.kind == "lines":
        shown = text.units[units[0]].text
    else:
        shown = " ".join(text.units[u].text for u in units[:width])
    if len(shown) > width:
        shown = shown[: width - 1] + "\u2026"
    if text.kind == "lines" and len(units) > 1:
        shown += f"  (+{len(units) - 1} more)"
    return shown


def _seconds(value):
    if value < 1.0:
        return f"{value * 1000:.1f} ms"
    return f"{value:.2f} s"


def _weights(coeff):
    return ", ".join(f"{c:g}" for c in coeff)


def _in_runs(n):
    return f" in {n} run{'s' if n != 1 else ''}" if n else ""


def render(alignment: Alignment, summary: Summary) -> str:
    t1, t2 = alignment.text1, alignment.text2
    kind = t1.kind
    out = []
    add = out.append

    def size(text, blocks):
        counted = count(len(text.units), kind)
        if kind == "lines":
            counted = counted.replace(" line", " non-blank line")
        return f"{counted}, {blocks} block{'s' if blocks != 1 else ''}"

    add(f"Comparing {quoting.shown(t1.name)} ({size(t1, alignment.block_count1)}) "
        f"with {quoting.shown(t2.name)} ({size(t2, alignment.block_count2)}), by {kind}, "
        f"{blocks_described(kind, summary.minimum_run)}")
    add("Places are line numbers: text 1 on the left, text 2 on the right.")
    add("")

    paired, moved = shown_runs(alignment)
    add(f"Paired blocks, in order: {count(len(alignment.pairs), kind)}{_in_runs(len(paired))}")
    for run in paired:
        add(f"  {_lines(t1, run.units1[0], run.units1[-1]):>9} = "
            f"{_lines(t2, run.units2[0], run.units2[-1]):<9}  {excerpt(t1, run.units1)}")

    add("")
    add(f"Moved blocks: {count(len(alignment.moved), kind)}{_in_runs(len(moved))}")
    for run in moved:
        add(f"  {_lines(t1, run.units1[0], run.units1[-1]):>9} -> "
            f"{_lines(t2, run.units2[0], run.units2[-1]):<8}  {excerpt(t1, run.units1)}")

    for title, text, indices, arrow in (
        ("Deleted from text 1", t1, alignment.deleted, "-"),
        ("Inserted in text 2", t2, alignment.inserted, "+"),
    ):
        runs = unit_runs(indices)
        add("")
        add(f"{title}: {count(len(indices), kind)}{_in_runs(len(runs))}")
        for run in runs:
            place = _lines(text, run[0], run[-1])
            if arrow == "-":
                add(f"  {place:>9} {arrow}            {excerpt(text, run)}")
            else:
                add(f"  {'':>9} {arrow} {place:<9}  {excerpt(text, run)}")

    add("")
    add("Summary")
    how = "fct_cout" if summary.mo else "basic cost (MO false)"
    if summary.skipped is not None:
        add(f"  cost                  none, search skipped: {summary.skipped}")
    else:
        add(f"  cost                  {summary.cost:.6g} at goal node {summary.goal}, "
            f"priced by {how}" + (f", weights {_weights(summary.coeff)}" if summary.mo else ""))
    reopened = summary.selections is not None and summary.selections != summary.nodes_expanded
    add(f"  nodes expanded        {summary.nodes_expanded}"
        + (f" ({summary.selections} selections)" if reopened else ""))
    add(f"  candidate pairings    {summary.candidate_pairings}")
    if summary.held_out:
        add(f"  held out              {summary.held_out} pairings of frequent blocks, "
            "paired where they stand in order")
    if summary.candidates_evaluated is not None:
        add(f"  candidates evaluated  {summary.candidates_evaluated}")
    add("  time                  " + ", ".join(
        f"{phase} {_seconds(seconds)}" for phase, seconds in summary.timings.items()))
    if summary.html:
        add(f"  page                  {summary.html}")
    return "\n".join(out) + "\n"

