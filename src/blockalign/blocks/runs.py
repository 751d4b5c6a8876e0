"""Maximal common runs of two unit sequences, by greedy tiling.

A run is a stretch of consecutive units that occurs in both texts.  Runs are
chosen longest first, without overlap: at every step the longest stretch of
units not yet taken in either text that the two texts share becomes a run,
until none of at least the minimum length is left.

The search for the longest stretch never compares texts pair by pair.  Both
sequences, joined by a separator, are sorted into a suffix array; two
suffixes share a prefix of length L exactly when they lie in one interval of
the array whose neighbours have common prefixes of at least L.  Levels L are
taken from the highest down, and a union-find joins neighbouring suffixes
as L falls to their common prefix, so that each class holds the suffixes
that share the first L units.  A class with a
suffix of each text, both with L units free ahead of them, gives a run of
exactly L units: nothing longer is left, or it would have been taken at a
higher level.

Taking a run frees fewer than L units ahead of the positions just before it.
Such a position is set aside until the level falls to what it has left, and
then put back into its class.  Each run sets aside fewer positions than it
takes, so the whole tiling stays O(n log n), the suffix array's sorting
included.

The suffix array, the common prefixes and the tiling loop are native, the
native core's (src/core/blocks/tiling.cpp), in module `_blockalign_tiling`
(src/tiling/), which runs without the interpreter's lock; so is numbering
the units of lists of str as codes.
Here the units become codes and the runs blocks.
"""

from collections import Counter
from typing import List, NamedTuple, Optional, Sequence, Tuple

import _blockalign_tiling as _tiling
import numpy


class Run(NamedTuple):
    start1: int  # first unit in text 1
    start2: int  # first unit in text 2
    length: int  # units


def codes(units1: Sequence[str], units2: Sequence[str]):
    """Both texts as arrays of small ints, equal ints for equal units,
    numbered in the order they first appear."""
    # Natively for lists of exact str, which the cuttings give.
    native = _tiling.codes(units1, units2)
    if native is not NotImplemented:
        first, second, count = native
        return (numpy.frombuffer(first, dtype=numpy.int32),
                numpy.frombuffer(second, dtype=numpy.int32), count)
    table = {}
    first = numpy.fromiter((table.setdefault(u, len(table)) for u in units1), numpy.int32,
                           len(units1))
    second = numpy.fromiter((table.setdefault(u, len(table)) for u in units2), numpy.int32,
                            len(units2))
    return first, second, len(table)


def suffix_array(values):
    """(order, rank, lcp) of `values`, ints that fit in int32, all int32
    arrays: the suffixes in sorted order, the place of each suffix in that
    order, and lcp[k] the length of the common prefix of suffixes order[k-1]
    and order[k] (lcp[0] is 0)."""
    values = numpy.asarray(values)
    if values.dtype != numpy.int32:
        narrowed = values.astype(numpy.int32)
        if not numpy.array_equal(narrowed, values):
            raise OverflowError("values beyond int32")
        values = narrowed
    return tuple(numpy.frombuffer(part, dtype=numpy.int32)
                 for part in _tiling.suffix_array(values))


def tile(codes1: numpy.ndarray, codes2: numpy.ndarray, minimum: int) -> List[Run]:
    """The runs of at least `minimum` units, in the order they were chosen
    (longest first).  The codes are buffers of int32, as `codes` gives."""
    return list(map(Run._make, _tiling.tile(codes1, codes2, minimum)))


# ---------------------------------------------------------------- blocks

# Units inside a run's text are joined by a character that no unit of that
# kind holds, so that two runs have the same text exactly when they hold the
# same units.
_JOINERS = {"words": " ", "lines": "\n", "sentences": "\n"}


class Blocks(NamedTuple):
    """The blocks of both texts, in text order: each one's first unit, its
    number of units and its text."""

    starts1: List[int]
    lengths1: List[int]
    keys1: List[str]
    starts2: List[int]
    lengths2: List[int]
    keys2: List[str]
    minimum: Optional[int]  # the minimum run length, None for blocks of one unit


def unit_blocks(texts1: Sequence[str], texts2: Sequence[str]) -> Blocks:
    """Every unit that occurs in both texts is a block of its own."""
    common = set(texts1).intersection(texts2)
    starts1 = [u for u, text in enumerate(texts1) if text in common]
    starts2 = [u for u, text in enumerate(texts2) if text in common]
    return Blocks(starts1, [1] * len(starts1), [texts1[u] for u in starts1],
                  starts2, [1] * len(starts2), [texts2[u] for u in starts2], None)


def run_blocks(texts1: Sequence[str], texts2: Sequence[str], kind: str, minimum: int) -> Blocks:
    """Every run of at least `minimum` units is a block."""
    codes1, codes2, _ = codes(texts1, texts2)
    chosen = tile(codes1, codes2, minimum)
    del codes1, codes2
    joiner = _JOINERS[kind]
    by_text1 = sorted(chosen, key=lambda run: run.start1)
    by_text2 = sorted(chosen, key=lambda run: run.start2)
    keys1 = [joiner.join(texts1[r.start1:r.start1 + r.length]) for r in by_text1]
    keys2 = [joiner.join(texts2[r.start2:r.start2 + r.length]) for r in by_text2]
    return Blocks([r.start1 for r in by_text1], [r.length for r in by_text1], keys1,
                  [r.start2 for r in by_text2], [r.length for r in by_text2], keys2, minimum)


# ---------------------------------------------------------------- the bound

# The most candidate pairings the search is given.  Its time grows faster
# than the square of their number (each expansion prices every candidate
# after the node, each selection scans the open set): 5,000 take 0.3 s,
# 10,000 from 1 to 4 s.  The revisions of the book's chapters and of the
# licences need at most 700; of the 866 files that differ between two
# releases of a language's standard library, one needs more (38,425).
MAX_PAIRINGS = 5_000

# Why there is no search when even the rarest block brings more pairings.
ALL_HELD_OUT = "every block too frequent"


def bounded(blocks: Blocks, limit: int = MAX_PAIRINGS) -> Tuple[Blocks, Blocks]:
    """The blocks the search takes, and those held out of it, so that the
    search sees at most `limit` candidate pairings.

    A block of n1 copies in text 1 and n2 in text 2 brings n1 * n2
    pairings.  Blocks are taken rarest first, the larger first among equally
    rare ones, while the pairings stay within the limit: frequent blocks
    (a separator line, a word repeated throughout) are held out, as
    difflib leaves out its popular items.  The alignment pairs the held-out
    blocks that stand in order between the search's pairings and moves the
    others.  When even the rarest block brings more than `limit`, every
    block is held out and there is no search."""
    brought = _brought(blocks)
    if sum(brought.values()) <= limit:
        return blocks, Blocks([], [], [], [], [], [], blocks.minimum)
    taken, total = set(), 0
    for key in sorted(brought, key=lambda key: (brought[key], -len(key))):
        total += brought[key]
        if total > limit:
            break
        taken.add(key)

    def split(starts, lengths, keys):
        searched = [key in taken for key in keys]
        return ([[v for v, s in zip(column, searched) if s] for column in (starts, lengths, keys)],
                [[v for v, s in zip(column, searched) if not s]
                 for column in (starts, lengths, keys)])

    kept1, held1 = split(blocks.starts1, blocks.lengths1, blocks.keys1)
    kept2, held2 = split(blocks.starts2, blocks.lengths2, blocks.keys2)
    return (Blocks(*kept1, *kept2, blocks.minimum), Blocks(*held1, *held2, blocks.minimum))


def _brought(blocks: Blocks):
    """{key: the pairings its block brings}: n1 * n2 for a block of n1
    copies in text 1 and n2 in text 2."""
    count2 = Counter(blocks.keys2)
    return {key: n * count2[key] for key, n in Counter(blocks.keys1).items()}


def pairings(blocks: Blocks) -> int:
    """The candidate pairings of `blocks`."""
    return sum(_brought(blocks).values())
