"""Pure-Python model of the greedy tiling in `blockalign.runs`.

The tiling as it was first written, in numpy and Python: the suffix array by
prefix doubling with its groups kept as bits, the common prefixes by binary
lifting over the doubling steps, then the union-find and heap loop over the
joins from the longest common prefix down.  The native module
`_blockalign_tiling` follows the same loop step by step; the tests hold its
runs, and their order, to this model's.
"""

import heapq

import numpy

from blockalign.blocks.runs import Run


def tile(codes1, codes2, minimum):
    """The runs of at least `minimum` units, in the order they were chosen."""
    return _tile([_joined(codes1, codes2)], len(codes1), minimum)


def suffix_array(values):
    """(order, rank, lcp) of `values`, as `blockalign.blocks.runs.suffix_array`."""
    return _suffix_array([numpy.asarray(values)])


# Whole-length arrays are worked on in slices of this many entries, so that
# the temporaries of a step stay small beside the arrays kept.
_CHUNK = 1 << 13


def _chunks(n):
    return ((a, min(a + _CHUNK, n)) for a in range(0, n, _CHUNK))


def _suffix_array(handed):
    # The values come in a list that is emptied here, so that they can go
    # once the first sort is done.
    values = handed.pop()
    n = len(values)
    rank = numpy.empty(n, dtype=numpy.int32)
    if n == 0:
        return rank, rank.copy(), rank.copy()
    # A suffix's rank is where its group of suffixes equal so far begins in
    # the sorted order.  These places only split as the sort refines, so each
    # step's groups are kept as one bit per place, marking where a group
    # begins, rather than as a table of ranks.
    order = numpy.argsort(values, kind="stable").astype(numpy.int32)
    sorted_values = values[order]
    del values
    starts = numpy.empty(n, dtype=bool)
    starts[0] = True
    numpy.not_equal(sorted_values[1:], sorted_values[:-1], out=starts[1:])
    del sorted_values
    rank[order] = _heads(starts)
    levels = [numpy.packbits(starts)]
    groups = int(numpy.count_nonzero(starts))
    del starts
    # Sort keys pack (rank, rank `step` units on, place) in 64 bits where they
    # fit: the keys are then sorted in place, with no array of indices.
    packed = (n + 1) * (n + 1) * n < 1 << 63
    step = 1
    while groups < n:
        key = rank.astype(numpy.int64)
        key *= n + 1
        ahead = key[:n - step]
        ahead += rank[step:]
        ahead += 1
        del ahead
        if packed:
            for a, b in _chunks(n):
                key[a:b] *= n
                key[a:b] += numpy.arange(a, b, dtype=numpy.int64)
            key.sort()
            order = numpy.empty(n, dtype=numpy.int32)
            for a, b in _chunks(n):
                order[a:b] = key[a:b] % n
                key[a:b] //= n
            ordered = key
        else:
            order = numpy.argsort(key).astype(numpy.int32)
            ordered = key[order]
            del key
        starts = numpy.empty(n, dtype=bool)
        starts[0] = True
        numpy.not_equal(ordered[1:], ordered[:-1], out=starts[1:])
        del ordered
        key = None
        rank[order] = _heads(starts)
        levels.append(numpy.packbits(starts))
        groups = int(numpy.count_nonzero(starts))
        del starts
        step *= 2
    # Common prefixes of neighbours, by binary lifting over the steps: two
    # suffixes share 2^k more units where they fall in one group at step k,
    # that is where as many groups begin up to either one's place.  Those
    # counts come from a count per byte of the bits and the bits themselves.
    lcp = numpy.zeros(n, dtype=numpy.int32)
    for k in range(len(levels) - 2, -1, -1):
        bits = levels[k]
        levels[k] = None
        before = numpy.zeros(len(bits), dtype=numpy.int32)
        numpy.cumsum(_BITS_SET[bits[:-1]], out=before[1:])
        width = 1 << k
        for a, b in _chunks(n - 1):
            common = lcp[a + 1:b + 1]
            left = order[a:b] + common
            right = order[a + 1:b + 1] + common
            inside = (left < n) & (right < n)
            numpy.minimum(left, n - 1, out=left)
            numpy.minimum(right, n - 1, out=right)
            same = _groups_up_to(rank[left], bits, before)
            same = same == _groups_up_to(rank[right], bits, before)
            same &= inside
            common[same] += width
        del bits, before
    return order, rank, lcp


# Bits set in a byte, and in its first 1 to 8 bits (the highest first, as
# numpy.packbits puts them).
_BITS_SET = numpy.unpackbits(numpy.arange(256, dtype=numpy.uint8)[:, None], axis=1).sum(
    axis=1).astype(numpy.int32)
_FIRST_BITS_SET = numpy.cumsum(
    numpy.unpackbits(numpy.arange(256, dtype=numpy.uint8)[:, None], axis=1), axis=1
).astype(numpy.int32)


def _groups_up_to(places, bits, before):
    """How many groups begin at or before each of `places`."""
    byte = places >> 3
    return before[byte] + _FIRST_BITS_SET[bits[byte], places & 7]


def _heads(starts):
    """For each place of the sorted order, where its group begins."""
    heads = numpy.arange(len(starts), dtype=numpy.int32)
    heads[~starts] = 0
    numpy.maximum.accumulate(heads, out=heads)
    return heads


def _joined(codes1, codes2):
    """Both texts in one array, a value of their own between them."""
    separator = max(int(codes1.max()), int(codes2.max())) + 1 if len(codes1) and len(codes2) else 0
    return numpy.concatenate((codes1, numpy.array([separator], dtype=codes1.dtype), codes2))


def _tile(handed, n1, minimum):
    # The joined texts come in a list that the suffix array empties, so that
    # nothing holds them once their suffixes are sorted.
    if minimum < 1:
        raise ValueError("the minimum run length is at least 1")
    total = len(handed[0])
    n2 = total - n1 - 1
    if n1 == 0 or n2 == 0:
        return []
    order, rank, lcp = _suffix_array(handed)

    # Joins of neighbouring suffixes, from the longest common prefix down and
    # in suffix order at each level.  A class of suffixes is a stretch of the
    # suffix order, kept under the place where it begins: a join at place k
    # adds the class that begins at k to the class that ends at k - 1.
    counts = [int(numpy.count_nonzero(lcp[a:b] >= minimum)) for a, b in _chunks(total)]
    count = sum(counts)
    # Sorted as one packed key of (level, place), from which both come back.
    top = int(lcp.max())
    key = numpy.empty(count, dtype=numpy.int64)
    filled = 0
    for (a, b), counted in zip(_chunks(total), counts):
        chunk = key[filled:filled + counted]
        at = numpy.flatnonzero(lcp[a:b] >= minimum) + a
        chunk[:] = top - lcp[at]
        chunk *= total
        chunk += at
        filled += counted
    del chunk, at  # a view of the key would keep it
    del lcp
    key.sort()
    # The levels, and where each one's joins begin and end.
    level_list, bounds = [], []
    previous = -1
    places = numpy.empty(count, dtype=numpy.int32)
    for a, b in _chunks(count):
        places[a:b] = key[a:b] % total
        levels = key[a:b] // total
        changes = numpy.flatnonzero(levels[1:] != levels[:-1]) + 1
        if levels[0] != previous:
            changes = numpy.concatenate(([0], changes))
        bounds.extend((changes + a).tolist())
        level_list.extend((top - levels[changes]).tolist())
        previous = levels[-1]
    bounds.append(count)
    del key
    # The loop below reads and writes these arrays an entry at a time, through
    # memory views: plain ints, no copy.
    join_right = memoryview(places)
    position = memoryview(order)  # place -> position
    place = memoryview(rank)  # position -> place
    # Place -> a place of its class before it, for finding where a class
    # begins; at the place where it begins, minus the size of the class.
    parent = memoryview(numpy.full(total, -1, dtype=numpy.int32))
    # Positions taken, the separator and one past the end counted as taken:
    # a free position has `level` free units ahead when no taken one lies
    # within `level` of it.
    taken = bytearray(total + 1)
    taken[n1] = taken[total] = 1
    # Class (its first place) -> (text 1 positions, text 2 positions),
    # min-heaps that may still hold taken or set-aside positions.  A class
    # without an entry has no free position, or is a lone position that holds
    # only itself.
    heaps = {}
    queued = bytearray(total)  # in the heaps of its class
    # The positions a take sets aside make a stretch before it: the one
    # `level` units before its start goes back at that level, and the stretch
    # waits for the next level down.  Level -> the stretches (number, start)
    # to put a position back from, numbered in the order they were made.
    returns = {}
    return_levels = []  # max-heap (negated) of the keys of `returns`
    made = [0]  # stretches made so far
    runs = []
    push, pop, heapify = heapq.heappush, heapq.heappop, heapq.heapify

    def wait(stretch, level):
        bucket = returns.get(level)
        if bucket is None:
            returns[level] = bucket = []
            push(return_levels, -level)
        bucket.append(stretch)

    def set_aside(start, level):
        # The free positions before `start` now have fewer than `level` units
        # ahead of them: they wait for the level they have left.
        taken_before = taken.rfind(1, max(0, start - level), start)
        farthest = min(level - 1, start - 1 - taken_before if taken_before >= 0 else start)
        if farthest >= minimum:
            made[0] += 1
            wait((made[0], start), farthest)

    def first_free(heap, level):
        while heap:
            p = heap[0]
            if taken.find(1, p, p + level) < 0:
                return p
            pop(heap)
            queued[p] = 0
        return None

    def settle(x, level):
        pair = heaps.get(x)
        if pair is None:
            return
        ones, twos = pair
        while ones and twos:
            p = first_free(ones, level)
            q = first_free(twos, level) if p is not None else None
            if p is None or q is None:
                return
            stretch = b"\1" * level
            taken[p:p + level] = stretch
            taken[q:q + level] = stretch
            set_aside(p, level)
            set_aside(q, level)
            runs.append(Run(p, q - n1 - 1, level))

    group, groups = 0, len(level_list)
    while True:
        level = level_list[group] if group < groups else 0
        if return_levels and -return_levels[0] > level:
            level = -return_levels[0]
        if level < minimum:
            break
        touched = []
        if group < groups and level_list[group] == level:
            for index in range(bounds[group], bounds[group + 1]):
                k = join_right[index]
                s = k - 1
                while True:
                    up = parent[s]
                    if up < 0:
                        break
                    above = parent[up]
                    if above < 0:
                        s = up
                        break
                    parent[s] = s = above
                size_s, size_k = -parent[s], -parent[k]
                parent[s] = -(size_s + size_k)
                parent[k] = s
                if size_s == 1 or size_k == 1:
                    if size_s == size_k:
                        # Two lone positions, the commonest join at high
                        # levels: their class is made at once.
                        p, q = position[s], position[k]
                        if p > q:
                            p, q = q, p
                        if taken[p]:
                            if taken[q]:
                                continue
                            p = q
                        elif not taken[q]:
                            queued[p] = queued[q] = 1
                            if q < n1:
                                heaps[s] = ([p, q], [])
                            elif p < n1:
                                heaps[s] = ([p], [q])
                                touched.append(s)
                            else:
                                heaps[s] = ([], [p, q])
                            continue
                        queued[p] = 1
                        heaps[s] = ([p], []) if p < n1 else ([], [p])
                        continue
                    # A lone position joins a class: it goes into its heap.
                    if size_s == 1:
                        p, pair = position[s], heaps.pop(k, None)
                    else:
                        p, pair = position[k], heaps.pop(s, None)
                    if not taken[p]:
                        queued[p] = 1
                        if pair is None:
                            pair = ([p], []) if p < n1 else ([], [p])
                        else:
                            push(pair[0 if p < n1 else 1], p)
                    elif pair is None:
                        continue
                    heaps[s] = pair
                    if pair[0] and pair[1]:
                        touched.append(s)
                    continue
                left, right = heaps.pop(s, None), heaps.pop(k, None)
                if left is None or right is None:
                    pair = left or right
                    if pair is None:
                        continue
                else:
                    big, small = (right, left) if size_s < size_k else (left, right)
                    merged = []
                    for into, out in zip(big, small):
                        if len(into) < len(out):
                            into, out = out, into
                        if out:
                            # Taken positions are dropped on the way.
                            out = [p for p in out if not taken[p]]
                            if len(out) * 16 >= len(into):
                                into += out
                                heapify(into)
                            else:
                                for p in out:
                                    push(into, p)
                        merged.append(into)
                    pair = (merged[0], merged[1])
                heaps[s] = pair
                if pair[0] and pair[1]:
                    touched.append(s)
            group += 1
        if return_levels and -return_levels[0] == level:
            pop(return_levels)
            stretches = returns.pop(level)
            stretches.sort()
            for stretch in stretches:
                if level > minimum:
                    wait(stretch, level - 1)
                p = stretch[1] - level
                if taken.find(1, p, p + level + 1) != p + level:
                    continue  # taken since, or set aside again
                x = place[p]
                while True:
                    up = parent[x]
                    if up < 0:
                        break
                    above = parent[up]
                    if above < 0:
                        x = up
                        break
                    parent[x] = x = above
                pair = heaps.get(x)
                if pair is None:
                    if parent[x] == -1:
                        continue  # alone in its class: nothing to pair with
                    heaps[x] = pair = ([], [])
                if not queued[p]:
                    push(pair[0 if p < n1 else 1], p)
                    queued[p] = 1
                touched.append(x)
        for x in touched:
            settle(x, level)
    return runs
