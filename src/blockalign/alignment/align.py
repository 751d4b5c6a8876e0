"""The alignment of two texts, from the chain of pairings the search returned.

From the chain every unit of both texts gets one status:

- paired: a unit of a block of the chain, with its partner in the other text;
  so is a unit of a block held out of the search (see `blocks.runs.bounded`)
  that stands in order between the chain's pairings, in both texts;
- moved: a unit of a block left out of the chain, matched with an occurrence
  of the same block that the chain also left out in the other text (the k-th
  such occurrence in text 1 with the k-th in text 2);
- deleted (text 1) or inserted (text 2): every other unit, the non-repeated
  text and the surplus copies of a block that the other text has fewer of.

A block of several units (a run) gives each of its units the same status,
unit k of the block in one text partnered with unit k in the other.

Blocks are found with white space normalised, but by lines a unit is only
paired with a line that is the same as the options compare lines (byte for
byte, line end included, by default): a paired line whose white space or
line end changed is deleted and inserted, as `diff` shows it.

Moves worth reading.  A moved run (moved units that follow each other in both
texts, as the views show them) with fewer than `min_move` letters or digits
in all is not a move: a separator line or a lone word that happens to match
elsewhere.  Its units are deleted and inserted again, unless they stand in
order where they are: in each gap between two paired runs, its units and the
equal deleted or inserted units of that gap are paired along a longest common
subsequence.

"In order" is found gap by gap, a gap being what lies between two
consecutive paired runs in both texts.  Within a gap the common start and
end are paired first; the rest by a table of the longest common
subsequence, as long as its cells stay within a bound, so that repetitive
texts stay fast.
"""

import bisect
from typing import Dict, List, Tuple

import numpy

from ..reading.units import EXACT, Text, Whitespace, same_lines
from .model import DELETED, INSERTED, MOVED, PAIRED, Alignment, Statuses, UnitPairs

# Fewer letters or digits than this, and a moved run is not reported as one
# (as git's move detection ignores blocks under 20 alphanumeric characters).
DEFAULT_MIN_MOVE = 20

# The cells of one gap's table, and of all of them in one alignment: about
# 16 MB and a fraction of a second at most.
_GAP_CELLS = 4_000_000
_ALL_CELLS = 40_000_000

Span = Tuple[int, int, int]  # (start in text 1, start in text 2, units)


def align(text1: Text, text2: Text, built, chain, held_out=None,
          min_move=DEFAULT_MIN_MOVE, whitespace: Whitespace = EXACT) -> Alignment:
    """The status of every unit, from the blocks of `built` (the search's
    inputs), the chain of pairings the search returned, and the blocks
    `held_out` of the search (a `runs.Blocks`, or None); by lines,
    `whitespace` says which lines are the same."""
    cells = [_ALL_CELLS]
    paired = [(built.blocks1[i], built.blocks2[j], built.lengths1[i]) for i, j in chain]
    chained1, chained2 = {i for i, _ in chain}, {j for _, j in chain}
    left1 = [(built.blocks1[i], built.lengths1[i], key)
             for i, key in enumerate(built.L1Static) if i not in chained1]
    left2 = [(built.blocks2[j], built.lengths2[j], key)
             for j, key in enumerate(built.L2Static) if j not in chained2]
    held_count1 = held_count2 = 0
    if held_out is not None and held_out.keys1:
        held1 = list(zip(held_out.starts1, held_out.lengths1, held_out.keys1))
        held2 = list(zip(held_out.starts2, held_out.lengths2, held_out.keys2))
        held_count1, held_count2 = len(held1), len(held2)
        matched = _in_order(paired, [(s, key) for s, _, key in held1],
                            [(s, key) for s, _, key in held2], cells)
        taken1, taken2 = {a for a, _ in matched}, {b for _, b in matched}
        paired = sorted(paired + [(held1[a][0], held2[b][0], held1[a][1]) for a, b in matched])
        left1 = sorted(left1 + [h for a, h in enumerate(held1) if a not in taken1])
        left2 = sorted(left2 + [h for b, h in enumerate(held2) if b not in taken2])

    if text1.kind == "lines":
        paired = _same_lines_only(text1, text2, paired, whitespace)
    moved = _moves(left1, left2)
    demoted = []
    if min_move > 0:
        moved, demoted = _worth_reading(moved, text1.units.texts, min_move)

    status1 = Statuses(len(text1.units), DELETED)
    status2 = Statuses(len(text2.units), INSERTED)

    def mark(spans, status):
        for start1, start2, length in spans:
            status1.set_run(start1, length, status)
            status2.set_run(start2, length, status)

    mark(paired, PAIRED)
    mark(moved, MOVED)
    if demoted:
        restored = _demoted_in_order(text1, text2, paired, demoted, status1, status2, cells)
        if text1.kind == "lines":
            restored = _same_lines_only(text1, text2, restored, whitespace)
        mark(restored, PAIRED)
        paired = sorted(paired + restored)
    pairs, moves = UnitPairs(), UnitPairs()
    for span in paired:
        pairs.add_run(*span)
    for span in moved:
        moves.add_run(*span)
    deleted = status1.indices(DELETED)
    inserted = status2.indices(INSERTED)
    return Alignment(text1, text2, pairs, moves, deleted, inserted,
                     status1, status2,
                     len(built.L1Static) + held_count1, len(built.L2Static) + held_count2,
                     whitespace=whitespace)


def _same_lines_only(text1, text2, paired: List[Span], whitespace) -> List[Span]:
    """The paired spans of lines cut where a line is not the same in both
    texts: those lines are left out, to be deleted and inserted."""
    line1, line2 = text1.units.line, text2.units.line
    kept = []
    for start1, start2, length in paired:
        first1, first2 = line1(start1), line2(start2)
        if (line1(start1 + length - 1) - first1 == length - 1
                and line2(start2 + length - 1) - first2 == length - 1
                and same_lines(text1, first1, text2, first2, length, whitespace)):
            kept.append((start1, start2, length))  # the common case: one comparison
            continue
        run = 0
        for k in range(length + 1):
            if k < length and same_lines(text1, line1(start1 + k), text2, line2(start2 + k), 1,
                                         whitespace):
                run += 1
                continue
            if run:
                kept.append((start1 + k - run, start2 + k - run, run))
            run = 0
    return kept


def _moves(left1, left2) -> List[Span]:
    """Blocks left out of the pairing, (start, units, key) in text order: the
    k-th copy of a block in text 1 moved to its k-th copy in text 2."""
    spare2: Dict[str, List[int]] = {}
    for start, _, key in left2:
        spare2.setdefault(key, []).append(start)
    taken: Dict[str, int] = {}
    moved = []
    for start, length, key in left1:
        spare = spare2.get(key, ())
        n = taken.get(key, 0)
        if n < len(spare):
            taken[key] = n + 1
            moved.append((start, spare[n], length))
    return moved


def letters_and_digits(text: str) -> int:
    return sum(map(str.isalnum, text))


def _worth_reading(moved: List[Span], texts1, min_move) -> Tuple[List[Span], List[Span]]:
    """The moved blocks (in the order of text 1) split into those kept and
    those demoted: a shown run (blocks that follow each other in both texts)
    is kept whole when its units hold at least `min_move` letters or digits."""
    counted: Dict[str, int] = {}

    def count(start, length):
        total = 0
        for text in texts1[start:start + length]:
            n = counted.get(text)
            if n is None:
                n = counted[text] = letters_and_digits(text)
            total += n
        return total

    kept, demoted = [], []
    run, chars = [], 0
    for span in [*moved, None]:
        if run and (span is None or span[0] != run[-1][0] + run[-1][2]
                    or span[1] != run[-1][1] + run[-1][2]):
            (kept if chars >= min_move else demoted).extend(run)
            run, chars = [], 0
        if span is not None:
            run.append(span)
            chars += count(span[0], span[2])
    return kept, demoted


def _demoted_in_order(text1, text2, paired, demoted, status1, status2, cells) -> List[Span]:
    """Units of demoted moves that stand in order where they are, paired:
    in each gap, the demoted units of both texts and the deleted or
    inserted units equal to one of them there."""
    texts1, texts2 = text1.units.texts, text2.units.texts
    starts1 = [s for s, _, _ in paired]
    starts2 = [s for _, s, _ in paired]
    wanted = set()
    for start1, start2, length in demoted:
        gap1 = bisect.bisect_right(starts1, start1)
        gap2 = bisect.bisect_right(starts2, start2)
        wanted.update((gap1, text) for text in texts1[start1:start1 + length])
        wanted.update((gap2, text) for text in texts2[start2:start2 + length])
    gaps = numpy.fromiter({gap for gap, _ in wanted}, numpy.int64)

    def free(status, free_status, starts, texts):
        units = numpy.asarray(status.indices(free_status), dtype=numpy.int64)
        in_gap = numpy.searchsorted(numpy.asarray(starts, dtype=numpy.int64), units, "right")
        keep = numpy.isin(in_gap, gaps)
        return [(u, texts[u]) for u, gap in zip(units[keep].tolist(), in_gap[keep].tolist())
                if (gap, texts[u]) in wanted]

    items1 = free(status1, DELETED, starts1, texts1)
    items2 = free(status2, INSERTED, starts2, texts2)
    return [(items1[a][0], items2[b][0], 1)
            for a, b in _in_order(paired, items1, items2, cells)]


def _in_order(paired: List[Span], items1, items2, cells) -> List[Tuple[int, int]]:
    """Items (position, key) of each text, in text order and outside the
    paired runs (in order in both texts): the index pairs of the equal items
    that stand in the same gap between paired runs, in the same order."""
    starts1 = [s for s, _, _ in paired]
    starts2 = [s for _, s, _ in paired]

    def by_gap(items, starts):
        groups: Dict[int, List[int]] = {}
        for index, (position, _) in enumerate(items):
            groups.setdefault(bisect.bisect_right(starts, position), []).append(index)
        return groups

    groups1, groups2 = by_gap(items1, starts1), by_gap(items2, starts2)
    matched = []
    for gap, indices1 in groups1.items():
        indices2 = groups2.get(gap)
        if indices2 is None:
            continue
        codes: Dict[object, int] = {}
        a = [codes.setdefault(items1[k][1], len(codes)) for k in indices1]
        b = [codes.get(items2[k][1], -1) for k in indices2]
        matched.extend((indices1[x], indices2[y]) for x, y in _common_subsequence(a, b, cells))
    return matched


def _common_subsequence(a, b, cells) -> List[Tuple[int, int]]:
    """Index pairs of a longest common subsequence of the int lists `a` and
    `b`; when its table would pass the bounds (`cells` holds what is left of
    the alignment's), only their common start and end."""
    n, m = len(a), len(b)
    head = 0
    while head < n and head < m and a[head] == b[head]:
        head += 1
    tail = 0
    while tail < n - head and tail < m - head and a[n - 1 - tail] == b[m - 1 - tail]:
        tail += 1
    pairs = [(k, k) for k in range(head)]
    middle_a, middle_b = a[head:n - tail], b[head:m - tail]
    size = len(middle_a) * len(middle_b)
    if size and size <= min(_GAP_CELLS, cells[0]):
        cells[0] -= size
        pairs += [(head + x, head + y) for x, y in _table(middle_a, middle_b)]
    pairs += [(n - tail + k, m - tail + k) for k in range(tail)]
    return pairs


def _table(a, b) -> List[Tuple[int, int]]:
    """A longest common subsequence by the full table, row by row: in row i,
    cell j is the longest of the cell above, the one to its left and, where
    a[i] equals b[j], the one above-left plus one; the left dependence is a
    running maximum."""
    if len(a) > len(b):
        return [(x, y) for y, x in _table(b, a)]
    n, m = len(a), len(b)
    row_b = numpy.asarray(b, dtype=numpy.int64)
    table = numpy.zeros((n + 1, m + 1), dtype=numpy.int32)
    for i, value in enumerate(a):
        above = table[i]
        step = numpy.maximum(above[1:], numpy.where(row_b == value, above[:-1] + 1, 0))
        numpy.maximum.accumulate(step, out=table[i + 1, 1:])
    pairs = []
    i, j = n, m
    while i and j:
        if a[i - 1] == b[j - 1]:
            i, j = i - 1, j - 1
            pairs.append((i, j))
        elif table[i - 1, j] >= table[i, j - 1]:
            i -= 1
        else:
            j -= 1
    pairs.reverse()
    return pairs
