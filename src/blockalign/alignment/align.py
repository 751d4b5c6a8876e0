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
elsewhere.  Its units are deleted and inserted again, and left to the pass
between paired runs below.

Moves hold their edges.  The runs are tiled with the longest first, so the
run beside a moved paragraph's new place can take lines that open or close
the paragraph (`[source,console]`, `----`) from their twin beside it,
leaving the paragraph's own copies as a short move that is not worth
reading (or, with enough letters, a move that crosses the paragraph's).  So
a moved run takes in the equal units beside it at both places while they
are free, or while the partner of one can take instead an equal copy in
order that is free or the edge of the crossing move; then an end unit of
the run that can be paired where it stands, beside a paired run, is paired,
while the run keeps `min_move` letters or digits.  By lines, a moved run of
one line whose two lines differ as the options compare lines (a heading and
its entry in a table of contents indented by 4 spaces) gives way to free
lines that are the same as either: the exact text decides.

Between paired runs.  What is still deleted and inserted in a gap, between
two consecutive paired runs in both texts, is paired where both texts hold
it in order, along a longest common subsequence of its units (by lines the
lines as the options compare them, by words the words as written, by
sentences the normalised sentences), as git's word diff runs a diff over the
words of each changed stretch: a common word inside a change is paired, not
deleted and inserted.  Within a gap the common start and end are paired
first; the rest by a table of the longest common subsequence, as long as its
cells stay within a bound, so that large and repetitive texts stay fast.
The blocks held out of the search are paired in order gap by gap the same
way.
"""

import bisect
from typing import Dict, List, Optional, Tuple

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
        matched = _in_order(paired, numpy.asarray(held_out.starts1, dtype=numpy.int64),
                            numpy.asarray(held_out.starts2, dtype=numpy.int64),
                            held_out.keys1.__getitem__, held_out.keys2.__getitem__, cells)
        taken1, taken2 = {a for a, _ in matched}, {b for _, b in matched}
        paired = sorted(paired + [(held1[a][0], held2[b][0], held1[a][1]) for a, b in matched])
        left1 = sorted(left1 + [h for a, h in enumerate(held1) if a not in taken1])
        left2 = sorted(left2 + [h for b, h in enumerate(held2) if b not in taken2])

    if text1.kind == "lines":
        paired = _same_lines_only(text1, text2, paired, whitespace)
    moved = _moves(left1, left2)
    if min_move > 0:
        moved = _worth_reading(moved, text1.units.texts, min_move)

    status1 = Statuses(len(text1.units), DELETED)
    status2 = Statuses(len(text2.units), INSERTED)

    def mark(spans, status):
        for start1, start2, length in spans:
            status1.set_run(start1, length, status)
            status2.set_run(start2, length, status)

    mark(paired, PAIRED)
    mark(moved, MOVED)
    if moved:
        paired, moved = _settle_edges(text1, text2, paired, moved, status1, status2,
                                      whitespace, min_move)
    restored = _in_gaps(text1, text2, paired, status1, status2, whitespace, cells)
    if restored:
        mark(restored, PAIRED)
        paired = sorted(paired + restored)
    pairs = UnitPairs.of_columns(*_units(paired))
    moves = UnitPairs.of_columns(*_units(moved))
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


def _worth_reading(moved: List[Span], texts1, min_move) -> List[Span]:
    """The moved blocks (in the order of text 1) that stay moves: a shown run
    (blocks that follow each other in both texts) is kept whole when its
    units hold at least `min_move` letters or digits."""
    counted: Dict[str, int] = {}

    def count(start, length):
        total = 0
        for text in texts1[start:start + length]:
            n = counted.get(text)
            if n is None:
                n = counted[text] = letters_and_digits(text)
            total += n
        return total

    kept = []
    run, chars = [], 0
    for span in [*moved, None]:
        if run and (span is None or span[0] != run[-1][0] + run[-1][2]
                    or span[1] != run[-1][1] + run[-1][2]):
            if chars >= min_move:
                kept.extend(run)
            run, chars = [], 0
        if span is not None:
            run.append(span)
            chars += count(span[0], span[2])
    return kept


class _Side:
    """One text while the moved runs settle at their edges: the status and
    partner of each unit (-1 for none), and its free units (deleted or
    inserted) by their keys as pairs compare them, indexed when first
    searched far.  A unit's family (its text, without its spaces under
    `-w`) is the same for units with the same key, and cheap: the families
    of the free units tell at once that most searches would find nothing."""

    # Slots this short are searched unit by unit, without the index.
    _SCANNED = 64

    def __init__(self, text, status, free, partner, whitespace):
        self.texts = text.units.texts
        self.count = len(self.texts)
        self.status = status
        self.free = free
        self.partner = partner
        self.key = _unit_keys(text, whitespace)
        self.family = _unit_families(text, whitespace)
        self._free_by_key: Optional[Dict[object, List[int]]] = None
        self._free_families: Optional[set] = None
        self.changes = 0

    def is_free(self, unit):
        return self.status[unit] == self.free

    def may_hold(self, family):
        """Whether a free unit of that family may stand anywhere."""
        if self._free_families is None:
            self._free_families = set(map(self.family, numpy.flatnonzero(
                self.status.mask(self.free)).tolist()))
        return family in self._free_families

    def set(self, unit, status, partner=-1):
        index = self._free_by_key
        if index is not None and self.is_free(unit) != (status == self.free):
            units = index.setdefault(self.key(unit), [])
            if status == self.free:
                bisect.insort(units, unit)
            else:
                del units[bisect.bisect_left(units, unit)]
        if status == self.free and self._free_families is not None:
            self._free_families.add(self.family(unit))
        self.status.set_run(unit, 1, status)
        self.partner[unit] = partner
        self.changes += 1

    def free_copy(self, like, unit, low, high, near=None) -> Optional[int]:
        """A free unit that pairs with `unit` of side `like` (the same key),
        strictly between `low` and `high`: the nearest to `near`, or the
        first; None if there is none."""
        family, key = like.family(unit), None
        if high - low <= self._SCANNED:
            found = []
            candidate = self.status.nearest(self.free, low, 1)
            while candidate < high:
                if self.family(candidate) == family:
                    if key is None:
                        key = like.key(unit)
                    if self.key(candidate) == key:
                        found.append(candidate)
                candidate = self.status.nearest(self.free, candidate, 1)
        else:
            if self._free_by_key is None:
                self._free_by_key = {}
                for free in numpy.flatnonzero(self.status.mask(self.free)).tolist():
                    self._free_by_key.setdefault(self.key(free), []).append(free)
            units = self._free_by_key.get(like.key(unit), [])
            found = units[bisect.bisect_right(units, low):bisect.bisect_left(units, high)]
        if not found:
            return None
        return found[0] if near is None else min(found, key=lambda free: abs(free - near))

    def slot(self, unit, other) -> Tuple[int, int]:
        """Where in the other text a partner of `unit` stands in order: the
        units between the partners of the paired units around it."""
        before = self.status.nearest(PAIRED, unit, -1)
        after = self.status.nearest(PAIRED, unit, 1)
        return (int(self.partner[before]) if before >= 0 else -1,
                int(self.partner[after]) if after < self.count else other.count)


def _units(spans: List[Span]):
    """The units of the spans in each text, as two numpy arrays, unit k of
    one partnered with unit k of the other."""
    if not spans:
        return numpy.zeros(0, numpy.int64), numpy.zeros(0, numpy.int64)
    starts1, starts2, lengths = (numpy.fromiter(column, numpy.int64, len(spans))
                                 for column in zip(*spans))
    offsets = numpy.arange(int(lengths.sum())) - numpy.repeat(numpy.cumsum(lengths) - lengths,
                                                              lengths)
    return numpy.repeat(starts1, lengths) + offsets, numpy.repeat(starts2, lengths) + offsets


def _spans(status, partner, wanted) -> List[Span]:
    """The runs of text 1's units of status `wanted` and their partners, as
    spans, in the order of text 1."""
    units1 = numpy.flatnonzero(status.mask(wanted))
    units2 = partner[units1]
    cuts = numpy.flatnonzero((numpy.diff(units1) != 1) | (numpy.diff(units2) != 1)) + 1
    firsts = numpy.concatenate(([0], cuts)).tolist() if len(units1) else []
    ends = numpy.concatenate((cuts, [len(units1)])).tolist() if len(units1) else []
    return [(int(units1[a]), int(units2[a]), b - a) for a, b in zip(firsts, ends)]


def _settle_edges(text1, text2, paired, moved, status1, status2, whitespace, min_move):
    """The moved runs' edges settled, in the order of text 1 (the spans
    paired and moved after):

    - a run takes in the equal units beside it at both places while they
      are free, or while one is free and the other's partner can take an
      equal free copy instead, in order, or while one is the edge of
      another moved run and the other's partner can take that one's partner
      instead, in order (the runs that gave units away are then held to
      `min_move` again);
    - a run's end unit that can be paired where it stands, continuing a
      paired run beside it in both texts, is paired there while the run
      keeps `min_move` letters or digits;
    - by lines, a run of one line whose two lines differ as the options
      compare lines gives way to free lines that are the same: its line of
      text 2 moves with a copy of itself, its line of text 1 pairs with a
      copy of itself in order, or else moves with it."""
    partner1 = numpy.full(len(text1.units), -1, dtype=numpy.int64)
    partner2 = numpy.full(len(text2.units), -1, dtype=numpy.int64)
    for spans in (paired, moved):
        units1, units2 = _units(spans)
        partner1[units1] = units2
        partner2[units2] = units1
    one = _Side(text1, status1, DELETED, partner1, whitespace)
    two = _Side(text2, status2, INSERTED, partner2, whitespace)
    counted: Dict[str, int] = {}

    def letters(unit):
        text = one.texts[unit]
        n = counted.get(text)
        if n is None:
            n = counted[text] = letters_and_digits(text)
        return n

    def move(unit1, unit2):
        one.set(unit1, MOVED, unit2)
        two.set(unit2, MOVED, unit1)

    def pair(unit1, unit2):
        one.set(unit1, PAIRED, unit2)
        two.set(unit2, PAIRED, unit1)

    def hand_over(side, other, unit):
        """`unit` of `side`, paired, set free: its partner takes instead an
        equal free copy of `side` that stands in order (False if none)."""
        if not side.may_hold(side.family(unit)):
            return False
        partner = int(side.partner[unit])
        low, high = other.slot(partner, side)
        copy = side.free_copy(other, partner, low, high, near=unit)
        if copy is None:
            return False
        side.set(unit, side.free)
        side.set(copy, PAIRED, partner)
        other.partner[partner] = copy
        return True

    def swap(side, other, unit, moved_unit):
        """`unit` of `side`, paired, and `moved_unit` of the other text, the
        edge of another moved run: when the moved unit's partner can take
        the place of `unit` in order, the two partners are paired and the
        two units set free to move together (False if not)."""
        partner, copy = int(side.partner[unit]), int(other.partner[moved_unit])
        low, high = other.slot(partner, side)
        if not (low < copy < high and side.key(copy) == other.key(partner)):
            return False
        side.set(unit, side.free)
        other.set(moved_unit, other.free)
        other.set(partner, PAIRED, copy)
        side.set(copy, PAIRED, partner)
        swapped[0] = True
        return True

    def take(unit1, unit2):
        """Takes units beside a run into it when they can be taken."""
        if not (0 <= unit1 < one.count and 0 <= unit2 < two.count):
            return False
        if one.texts[unit1] != two.texts[unit2]:
            return False
        state1, state2 = status1[unit1], status2[unit2]
        if not (state1 == DELETED and state2 == INSERTED
                or state1 == DELETED and state2 == PAIRED and hand_over(two, one, unit2)
                or state2 == INSERTED and state1 == PAIRED and hand_over(one, two, unit1)
                or state1 == MOVED and state2 == PAIRED and swap(two, one, unit2, unit1)
                or state2 == MOVED and state1 == PAIRED and swap(one, two, unit1, unit2)):
            return False
        move(unit1, unit2)
        return True

    def beside(side, other, unit):
        """A free unit of the other text that pairs with `unit` of `side`
        and continues a paired run next to it, or None."""
        for step in (-1, 1):
            neighbour = unit + step
            if 0 <= neighbour < side.count and side.status[neighbour] == PAIRED:
                copy = int(side.partner[neighbour]) - step
                if (0 <= copy < other.count and other.is_free(copy)
                        and other.family(copy) == side.family(unit)
                        and other.key(copy) == side.key(unit)):
                    return copy
        return None

    def in_place(unit1, unit2):
        """The pair that unit1 or unit2 (a moved pair) makes where it stands,
        continuing a paired run beside it, or None."""
        copy = beside(one, two, unit1)
        if copy is not None:
            return unit1, copy
        copy = beside(two, one, unit2)
        return None if copy is None else (copy, unit2)

    def pair_in_place(unit1, unit2, pairing):
        one.set(unit1, DELETED)
        two.set(unit2, INSERTED)
        pair(*pairing)

    def same_lines(unit1, unit2):
        """A moved pair of lines that differ (as the options compare lines)
        gives way to free lines that are the same as either: unit2 moves
        with a copy of itself, unit1 pairs with a copy of itself in order,
        or else moves with it."""
        family = one.family(unit1)
        if not (one.may_hold(family) or two.may_hold(family)):
            return
        if one.key(unit1) == two.key(unit2):
            return
        copy1 = one.free_copy(two, unit2, -1, one.count, near=unit1)
        low, high = one.slot(unit1, two)
        in_slot = two.free_copy(one, unit1, low, high)
        copy2 = in_slot if in_slot is not None else two.free_copy(one, unit1, -1, two.count,
                                                                    near=unit2)
        if copy1 is None and copy2 is None:
            return
        one.set(unit1, DELETED)
        two.set(unit2, INSERTED)
        if copy1 is not None:
            move(copy1, unit2)
        if copy2 is not None:
            (pair if copy2 == in_slot else move)(unit1, copy2)

    def runs():
        """The shown runs of `moved`: (first, end) in text 1, then in text 2."""
        run = None
        for start1, start2, length in moved:
            if run is not None and run[1] == start1 and run[3] == start2:
                run = (run[0], start1 + length, run[2], start2 + length)
                continue
            if run is not None:
                yield run
            run = (start1, start1 + length, start2, start2 + length)
        if run is not None:
            yield run

    texts1, texts2 = one.texts, two.texts
    by_lines = text1.kind == "lines"
    swapped = [False]
    for first1, end1, first2, end2 in runs():
        if swapped[0]:  # a run may have lost edge units to a run settled before it
            while first1 < end1 and not (status1[first1] == MOVED
                                         and partner1[first1] == first2):
                first1, first2 = first1 + 1, first2 + 1
            while first1 < end1 and not (status1[end1 - 1] == MOVED
                                         and partner1[end1 - 1] == end2 - 1):
                end1, end2 = end1 - 1, end2 - 1
            if first1 == end1:
                continue
        # Units beside the run are taken only when their texts are the same.
        if first1 and first2 and texts1[first1 - 1] == texts2[first2 - 1]:
            while take(first1 - 1, first2 - 1):
                first1, first2 = first1 - 1, first2 - 1
        if end1 < one.count and end2 < two.count and texts1[end1] == texts2[end2]:
            while take(end1, end2):
                end1, end2 = end1 + 1, end2 + 1
        if end1 - first1 == 1:
            if by_lines:
                same_lines(first1, first2)
            continue
        count = None  # the run's letters and digits, counted when needed
        for at_start in (True, False):
            while end1 - first1 > 1:
                unit1, unit2 = (first1, first2) if at_start else (end1 - 1, end2 - 1)
                pairing = in_place(unit1, unit2)
                if pairing is None:
                    break
                if count is None:
                    count = sum(letters(unit) for unit in range(first1, end1))
                if count - letters(unit1) < min_move:
                    break
                count -= letters(unit1)
                pair_in_place(unit1, unit2, pairing)
                if at_start:
                    first1, first2 = first1 + 1, first2 + 1
                else:
                    end1, end2 = end1 - 1, end2 - 1
        if by_lines and end1 - first1 == 1:
            same_lines(first1, first2)
    if not (one.changes or two.changes):
        return paired, moved
    moved_now = _spans(status1, partner1, MOVED)
    if swapped[0] and min_move > 0:
        # Runs that gave units away may hold too few letters now.
        kept = _worth_reading(moved_now, texts1, min_move)
        if len(kept) < len(moved_now):
            units1, units2 = _units(sorted(set(moved_now) - set(kept)))
            for unit1, unit2 in zip(units1.tolist(), units2.tolist()):
                one.set(unit1, DELETED)
                two.set(unit2, INSERTED)
            moved_now = kept
    return _spans(status1, partner1, PAIRED), moved_now


def _unit_keys(text, whitespace):
    """What of unit u takes part in the pass in the gaps, as a function: by
    lines its written line as `whitespace` compares it, else its text (a
    word as written, a sentence normalised)."""
    texts = text.units.texts
    if text.kind != "lines":
        return texts.__getitem__
    line, written, key = text.units.line, text.written_line, whitespace.key
    return lambda unit: key(written(line(unit)))


def _unit_families(text, whitespace):
    """A cheap stand-in for `_unit_keys`, as a function: units with the same
    key have the same family (their text, without its spaces under -w)."""
    texts = text.units.texts
    if text.kind == "lines" and whitespace.all_space:
        return lambda unit: texts[unit].replace(" ", "")
    return texts.__getitem__


def _in_gaps(text1, text2, paired, status1, status2, whitespace, cells) -> List[Span]:
    """The units left deleted and inserted, paired where they stand in order:
    in each gap between paired runs, those of both texts whose keys are
    equal, along a longest common subsequence.  Units with no unit of the
    same family in their gap in the other text are left out first, all
    gaps at once, so that gaps with nothing to pair cost nothing."""
    free1 = numpy.flatnonzero(status1.mask(DELETED))
    free2 = numpy.flatnonzero(status2.mask(INSERTED))
    if not len(free1) or not len(free2):
        return []
    family1 = _unit_families(text1, whitespace)
    family2 = _unit_families(text2, whitespace)
    codes: Dict[str, int] = {}
    codes1 = numpy.fromiter((codes.setdefault(family1(u), len(codes)) for u in free1.tolist()),
                            numpy.int64, len(free1))
    codes2 = numpy.fromiter((codes.get(family2(u), -1) for u in free2.tolist()),
                            numpy.int64, len(free2))
    starts1 = numpy.fromiter((start for start, _, _ in paired), numpy.int64, len(paired))
    starts2 = numpy.fromiter((start for _, start, _ in paired), numpy.int64, len(paired))
    both1 = numpy.searchsorted(starts1, free1, "right") * (len(codes) + 1) + codes1
    both2 = numpy.searchsorted(starts2, free2, "right") * (len(codes) + 1) + codes2
    found2 = codes2 >= 0
    keep1 = numpy.isin(both1, both2[found2])
    keep2 = found2 & numpy.isin(both2, both1)
    free1, free2 = free1[keep1], free2[keep2]
    if not len(free1):
        return []
    key1 = _unit_keys(text1, whitespace)
    key2 = _unit_keys(text2, whitespace)
    units1, units2 = free1.tolist(), free2.tolist()
    matched = _in_order(paired, free1, free2, lambda k: key1(units1[k]),
                        lambda k: key2(units2[k]), cells)
    return [(units1[a], units2[b], 1) for a, b in matched]


def _in_order(paired: List[Span], positions1, positions2, key1, key2,
              cells) -> List[Tuple[int, int]]:
    """Items of each text at `positions1` and `positions2` (numpy arrays, in
    text order, outside the paired runs, which are in order in both texts),
    item k's key `key1(k)` or `key2(k)`: the index pairs of the items with
    equal keys that stand in the same gap between paired runs, in the same
    order.  Keys are asked for only in gaps where both texts have items."""
    starts1 = numpy.fromiter((s for s, _, _ in paired), numpy.int64, len(paired))
    starts2 = numpy.fromiter((s for _, s, _ in paired), numpy.int64, len(paired))
    gaps1 = numpy.searchsorted(starts1, positions1, "right")
    gaps2 = numpy.searchsorted(starts2, positions2, "right")
    shared = numpy.intersect1d(gaps1, gaps2)
    if not len(shared):
        return []
    firsts1, ends1 = (numpy.searchsorted(gaps1, shared, end).tolist() for end in ("left", "right"))
    firsts2, ends2 = (numpy.searchsorted(gaps2, shared, end).tolist() for end in ("left", "right"))
    matched = []
    for first1, end1, first2, end2 in zip(firsts1, ends1, firsts2, ends2):
        codes: Dict[object, int] = {}
        a = [codes.setdefault(key1(k), len(codes)) for k in range(first1, end1)]
        b = [codes.get(key2(k), -1) for k in range(first2, end2)]
        matched.extend((first1 + x, first2 + y) for x, y in _common_subsequence(a, b, cells))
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
