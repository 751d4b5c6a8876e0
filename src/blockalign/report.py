"""The alignment of two texts, and its text and JSON reports.

From the chain of pairings every unit of both texts gets one status:

- paired: a block of the chain, with its partner in the other text;
- moved: a block left out of the chain, matched with an occurrence of the
  same block that the chain also left out in the other text (the k-th such
  occurrence in text 1 with the k-th in text 2);
- deleted (text 1) or inserted (text 2): every other unit, the non-repeated
  text and the surplus copies of a block that the other text has fewer of.
"""

from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from .units import Text

PAIRED, MOVED, DELETED, INSERTED = "paired", "moved", "deleted", "inserted"


@dataclass
class Alignment:
    text1: Text
    text2: Text
    pairs: List[Tuple[int, int]]  # unit indices, in text order
    moved: List[Tuple[int, int]]  # unit indices, in the order of text 1
    deleted: List[int]
    inserted: List[int]
    status1: List[str] = field(default_factory=list)
    status2: List[str] = field(default_factory=list)
    partner1: Dict[int, int] = field(default_factory=dict)
    partner2: Dict[int, int] = field(default_factory=dict)
    block_count1: int = 0  # units of each text that are blocks
    block_count2: int = 0


@dataclass
class Summary:
    cost: float
    goal: Tuple[int, int]
    mo: bool
    coeff: Tuple[float, float, float]
    nodes_expanded: int
    selections: int
    candidates_evaluated: int
    candidate_pairings: int
    timings: Dict[str, float]  # seconds per phase
    html: Optional[str] = None


def align(text1: Text, text2: Text, blocks1, blocks2, chain) -> Alignment:
    pairs = [(blocks1[i], blocks2[j]) for i, j in chain]
    status1 = [DELETED] * len(text1.units)
    status2 = [INSERTED] * len(text2.units)
    partner1, partner2 = {}, {}
    for u1, u2 in pairs:
        status1[u1], status2[u2] = PAIRED, PAIRED
        partner1[u1], partner2[u2] = u2, u1

    left2: Dict[str, List[int]] = {}
    for u2 in blocks2:
        if status2[u2] != PAIRED:
            left2.setdefault(text2.units[u2].text, []).append(u2)
    taken: Dict[str, int] = {}
    moved = []
    for u1 in blocks1:
        if status1[u1] == PAIRED:
            continue
        block = text1.units[u1].text
        spare = left2.get(block, [])
        n = taken.get(block, 0)
        if n < len(spare):
            u2 = spare[n]
            taken[block] = n + 1
            moved.append((u1, u2))
            status1[u1], status2[u2] = MOVED, MOVED
            partner1[u1], partner2[u2] = u2, u1
    deleted = [u for u, s in enumerate(status1) if s == DELETED]
    inserted = [u for u, s in enumerate(status2) if s == INSERTED]
    return Alignment(text1, text2, pairs, moved, deleted, inserted,
                     status1, status2, partner1, partner2, len(blocks1), len(blocks2))


def pair_runs(pairs):
    """Groups pairs (u1, u2) that follow each other in both texts."""
    runs = []
    for u1, u2 in pairs:
        if runs and runs[-1][-1] == (u1 - 1, u2 - 1):
            runs[-1].append((u1, u2))
        else:
            runs.append([(u1, u2)])
    return runs


def unit_runs(indices):
    runs = []
    for u in indices:
        if runs and runs[-1][-1] == u - 1:
            runs[-1].append(u)
        else:
            runs.append([u])
    return runs


# ---------------------------------------------------------------- text report

_NOUNS = {"lines": ("line", "lines"), "sentences": ("sentence", "sentences"),
          "words": ("word", "words")}


def _count(n, kind):
    one, many = _NOUNS[kind]
    return f"{n} {one if n == 1 else many}"


def _lines(text: Text, first: int, last: int):
    a, b = text.units[first].line, text.units[last].last_line
    return str(a) if a == b else f"{a}-{b}"


def _excerpt(text: Text, units, width=56):
    shown = text.units[units[0]].text
    if len(shown) > width:
        shown = shown[: width - 1] + "\u2026"
    if len(units) > 1:
        shown += f"  (+{len(units) - 1} more)"
    return shown


def _seconds(value):
    if value < 1.0:
        return f"{value * 1000:.1f} ms"
    return f"{value:.2f} s"


def _weights(coeff):
    return ", ".join(f"{c:g}" for c in coeff)


def format_text(alignment: Alignment, summary: Summary) -> str:
    t1, t2 = alignment.text1, alignment.text2
    kind = t1.kind
    out = []
    add = out.append
    def size(text, blocks):
        counted = _count(len(text.units), kind)
        if kind == "lines":
            counted = counted.replace(" line", " non-blank line")
        return f"{counted}, {blocks} block{'s' if blocks != 1 else ''}"

    add(f"Comparing {t1.name} ({size(t1, alignment.block_count1)}) "
        f"with {t2.name} ({size(t2, alignment.block_count2)}), by {kind}")
    add("Places are line numbers: text 1 on the left, text 2 on the right.")
    add("")

    runs = pair_runs(alignment.pairs)
    add(f"Paired blocks, in order: {_count(len(alignment.pairs), kind)} in "
        f"{len(runs)} run{'s' if len(runs) != 1 else ''}")
    for run in runs:
        first, last = run[0], run[-1]
        add(f"  {_lines(t1, first[0], last[0]):>9} = {_lines(t2, first[1], last[1]):<9}  "
            f"{_excerpt(t1, [u1 for u1, _ in run])}")

    moved_runs = pair_runs(alignment.moved)
    add("")
    add(f"Moved blocks: {_count(len(alignment.moved), kind)}"
        + (f" in {len(moved_runs)} run{'s' if len(moved_runs) != 1 else ''}" if moved_runs else ""))
    for run in moved_runs:
        first, last = run[0], run[-1]
        add(f"  {_lines(t1, first[0], last[0]):>9} -> {_lines(t2, first[1], last[1]):<8}  "
            f"{_excerpt(t1, [u1 for u1, _ in run])}")

    for title, text, indices, arrow in (
        ("Deleted from text 1", t1, alignment.deleted, "-"),
        ("Inserted in text 2", t2, alignment.inserted, "+"),
    ):
        runs = unit_runs(indices)
        add("")
        add(f"{title}: {_count(len(indices), kind)}"
            + (f" in {len(runs)} run{'s' if len(runs) != 1 else ''}" if runs else ""))
        for run in runs:
            place = _lines(text, run[0], run[-1])
            if arrow == "-":
                add(f"  {place:>9} {arrow}            {_excerpt(text, run)}")
            else:
                add(f"  {'':>9} {arrow} {place:<9}  {_excerpt(text, run)}")

    add("")
    add("Summary")
    how = "fct_cout" if summary.mo else "basic cost (MO false)"
    add(f"  cost                  {summary.cost:.6g} at goal node {summary.goal}, "
        f"priced by {how}" + (f", weights {_weights(summary.coeff)}" if summary.mo else ""))
    reopened = summary.selections != summary.nodes_expanded
    add(f"  nodes expanded        {summary.nodes_expanded}"
        + (f" ({summary.selections} selections)" if reopened else ""))
    add(f"  candidates evaluated  {summary.candidates_evaluated} "
        f"({summary.candidate_pairings} candidate pairings)")
    add("  time                  " + ", ".join(
        f"{phase} {_seconds(seconds)}" for phase, seconds in summary.timings.items()))
    if summary.html:
        add(f"  page                  {summary.html}")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- JSON report

def _run_json(text: Text, run):
    return {
        "units": [run[0] + 1, run[-1] + 1],
        "lines": [text.units[run[0]].line, text.units[run[-1]].last_line],
        "text": [text.units[u].text for u in run],
    }


def to_json(alignment: Alignment, summary: Summary) -> dict:
    t1, t2 = alignment.text1, alignment.text2

    def pair(u1, u2):
        return {"unit1": u1 + 1, "line1": t1.units[u1].line,
                "unit2": u2 + 1, "line2": t2.units[u2].line, "text": t1.units[u1].text}

    return {
        "unit": t1.kind,
        "texts": [
            {"name": t.name, "units": len(t.units), "blocks": blocks,
             "size": sum(u.size for u in t.units)}
            for t, blocks in ((t1, alignment.block_count1), (t2, alignment.block_count2))
        ],
        "pairs": [pair(u1, u2) for u1, u2 in alignment.pairs],
        "moved": [pair(u1, u2) for u1, u2 in alignment.moved],
        "deleted": [_run_json(t1, run) for run in unit_runs(alignment.deleted)],
        "inserted": [_run_json(t2, run) for run in unit_runs(alignment.inserted)],
        "summary": {
            "cost": summary.cost,
            "goal": list(summary.goal),
            "MO": summary.mo,
            "coeff": list(summary.coeff),
            "nodes_expanded": summary.nodes_expanded,
            "selections": summary.selections,
            "candidates_evaluated": summary.candidates_evaluated,
            "candidate_pairings": summary.candidate_pairings,
            "seconds": dict(summary.timings),
            "html": summary.html,
        },
    }
