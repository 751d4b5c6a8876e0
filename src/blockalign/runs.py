"""Maximal common runs of two unit sequences, by greedy tiling.

A run is a stretch of consecutive units that occurs in both texts.  Runs are
chosen longest first, without overlap: at every step the longest stretch of
units not yet taken in either text that the two texts share becomes a run,
until none of at least the minimum length is left.

The search for the longest stretch never compares texts pair by pair.  Both
sequences, joined by a separator, are sorted into a suffix array (prefix
doubling, in numpy); two suffixes share a prefix of length L exactly when
they lie in one interval of the array whose neighbours have common prefixes
of at least L.  Levels L are taken from the highest down, and a union-find
joins neighbouring suffixes as L falls to their common prefix, so that each
class holds the suffixes that share the first L units.  A class with a
suffix of each text, both with L units free ahead of them, gives a run of
exactly L units: nothing longer is left, or it would have been taken at a
higher level.

Taking a run frees fewer than L units ahead of the positions just before it.
Such a position is set aside until the level falls to what it has left, and
then put back into its class.  Each run sets aside fewer positions than it
takes, so the whole tiling stays O(n log n), the suffix array's sorting
included.
"""

import array
import heapq
from typing import List, NamedTuple, Optional, Sequence

import numpy


class Run(NamedTuple):
    start1: int  # first unit in text 1
    start2: int  # first unit in text 2
    length: int  # units


def codes(units1: Sequence[str], units2: Sequence[str]):
    """Both texts as arrays of small ints, equal ints for equal units."""
    table = {}
    first = [table.setdefault(u, len(table)) for u in units1]
    second = [table.setdefault(u, len(table)) for u in units2]
    return (numpy.array(first, dtype=numpy.int64), numpy.array(second, dtype=numpy.int64),
            len(table))


def suffix_array(values: numpy.ndarray):
    """(order, lcp) of `values`, non-negative ints: the suffixes in sorted
    order, and lcp[k] the length of the common prefix of suffixes order[k-1]
    and order[k] (lcp[0] is 0)."""
    n = len(values)
    _, rank = numpy.unique(values, return_inverse=True)
    rank = rank.astype(numpy.int64)
    levels = [rank.astype(numpy.int32)]  # ranks by the first 1, 2, 4, ... units
    order = numpy.argsort(rank, kind="stable")
    step = 1
    # A word-level comparison sorts every word of both texts: the loop works
    # in place on as few whole-length arrays as it can.
    while _has_ties(rank, order):
        key = rank * (n + 1)  # then plus 1 + the rank `step` units on, if any
        ahead = key[:n - step]
        numpy.add(ahead, rank[step:], out=ahead)
        ahead += 1
        order = numpy.argsort(key)
        ordered = key[order]
        changes = ordered[1:] != ordered[:-1]
        del key, ahead
        ordered[0] = 0
        numpy.cumsum(changes, out=ordered[1:])
        del changes
        rank[order] = ordered
        del ordered
        levels.append(rank.astype(numpy.int32))
        step *= 2
    del rank

    # Common prefixes of neighbours, by binary lifting over the rank levels:
    # two suffixes share 2^k more units where their ranks at level k agree.
    lcp = numpy.zeros(n, dtype=numpy.int64)
    if n > 1:
        left, right = order[:-1].astype(numpy.int32), order[1:].astype(numpy.int32)
        common = numpy.zeros(n - 1, dtype=numpy.int32)
        for k in range(len(levels) - 1, -1, -1):
            a, b = left + common, right + common
            level = levels[k]
            same = level.take(a, mode="clip") == level.take(b, mode="clip")
            same &= a < n
            same &= b < n
            del a, b
            numpy.add(common, 1 << k, out=common, where=same)
            levels[k] = None
        lcp[1:] = common
    return order, lcp


def _has_ties(rank, order):
    return len(order) > 1 and rank[order[-1]] != len(order) - 1


def tile(codes1: numpy.ndarray, codes2: numpy.ndarray, minimum: int) -> List[Run]:
    """The runs of at least `minimum` units, in the order they were chosen
    (longest first)."""
    if minimum < 1:
        raise ValueError("the minimum run length is at least 1")
    n1, n2 = len(codes1), len(codes2)
    if n1 == 0 or n2 == 0:
        return []
    separator = max(int(codes1.max()), int(codes2.max())) + 1
    joined = numpy.concatenate((codes1, [separator], codes2))
    total = n1 + 1 + n2
    order, lcp = suffix_array(joined)

    # Joins of neighbouring suffixes, from the longest common prefix down.
    joins = numpy.nonzero(lcp >= minimum)[0]
    joins = joins[numpy.argsort(-lcp[joins], kind="stable")]
    # Plain int arrays rather than lists: a word-level comparison holds a
    # few of these per unit of both texts.
    join_levels = array.array("l", lcp[joins].tobytes())
    join_left = array.array("l", order[joins - 1].tobytes())
    join_right = array.array("l", order[joins].tobytes())

    parent = array.array("l", range(total))
    size = array.array("l", [1]) * total
    # Positions still free, and how many free units follow each (itself
    # included) up to the next taken one, the separator or the end.
    taken = bytearray(total)
    taken[n1] = 1
    free = array.array("l", range(n1, 0, -1))
    free.append(0)
    free.extend(range(n2, 0, -1))
    # Class root -> (text 1 positions, text 2 positions), min-heaps that may
    # still hold taken or set-aside positions.  A class without an entry has
    # no free position, or is a lone position that holds only itself.
    heaps = {}
    queued = bytearray(total)  # in the heaps of its class
    returns = {}  # level -> positions to put back at that level
    return_levels = []  # max-heap (negated) of the keys of `returns`
    runs = []
    push, pop = heapq.heappush, heapq.heappop

    def find(p):
        while parent[p] != p:
            parent[p] = parent[parent[p]]
            p = parent[p]
        return p

    def class_heaps(root):
        pair = heaps.pop(root, None)
        if pair is None and size[root] == 1 and not taken[root]:
            queued[root] = 1
            pair = ([root], []) if root < n1 else ([], [root])
        return pair

    def join(p, q):
        """Joins the classes of p and q; their root when it may pair."""
        p, q = find(p), find(q)
        if p == q:
            return None
        if size[p] == 1 == size[q]:
            # Two lone positions, the commonest join at high levels: their
            # class is made at once.
            parent[q] = p
            size[p] = 2
            ones, twos = [], []
            for position in (p, q) if p < q else (q, p):
                if not taken[position]:
                    queued[position] = 1
                    (ones if position < n1 else twos).append(position)
            if not ones and not twos:
                return None
            heaps[p] = (ones, twos)
            return p if ones and twos else None
        if size[p] < size[q]:
            p, q = q, p
        big, small = class_heaps(p), class_heaps(q)
        parent[q] = p
        size[p] += size[q]
        if big is None or small is None:
            pair = big or small
            if pair is None:
                return None
        else:
            merged = []
            for into, out in zip(big, small):
                if len(into) < len(out):
                    into, out = out, into
                for position in out:
                    if taken[position]:
                        queued[position] = 0
                    else:
                        push(into, position)
                merged.append(into)
            pair = (merged[0], merged[1])
        heaps[p] = pair
        return p if pair[0] and pair[1] else None

    def set_aside(start, level):
        # The free positions before `start` now have fewer than `level` units
        # ahead of them: they wait for the level they have left.
        p, ahead = start - 1, 1
        while ahead < level and p >= 0 and not taken[p]:
            if free[p] > ahead:
                free[p] = ahead
                if ahead >= minimum:
                    bucket = returns.get(ahead)
                    if bucket is None:
                        returns[ahead] = bucket = []
                        push(return_levels, -ahead)
                    bucket.append(p)
            p -= 1
            ahead += 1

    def take(p, q, level):
        taken[p:p + level] = ONES[:level]
        taken[q:q + level] = ONES[:level]
        set_aside(p, level)
        set_aside(q, level)
        runs.append(Run(p, q - n1 - 1, level))

    def first_free(heap, level):
        while heap:
            p = heap[0]
            if not taken[p] and free[p] >= level:
                return p
            pop(heap)
            queued[p] = 0
        return None

    def settle(root, level):
        pair = heaps.get(root)
        if pair is None:
            return
        ones, twos = pair
        while ones and twos:
            p = first_free(ones, level)
            q = first_free(twos, level) if p is not None else None
            if p is None or q is None:
                return
            take(p, q, level)

    ONES = b"\1" * max(n1, n2)
    index, count = 0, len(join_levels)
    while True:
        level = join_levels[index] if index < count else 0
        if return_levels and -return_levels[0] > level:
            level = -return_levels[0]
        if level < minimum:
            break
        touched = []
        while index < count and join_levels[index] == level:
            root = join(join_left[index], join_right[index])
            if root is not None:
                touched.append(root)
            index += 1
        if return_levels and -return_levels[0] == level:
            pop(return_levels)
            for p in returns.pop(level):
                if taken[p] or free[p] != level:
                    continue
                root = find(p)
                pair = heaps.get(root)
                if pair is None:
                    if size[root] == 1:
                        continue  # alone in its class: nothing to pair with
                    heaps[root] = pair = ([], [])
                if not queued[p]:
                    push(pair[0 if p < n1 else 1], p)
                    queued[p] = 1
                touched.append(root)
        for root in touched:
            settle(find(root), level)
    return runs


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
    joiner = _JOINERS[kind]
    by_text1 = sorted(chosen, key=lambda run: run.start1)
    by_text2 = sorted(chosen, key=lambda run: run.start2)
    keys1 = [joiner.join(texts1[r.start1:r.start1 + r.length]) for r in by_text1]
    keys2 = [joiner.join(texts2[r.start2:r.start2 + r.length]) for r in by_text2]
    return Blocks([r.start1 for r in by_text1], [r.length for r in by_text1], keys1,
                  [r.start2 for r in by_text2], [r.length for r in by_text2], keys2, minimum)
