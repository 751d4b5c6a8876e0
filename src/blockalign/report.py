"""The alignment of two texts, and its text and JSON reports.

From the chain of pairings every unit of both texts gets one status:

- paired: a unit of a block of the chain, with its partner in the other text;
- moved: a unit of a block left out of the chain, matched with an occurrence
  of the same block that the chain also left out in the other text (the k-th
  such occurrence in text 1 with the k-th in text 2);
- deleted (text 1) or inserted (text 2): every other unit, the non-repeated
  text and the surplus copies of a block that the other text has fewer of.

A block of several units (a run) gives each of its units the same status,
unit k of the block in one text partnered with unit k in the other.
"""

import json
import re
from array import array
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import numpy

import _blockalign_json as _native_json

from .units import Text

PAIRED, MOVED, DELETED, INSERTED = "paired", "moved", "deleted", "inserted"
_STATUSES = (PAIRED, MOVED, DELETED, INSERTED)


class UnitPairs(Sequence):
    """Pairs (u1, u2) of unit indices, kept as two columns: a word-level
    comparison holds one per word paired.  Indexing gives a tuple."""

    __slots__ = ("first", "second")

    def __init__(self):
        self.first, self.second = array("i"), array("i")

    def add_run(self, start1, start2, length):
        self.first.extend(range(start1, start1 + length))
        self.second.extend(range(start2, start2 + length))

    def __len__(self):
        return len(self.first)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return list(zip(self.first[index], self.second[index]))
        return self.first[index], self.second[index]

    def __iter__(self):
        return zip(self.first, self.second)


class Statuses(Sequence):
    """The status of every unit of one text, one byte each."""

    __slots__ = ("_codes",)

    def __init__(self, count, status):
        self._codes = bytearray([_STATUSES.index(status)]) * count

    def set_run(self, start, length, status):
        self._codes[start:start + length] = bytes([_STATUSES.index(status)]) * length

    def indices(self, status):
        """The units of that status, in text order."""
        code = _STATUSES.index(status)
        found = array("i")
        found.frombytes(numpy.flatnonzero(
            numpy.frombuffer(self._codes, dtype=numpy.uint8) == code).astype(numpy.intc).tobytes())
        return found

    def __len__(self):
        return len(self._codes)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [_STATUSES[c] for c in self._codes[index]]
        return _STATUSES[self._codes[index]]


@dataclass
class Alignment:
    text1: Text
    text2: Text
    pairs: Sequence  # (u1, u2) unit indices, in text order
    moved: Sequence  # (u1, u2) unit indices, in the order of text 1
    deleted: Sequence  # unit indices
    inserted: Sequence
    status1: Sequence = field(default_factory=list)  # PAIRED, MOVED, DELETED or INSERTED
    status2: Sequence = field(default_factory=list)
    block_count1: int = 0  # units of each text that are blocks
    block_count2: int = 0


@dataclass
class Summary:
    cost: float
    goal: Tuple[int, int]
    mo: bool
    coeff: Tuple[float, float, float]
    nodes_expanded: int
    # Both None unless the search's messages were counted.
    selections: Optional[int]
    candidates_evaluated: Optional[int]
    candidate_pairings: int
    timings: Dict[str, float]  # seconds per phase
    html: Optional[str] = None
    minimum_run: Optional[int] = None  # None: blocks of one unit


@dataclass
class Run:
    """Units paired, or moved, one after the other in both texts: what the
    reports show as one entry and the page as one row."""

    status: str  # PAIRED or MOVED
    units1: List[int]
    units2: List[int]
    tag: Optional[int] = None  # the number of a moved run, from 1 in the order of text 1


def align(text1: Text, text2: Text, built, chain) -> Alignment:
    """The status of every unit, from the blocks of `built` (the search's
    inputs) and the chain of pairings the search returned."""
    status1 = Statuses(len(text1.units), DELETED)
    status2 = Statuses(len(text2.units), INSERTED)

    def join(i, j, status, into):
        start1, start2, length = built.blocks1[i], built.blocks2[j], built.lengths1[i]
        status1.set_run(start1, length, status)
        status2.set_run(start2, length, status)
        into.add_run(start1, start2, length)

    pairs = UnitPairs()
    paired1, paired2 = set(), set()
    for i, j in chain:
        join(i, j, PAIRED, pairs)
        paired1.add(i)
        paired2.add(j)

    # A block left out of the chain moved when the other text has a copy of
    # it left out too: the k-th such copy in text 1 goes with the k-th in text 2.
    spare2: Dict[str, List[int]] = {}
    for j, key in enumerate(built.L2Static):
        if j not in paired2:
            spare2.setdefault(key, []).append(j)
    taken: Dict[str, int] = {}
    moved = UnitPairs()
    for i, key in enumerate(built.L1Static):
        if i in paired1:
            continue
        spare = spare2.get(key, [])
        n = taken.get(key, 0)
        if n < len(spare):
            taken[key] = n + 1
            join(i, spare[n], MOVED, moved)
    deleted = status1.indices(DELETED)
    inserted = status2.indices(INSERTED)
    return Alignment(text1, text2, pairs, moved, deleted, inserted,
                     status1, status2,
                     len(built.L1Static), len(built.L2Static))


def _columns(pairs):
    """Both columns of pairs (u1, u2), as lists."""
    if isinstance(pairs, UnitPairs):
        return pairs.first.tolist(), pairs.second.tolist()
    return [u1 for u1, _ in pairs], [u2 for _, u2 in pairs]


def _run_bounds(*columns):
    """Where the runs of `columns` start and end (end excluded): a run goes
    on while every column goes up by one from one entry to the next."""
    count = len(columns[0])
    if count == 0:
        return []
    steps = [numpy.diff(numpy.asarray(column, dtype=numpy.int64)) != 1 for column in columns]
    cuts = (numpy.flatnonzero(numpy.logical_or.reduce(steps)) + 1).tolist()
    return list(zip([0, *cuts], [*cuts, count]))


def unit_runs(indices):
    """Groups units that follow each other."""
    indices = list(indices)
    return [indices[a:b] for a, b in _run_bounds(indices)]


def shown_runs(alignment: Alignment) -> Tuple[List[Run], List[Run]]:
    """The paired runs in order, and the moved runs in the order of text 1,
    numbered."""
    def runs(pairs, status, numbered):
        first, second = _columns(pairs)
        return [Run(status, first[a:b], second[a:b], number if numbered else None)
                for number, (a, b) in enumerate(_run_bounds(first, second), start=1)]

    return runs(alignment.pairs, PAIRED, False), runs(alignment.moved, MOVED, True)


def blocks_described(kind, minimum_run):
    one, many = NOUNS[kind]
    if minimum_run is None:
        return f"one {one} per block"
    if minimum_run == 1:
        return f"blocks are runs of {many}"
    return f"blocks are runs of at least {minimum_run} {many}"


# ---------------------------------------------------------------- text report

NOUNS = {"lines": ("line", "lines"), "sentences": ("sentence", "sentences"),
         "words": ("word", "words")}


def count(n, kind):
    one, many = NOUNS[kind]
    return f"{n} {one if n == 1 else many}"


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


def format_text(alignment: Alignment, summary: Summary) -> str:
    t1, t2 = alignment.text1, alignment.text2
    kind = t1.kind
    out = []
    add = out.append

    def size(text, blocks):
        counted = count(len(text.units), kind)
        if kind == "lines":
            counted = counted.replace(" line", " non-blank line")
        return f"{counted}, {blocks} block{'s' if blocks != 1 else ''}"

    add(f"Comparing {t1.name} ({size(t1, alignment.block_count1)}) "
        f"with {t2.name} ({size(t2, alignment.block_count2)}), by {kind}, "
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
    add(f"  cost                  {summary.cost:.6g} at goal node {summary.goal}, "
        f"priced by {how}" + (f", weights {_weights(summary.coeff)}" if summary.mo else ""))
    reopened = summary.selections is not None and summary.selections != summary.nodes_expanded
    add(f"  nodes expanded        {summary.nodes_expanded}"
        + (f" ({summary.selections} selections)" if reopened else ""))
    add(f"  candidate pairings    {summary.candidate_pairings}")
    if summary.candidates_evaluated is not None:
        add(f"  candidates evaluated  {summary.candidates_evaluated}")
    add("  time                  " + ", ".join(
        f"{phase} {_seconds(seconds)}" for phase, seconds in summary.timings.items()))
    if summary.html:
        add(f"  page                  {summary.html}")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- JSON report

# A file name that is not valid UTF-8 comes in with its bytes as lone
# surrogates, which no UTF-8 stream takes: in JSON they are written as \u
# escapes, which read back as the same name.
_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def _has_lone_surrogate(text):
    return not text.isascii() and _LONE_SURROGATE.search(text) is not None


def json_text(value, indent=None, names=None) -> str:
    """`value` as JSON text, non-ASCII characters as they are.  `names` are
    the file names that `value` holds: the texts, decoded from UTF-8, have no
    lone surrogate, so a long report is searched for them only when a name
    has one (always when `names` is None).

    The native encoder writes what json.dumps writes, for plain values; it
    gives NotImplemented for any other, which json.dumps then writes (or
    rejects) itself."""
    text = _native_json.encode(value, indent)
    if text is NotImplemented:
        text = json.dumps(value, ensure_ascii=False, indent=indent)
    if names is not None and not any(map(_has_lone_surrogate, names)):
        return text
    if not _has_lone_surrogate(text):
        return text
    return _LONE_SURROGATE.sub(lambda found: f"\\u{ord(found.group()):04x}", text)


# These read the units' columns directly: a report names every unit, and
# making a Unit for each would take most of a comparison's time.

def _run_json(text: Text, run):
    return {
        "units": [run[0] + 1, run[-1] + 1],
        "lines": [text.units.line(run[0]), text.units.last_line(run[-1])],
        # A run's units follow each other.
        "text": text.units.texts[run[0]:run[-1] + 1],
    }


def _shown_run_json(alignment: Alignment, run: Run):
    t1, t2 = alignment.text1, alignment.text2
    entry = {"status": run.status}
    for key, text, units in (("1", t1, run.units1), ("2", t2, run.units2)):
        entry["units" + key] = [units[0] + 1, units[-1] + 1]
        entry["lines" + key] = [text.units.line(units[0]), text.units.last_line(units[-1])]
    shown = t1.units.texts[run.units1[0]:run.units1[-1] + 1]
    entry["size"] = sum(map(len, shown))
    entry["text"] = shown
    if run.tag is not None:
        entry["tag"] = f"M{run.tag}"
    return entry


def _pairs_json(alignment: Alignment, pairs):
    units1, units2 = alignment.text1.units, alignment.text2.units
    first, second = _columns(pairs)
    texts1 = units1.texts
    return [{"unit1": u1 + 1, "line1": line1, "unit2": u2 + 1, "line2": line2,
             "text": texts1[u1]}
            for u1, line1, u2, line2 in zip(first, units1.lines(first),
                                            second, units2.lines(second))]


def to_json(alignment: Alignment, summary: Summary) -> dict:
    t1, t2 = alignment.text1, alignment.text2
    paired, moved = shown_runs(alignment)
    return {
        "unit": t1.kind,
        "texts": [
            {"name": t.name, "units": len(t.units), "blocks": blocks,
             "size": t.units.size()}
            for t, blocks in ((t1, alignment.block_count1), (t2, alignment.block_count2))
        ],
        "pairs": _pairs_json(alignment, alignment.pairs),
        "moved": _pairs_json(alignment, alignment.moved),
        "deleted": [_run_json(t1, run) for run in unit_runs(alignment.deleted)],
        "inserted": [_run_json(t2, run) for run in unit_runs(alignment.inserted)],
        "runs": [_shown_run_json(alignment, run) for run in paired + moved],
        "summary": {
            "cost": summary.cost,
            "goal": list(summary.goal),
            "MO": summary.mo,
            "coeff": list(summary.coeff),
            "blocks": "units" if summary.minimum_run is None else "runs",
            "minimum_run": summary.minimum_run,
            "nodes_expanded": summary.nodes_expanded,
            "selections": summary.selections,
            "candidates_evaluated": summary.candidates_evaluated,
            "candidate_pairings": summary.candidate_pairings,
            "seconds": dict(summary.timings),
            "html": summary.html,
        },
    }
