"""The report model: one comparison's alignment and summary, which every view
(the summary listing, the in-place view, JSON, the page) renders without
calling into another.

Every unit of both texts has one status: paired (with its partner, in
order), moved (with its partner, out of order), deleted (text 1) or
inserted (text 2).  Paired and moved units are shown as runs: units that
follow each other in both texts, the moved ones numbered (M1, ...) in the
order of text 1.
"""

from array import array
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import numpy

from ..reading.units import EXACT, Text, Whitespace, same_lines

PAIRED, MOVED, DELETED, INSERTED = "paired", "moved", "deleted", "inserted"
_STATUSES = (PAIRED, MOVED, DELETED, INSERTED)
_CODES = {status: code for code, status in enumerate(_STATUSES)}


class UnitPairs(Sequence):
    """Pairs (u1, u2) of unit indices, kept as two columns: a word-level
    comparison holds one per word paired.  Indexing gives a tuple."""

    __slots__ = ("first", "second")

    def __init__(self):
        self.first, self.second = array("i"), array("i")

    @classmethod
    def of_columns(cls, first, second):
        """The pairs of two numpy arrays of unit indices."""
        pairs = cls()
        pairs.first.frombytes(numpy.asarray(first, dtype=numpy.intc).tobytes())
        pairs.second.frombytes(numpy.asarray(second, dtype=numpy.intc).tobytes())
        return pairs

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

    def mask(self, status):
        """Whether each unit has that status, as a numpy array."""
        return numpy.frombuffer(self._codes, dtype=numpy.uint8) == _STATUSES.index(status)

    def nearest(self, status, index, step):
        """The nearest unit of that status before `index` (step -1) or after
        it (step 1); -1, or the number of units, when there is none."""
        code = _CODES[status]
        if step < 0:
            return self._codes.rfind(code, 0, max(index, 0))
        found = self._codes.find(code, index + 1)
        return len(self._codes) if found < 0 else found

    def indices(self, status):
        """The units of that status, in text order."""
        found = array("i")
        found.frombytes(numpy.flatnonzero(self.mask(status)).astype(numpy.intc).tobytes())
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
    whitespace: Whitespace = EXACT  # by lines, how lines compare
    _shown: Optional[tuple] = field(default=None, repr=False, compare=False)


def differs(alignment: Alignment) -> bool:
    """Whether the texts differ: a unit moved, deleted or inserted, or, by
    lines, a line that is not the same in both (a blank line, a line end),
    as the alignment's white-space rule compares lines."""
    if len(alignment.moved) or len(alignment.deleted) or len(alignment.inserted):
        return True
    text1, text2 = alignment.text1, alignment.text2
    if text1.kind != "lines":
        return False
    return (text1.line_count != text2.line_count
            or not same_lines(text1, 1, text2, 1, text1.line_count, alignment.whitespace))


@dataclass
class Summary:
    # Both None when the search was skipped, `skipped` saying why.
    cost: Optional[float]
    goal: Optional[Tuple[int, int]]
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
    skipped: Optional[str] = None  # why there was no search to run (no block)
    # The candidate pairings of the blocks held out of the search to bound
    # its time (0 for most texts), and the letters or digits a moved run
    # needs to be reported as moved.
    held_out: int = 0
    minimum_move: int = 0


@dataclass
class Run:
    """Units paired, or moved, one after the other in both texts: what the
    reports show as one entry and the page as one row."""

    status: str  # PAIRED or MOVED
    units1: List[int]
    units2: List[int]
    tag: Optional[int] = None  # the number of a moved run, from 1 in the order of text 1


def columns(pairs):
    """Both columns of pairs (u1, u2), as lists."""
    if isinstance(pairs, UnitPairs):
        return pairs.first.tolist(), pairs.second.tolist()
    return [u1 for u1, _ in pairs], [u2 for _, u2 in pairs]


def column_arrays(pairs):
    """Both columns of pairs (u1, u2), as numpy arrays."""
    both = (pairs.first, pairs.second) if isinstance(pairs, UnitPairs) else columns(pairs)
    return tuple(numpy.asarray(column, dtype=numpy.int64) for column in both)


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
    numbered: found once, for every view."""
    def runs(pairs, status, numbered):
        first, second = columns(pairs)
        return [Run(status, first[a:b], second[a:b], number if numbered else None)
                for number, (a, b) in enumerate(_run_bounds(first, second), start=1)]

    if alignment._shown is None:
        alignment._shown = (runs(alignment.pairs, PAIRED, False),
                            runs(alignment.moved, MOVED, True))
    return alignment._shown


def moved_tags(alignment: Alignment):
    """The tag of every unit of each text, as numpy arrays: the number of
    its moved run as shown_runs numbers them, 0 for a unit not moved."""
    first, second = column_arrays(alignment.moved)
    numbers = numpy.zeros(len(first), dtype=numpy.int64)
    numbers[[start for start, _ in _run_bounds(first, second)]] = 1
    numbers = numpy.cumsum(numbers)
    tags = []
    for text, units in ((alignment.text1, first), (alignment.text2, second)):
        tag = numpy.zeros(len(text.units), dtype=numpy.int64)
        tag[units] = numbers
        tags.append(tag)
    return tuple(tags)


def blocks_described(kind, minimum_run):
    one, many = NOUNS[kind]
    if minimum_run is None:
        return f"one {one} per block"
    if minimum_run == 1:
        return f"blocks are runs of {many}"
    return f"blocks are runs of at least {minimum_run} {many}"


NOUNS = {"lines": ("line", "lines"), "sentences": ("sentence", "sentences"),
         "words": ("word", "words")}


def count(n, kind):
    one, many = NOUNS[kind]
    return f"{n} {one if n == 1 else many}"

