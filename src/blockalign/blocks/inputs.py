"""The fifteen inputs of the pairing search, built from two cut texts.

Vocabulary.  A block is either a run of units that both texts hold (see
`runs`) or, with blocks of one unit, a unit whose normalised text occurs in
both texts; `L1Static` and `L2Static` list the blocks' texts in text order,
and a candidate pairing (i, j) puts block i of text 1 with an equal block j
of text 2.  Every unit outside the blocks is non-repeated text: text 1's is
deleted text, text 2's inserted text.  The size of a unit, and so every cost
below, is the length of its normalised text in characters; a block's size is
the sum of its units' sizes.

What remains after a pairing (i, j) is the two tails A = L1Static[i+1:] and
B = L2Static[j+1:].  Their common part C holds, for each block, as many
occurrences as the tail with fewer of them has: the most that can still be
paired.  The rest of both tails, A + B - 2C, can no longer be paired and will
end up as moved blocks.  The `diffSym` entry of (i, j) describes these parts.

Building `diffSym` for every candidate never recounts a tail.  Blocks of
text 1 enter A one at a time, from the end of text 1 backwards; when the c-th
occurrence of block b enters, C gains one b for exactly those j whose tail B
still holds c occurrences of b, that is for every j before the c-th occurrence
of b counted from the end of text 2.  Each such change is one update of a
Fenwick tree over positions of text 2, each entry one query: the whole table
takes O((blocks + candidates) log blocks) steps.
"""

from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple

import numpy

from .runs import ALL_HELD_OUT, Blocks, unit_blocks
from ..reading.units import Text

DEFAULT_COEFF = (1.0, 0.0, 0.0)

SEARCH_PARAMETERS = (
    "L1Static", "L2Static", "diffSym", "dicoPos", "coutFixe", "dicoMinMax1",
    "dicoMinMax2", "lSuppression", "lInsertion", "arrayRepetT1", "arrayRepetT2",
    "MO", "l_texte1", "l_texte2", "coeff",
)

_SINGULAR = {"lines": "line", "sentences": "sentence", "words": "word"}


@dataclass
class SearchInputs:
    L1Static: List[str]
    L2Static: List[str]
    diffSym: Dict[Tuple[int, int], Tuple[int, int, int, int, int, int]]
    dicoPos: Dict[int, Dict[str, List[int]]]
    coutFixe: Tuple[Tuple[List[int], List[int]], Tuple[List[int], List[int]]]
    dicoMinMax1: Dict[int, List[int]]
    dicoMinMax2: Dict[int, List[int]]
    lSuppression: List[Tuple[int, str]]
    lInsertion: List[Tuple[int, str]]
    arrayRepetT1: numpy.ndarray
    arrayRepetT2: numpy.ndarray
    MO: bool
    l_texte1: int
    l_texte2: int
    coeff: Tuple[float, float, float]
    # Not inputs of the search: how blocks map back to units (the first unit
    # of each block and its number of units), the minimum run length (None
    # for blocks of one unit), for each candidate the number of candidates
    # after it (i' > i and j' > j), which is what an expansion of that
    # candidate evaluates, and why there is no search to run (no block), or
    # None.
    blocks1: List[int] = field(default_factory=list)
    blocks2: List[int] = field(default_factory=list)
    lengths1: List[int] = field(default_factory=list)
    lengths2: List[int] = field(default_factory=list)
    minimum_run: Optional[int] = None
    following: Dict[Tuple[int, int], int] = field(default_factory=dict)
    skipped: Optional[str] = None

    def arguments(self):
        """The fifteen arguments of the search, in its parameter order."""
        return tuple(getattr(self, name) for name in SEARCH_PARAMETERS)

    @property
    def candidate_count(self):
        return len(self.diffSym)


# Fenwick trees over the positions 0..n-1 of text 2 that answer for a position
# j about everything put at positions >= j: index n - position in the tree.

class _TailSums:
    """Two running sums at once."""

    __slots__ = ("n", "first", "second")

    def __init__(self, n):
        self.n = n
        self.first = [0] * (n + 1)
        self.second = [0] * (n + 1)

    def add(self, position, a, b=0):
        first, second, n = self.first, self.second, self.n
        index = n - position
        while index <= n:
            first[index] += a
            second[index] += b
            index += index & -index

    def totals(self, position):
        first, second = self.first, self.second
        index = self.n - position
        a = b = 0
        while index > 0:
            a += first[index]
            b += second[index]
            index -= index & -index
        return a, b


class _TailMinimum:
    """The smallest value, `none` where nothing was put."""

    __slots__ = ("n", "least", "none")

    def __init__(self, n, none):
        self.n = n
        self.none = none
        self.least = [none] * (n + 1)

    def lower(self, position, value):
        least, n = self.least, self.n
        index = n - position
        while index <= n:
            if value < least[index]:
                least[index] = value
            index += index & -index

    def smallest(self, position):
        least = self.least
        index = self.n - position
        result = self.none
        while index > 0:
            if least[index] < result:
                result = least[index]
            index -= index & -index
        return result


def _running(values):
    totals, total = [], 0
    for value in values:
        total += value
        totals.append(total)
    return totals


def _side(text: Text, starts, lengths):
    """Sizes of the blocks of one text, the non-repeated text before each
    block (running totals), all of its non-repeated text, and the
    non-repeated units themselves."""
    texts = text.units.texts
    sizes, before, loose = [], [], []
    nonrepeated = 0

    def skip(first, end):
        nonlocal nonrepeated
        for index in range(first, end):
            nonrepeated += len(texts[index])
            loose.append((index, texts[index]))

    position = 0
    for start, length in zip(starts, lengths):
        skip(position, start)
        before.append(nonrepeated)
        sizes.append(sum(map(len, texts[start:start + length])))
        position = start + length
    skip(position, len(texts))
    return sizes, before, nonrepeated, loose


def _minmax(nonrepeated, total):
    """Entry 1: the non-repeated text right after block x, up to the next block
    or the end: the least that a path going on from block x deletes (text 1)
    or inserts (text 2) next.  Entry 2: all the non-repeated text after
    block x, the most still to come."""
    count = len(nonrepeated)
    gap = [
        (nonrepeated[x + 1] if x + 1 < count else total) - nonrepeated[x]
        for x in range(count)
    ]
    rest = [total - value for value in nonrepeated]
    return {1: gap, 2: rest}


def _no_block(text1: Text, text2: Text, minimum, held_out: Optional[Blocks]):
    """Why two texts have no block, as the summary says it."""
    if held_out is not None and held_out.keys1:
        return ALL_HELD_OUT
    blank = [f"text {number} {'is empty' if not text.source else 'holds only white space'}"
             for number, text in ((1, text1), (2, text2)) if not text.units]
    if blank == ["text 1 is empty", "text 2 is empty"]:
        return "both texts are empty"
    if blank:
        return " and ".join(blank)
    shared = set(text1.units.texts).intersection(text2.units.texts)
    if minimum is None or not shared:
        return f"no {_SINGULAR.get(text1.kind, 'unit')} in common"
    return f"no run of {minimum} {text1.kind} in common"


def build(
    text1: Text,
    text2: Text,
    coeff=DEFAULT_COEFF,
    mo=True,
    progress: Optional[Callable[[int, int], None]] = None,
    blocks: Optional[Blocks] = None,
    held_out: Optional[Blocks] = None,
) -> SearchInputs:
    """The inputs for the blocks `blocks` (by default every unit that occurs
    in both texts is a block; `held_out`, those kept from the search as too
    frequent).  Without a block they are empty lists, with the reason in
    `skipped`: all of text 1 is deleted, all of text 2 inserted, with no
    search to run."""
    if blocks is None:
        blocks = unit_blocks(text1.units.texts, text2.units.texts)

    sizes1, before1, nonrep1, loose1 = _side(text1, blocks.starts1, blocks.lengths1)
    sizes2, before2, nonrep2, loose2 = _side(text2, blocks.starts2, blocks.lengths2)
    L1, L2 = list(blocks.keys1), list(blocks.keys2)
    n1, n2 = len(L1), len(L2)

    positions1: Dict[str, List[int]] = {}
    for i, block in enumerate(L1):
        positions1.setdefault(block, []).append(i)
    positions2: Dict[str, List[int]] = {}
    for j, block in enumerate(L2):
        positions2.setdefault(block, []).append(j)

    # Sizes of what follows each block, for the tails' totals.
    tail1 = _running(reversed(sizes1))[::-1] + [0]
    tail2 = _running(reversed(sizes2))[::-1] + [0]

    diffSym = {}
    following = {}
    common_part = _TailSums(n2)  # (blocks, size) of C, per j
    candidates = _TailSums(n2)  # candidates of the rows already swept, per j
    smallest = _TailMinimum(n2, none=max(sizes1, default=0) + 1)  # smallest block size in C, per j
    entered: Dict[str, int] = {}

    step = max(1, n1 // 100)
    for i in range(n1 - 1, -1, -1):
        if progress is not None and (n1 - 1 - i) % step == 0:
            progress(n1 - 1 - i, n1)
        block = L1[i]
        left1 = n1 - 1 - i
        size_a = tail1[i + 1]
        row = positions2[block]
        for j in row:
            paired, paired_size = common_part.totals(j)
            left = left1 + n2 - 1 - j
            rest = size_a + tail2[j + 1]
            difference = rest - 2 * paired_size
            inv_min = 2 * smallest.smallest(j) if paired else 0
            diffSym[(i, j)] = (
                difference,  # size of what can no longer be paired
                left - 2 * paired,  # number of blocks in it
                inv_min,  # one more pairing at the least
                2 * paired_size,  # everything that can still be paired
                difference,  # what must be moved
                rest - inv_min,  # everything but that one more pairing
            )
            following[(i, j)] = candidates.totals(j + 1)[0]
        for j in row:
            candidates.add(j, 1)
        # Block i joins the tails of the rows before it.
        count = entered.get(block, 0) + 1
        entered[block] = count
        if count <= len(row):
            limit = row[-count]  # C gains this block for every j < limit
            if limit > 0:
                common_part.add(limit - 1, 1, sizes1[i])
            if count == 1 and limit > 0:
                smallest.lower(limit - 1, sizes1[i])
    if progress is not None:
        progress(n1, n1)

    dicoPos = {1: positions1, 2: positions2}
    coutFixe = (
        (_running(sizes1) + [0], before1 + [0]),
        (_running(sizes2) + [0], before2 + [0]),
    )
    return SearchInputs(
        L1Static=L1,
        L2Static=L2,
        diffSym=diffSym,
        dicoPos=dicoPos,
        coutFixe=coutFixe,
        dicoMinMax1=_minmax(before1, nonrep1),
        dicoMinMax2=_minmax(before2, nonrep2),
        lSuppression=loose1,
        lInsertion=loose2,
        arrayRepetT1=numpy.array(sizes1, dtype=numpy.int64),
        arrayRepetT2=numpy.array(sizes2, dtype=numpy.int64),
        MO=bool(mo),
        l_texte1=text1.units.size(),
        l_texte2=text2.units.size(),
        coeff=tuple(float(c) for c in coeff),
        blocks1=list(blocks.starts1),
        blocks2=list(blocks.starts2),
        lengths1=list(blocks.lengths1),
        lengths2=list(blocks.lengths2),
        minimum_run=blocks.minimum,
        following=following,
        skipped=None if L1 else _no_block(text1, text2, blocks.minimum, held_out),
    )
