"""Greedy tiling of two unit sequences into maximal common runs, and the
blocks made of the runs."""

import random
import threading

import numpy
import pytest
from hypothesis import given, settings, strategies as st

import runs_reference
from blockalign.blocks import inputs, runs
from blockalign.reading import units


def longest_free_match(a, b, taken1, taken2):
    """Length of the longest stretch that both sequences hold at positions
    not taken yet, by trying every pair of starts."""
    best = 0
    for i in range(len(a)):
        for j in range(len(b)):
            k = 0
            while (i + k < len(a) and j + k < len(b) and not taken1[i + k]
                   and not taken2[j + k] and a[i + k] == b[j + k]):
                k += 1
            best = max(best, k)
    return best


def assert_greedy_tiling(a, b, minimum, chosen):
    """Each run, in the order chosen, is as long as the longest stretch still
    free in both texts, equal in both and free when taken; at the end no free
    stretch of `minimum` units is left."""
    taken1, taken2 = [False] * len(a), [False] * len(b)
    for run in chosen:
        assert run.length == longest_free_match(a, b, taken1, taken2), (run, chosen)
        for k in range(run.length):
            assert not taken1[run.start1 + k] and not taken2[run.start2 + k], (run, chosen)
            assert a[run.start1 + k] == b[run.start2 + k], (run, chosen)
            taken1[run.start1 + k] = taken2[run.start2 + k] = True
    assert longest_free_match(a, b, taken1, taken2) < minimum, chosen


def tiled(a, b, minimum):
    codes1, codes2, _ = runs.codes(a, b)
    return runs.tile(codes1, codes2, minimum)


sequences = st.lists(st.sampled_from("abcd"), max_size=24)


@settings(max_examples=400, deadline=None, derandomize=True)
@given(sequences, sequences, st.integers(1, 4))
def test_runs_are_chosen_longest_first_without_overlap(a, b, minimum):
    assert_greedy_tiling(a, b, minimum, tiled(a, b, minimum))


def revised(rng, words, edits):
    """A copy of `words` with stretches replaced, moved or repeated."""
    copy = list(words)
    for _ in range(edits):
        i = rng.randrange(len(copy) + 1)
        what = rng.random()
        if what < 0.4:
            copy[i:i + rng.randint(0, 4)] = [rng.choice("abcxyz") for _ in range(rng.randint(0, 4))]
        elif what < 0.7:
            j = rng.randrange(len(copy) + 1)
            copy[j:j] = copy[i:i + rng.randint(1, 12)]
        else:
            del copy[i:i + rng.randint(1, 6)]
    return copy


@pytest.mark.parametrize("motif, repeats", [("abc", 12), ("abcab", 10), ("a", 40), ("abcdefgh", 6)])
def test_runs_of_revised_repetitive_texts_are_chosen_longest_first(motif, repeats):
    # Long shared stretches, copies of them in both texts and overlapping
    # occurrences: takes set aside the positions before them at many levels.
    rng = random.Random(motif)
    for _ in range(15):
        a = revised(rng, list(motif) * repeats, 4)
        b = revised(rng, a, 6)
        for minimum in (1, 3, 6):
            assert_greedy_tiling(a, b, minimum, tiled(a, b, minimum))


@pytest.mark.parametrize("a, b, minimum, expected", [
    # A run never reaches across the end of text 1 into text 2.
    ("x y", "y x", 1, [(0, 1, 1), (1, 0, 1)]),
    # Overlapping occurrences inside one text: "a a a" fits once in "a a a a".
    ("a a a a", "a a a", 1, [(0, 0, 3)]),
    # The longest run goes first even where it breaks a shorter one in two.
    ("p q r s t", "r s t p q", 2, [(2, 0, 3), (0, 3, 2)]),
    ("p q r s t", "r s t p q", 3, [(2, 0, 3)]),
    # Boilerplate repeated in both texts: the k-th copy goes with the k-th.
    ("A x y B x y C", "D x y E x y", 2, [(1, 1, 2), (4, 4, 2)]),
    ("a b", "c d", 1, []),
])
def test_known_tilings(a, b, minimum, expected):
    a, b = a.split(), b.split()
    chosen = tiled(a, b, minimum)
    # Runs of equal length may come in either order.
    assert sorted(tuple(run) for run in chosen) == sorted(expected)
    assert_greedy_tiling(a, b, minimum, chosen)


@pytest.mark.parametrize("suffix_array", [runs.suffix_array, runs_reference.suffix_array])
def test_suffix_array_and_common_prefixes_agree_with_sorting(suffix_array):
    rng = numpy.random.default_rng(5)
    # One value repeated makes the longest common prefixes and the most
    # sorting steps; two values, long stretches with ties at every step; a
    # wide range of values is sorted rather than counted.
    for size, kinds in ((1, 3), (2, 3), (7, 3), (60, 3), (300, 3), (300, 1), (500, 2), (40, 40),
                        (200, 2 ** 31)):
        values = rng.integers(0, kinds, size)
        order, rank, lcp = suffix_array(values)
        suffixes = [tuple(values[p:]) for p in range(size)]
        assert order.tolist() == sorted(range(size), key=lambda p: suffixes[p])
        assert rank[order].tolist() == list(range(size))
        for k in range(1, size):
            x, y = suffixes[order[k - 1]], suffixes[order[k]]
            common = next((n for n, (u, v) in enumerate(zip(x, y)) if u != v), min(len(x), len(y)))
            assert lcp[k] == common
        assert lcp[0] == 0


@st.composite
def motif_revisions(draw):
    """Two sequences made of one short motif repeated, the second a revision
    of the first: copies, overlaps and near-copies at every level."""
    motif = draw(st.lists(st.integers(0, 4), min_size=1, max_size=8))
    first = motif * draw(st.integers(1, 40))
    second = list(first)
    for _ in range(draw(st.integers(0, 8))):
        i = draw(st.integers(0, len(second)))
        what = draw(st.sampled_from(("replace", "copy", "delete")))
        span = draw(st.integers(1, 12))
        if what == "replace":
            second[i:i + span % 5] = draw(st.lists(st.integers(0, 6), max_size=4))
        elif what == "copy":
            j = draw(st.integers(0, len(second)))
            second[j:j] = second[i:i + span]
        else:
            del second[i:i + span % 7]
    return (second, first) if draw(st.booleans()) else (first, second)


def random_pairs(alphabet):
    side = st.lists(st.integers(0, alphabet - 1), max_size=300)
    return st.tuples(side, side)


class _Text(str):
    pass


UNIT_TEXTS = st.lists(st.sampled_from(["a", "b", "a b", "", "\xe9", "\u0436", "\U0001F600"]),
                      max_size=40)


@settings(max_examples=300, deadline=None, derandomize=True)
@given(UNIT_TEXTS, UNIT_TEXTS)
def test_native_codes_number_the_units_as_the_python_loop_does(a, b):
    native = runs.codes(a, b)
    general = runs.codes(tuple(a), tuple(b))  # not lists: the loop in Python
    assert [c.tolist() for c in native[:2]] == [c.tolist() for c in general[:2]]
    assert native[2] == general[2] == len(set(a) | set(b))
    assert all(c.dtype == numpy.int32 and c.flags.writeable for c in native[:2])
    # Anything but lists of exact str is left to the loop.
    assert runs._tiling.codes(a, tuple(b)) is NotImplemented
    assert runs._tiling.codes(a, b + [1]) is NotImplemented
    if a:
        subclassed = [_Text(a[0]), *a[1:]]
        assert runs._tiling.codes(subclassed, b) is NotImplemented
        assert [c.tolist() for c in runs.codes(subclassed, b)[:2]] == \
            [c.tolist() for c in general[:2]]


def as_codes(a, b):
    return numpy.array(a, dtype=numpy.int32), numpy.array(b, dtype=numpy.int32)


@settings(max_examples=600, deadline=None, derandomize=True)
@given(st.one_of(motif_revisions(), random_pairs(2), random_pairs(3), random_pairs(12)),
       st.integers(1, 6))
def test_native_tiling_chooses_the_runs_of_the_reference_in_its_order(pair, minimum):
    codes1, codes2 = as_codes(*pair)
    assert runs.tile(codes1, codes2, minimum) == runs_reference.tile(codes1, codes2, minimum)


@pytest.mark.parametrize("a, b", [
    ([], []),
    ([], [1, 2, 3]),
    ([1, 2, 3], []),
    ([7], [7]),
    ([7], [8]),
    ([1, 2, 3], [4, 5, 6]),
    ([0] * 50, [0] * 50),
    ([0] * 50, [0] * 17),
    ([3] * 9 + [1] + [3] * 9, [3] * 4 + [1, 3] * 5),
    # Codes need not be small nor non-negative, the greatest one included.
    ([2 ** 31 - 1, -2 ** 31, 5], [5, 2 ** 31 - 1, -2 ** 31]),
])
@pytest.mark.parametrize("minimum", [1, 2, 5, 60])
def test_edge_cases_give_the_runs_of_the_reference(a, b, minimum):
    codes1, codes2 = as_codes(a, b)
    chosen = runs.tile(codes1, codes2, minimum)
    # The model's separator must fit above the codes: it gets them ranked
    # from 0, which keeps their order and so the order of the runs.
    dense = numpy.unique(numpy.concatenate((codes1, codes2)), return_inverse=True)[1]
    dense = dense.astype(numpy.int32)
    assert chosen == runs_reference.tile(dense[:len(a)], dense[len(a):], minimum)
    assert all(isinstance(run, runs.Run) for run in chosen)
    assert_greedy_tiling(a, b, minimum, chosen)


def test_tile_takes_int32_buffers_only_and_refuses_a_minimum_below_one():
    codes1, codes2 = as_codes([1, 2, 3, 1, 2], [3, 1, 2])
    expected = runs.tile(codes1, codes2, 2)
    assert expected == [(2, 0, 3)]
    # Any buffer of native int32 items, strided or not.
    wide = numpy.array([[1, 9], [2, 9], [3, 9], [1, 9], [2, 9]], dtype=numpy.int32)[:, 0]
    assert runs.tile(wide, memoryview(codes2), 2) == expected
    for other in (codes1.astype(numpy.int64), codes1.astype(numpy.uint32),
                  codes1.astype(numpy.float32), codes1.astype(">i4"), codes1.reshape(1, 5),
                  [1, 2, 3], "abc"):
        with pytest.raises(TypeError):
            runs.tile(other, codes2, 2)
        with pytest.raises(TypeError):
            runs.tile(codes2, other, 2)
    for minimum in (0, -1, -2 ** 70):
        with pytest.raises(ValueError, match="^the minimum run length is at least 1$"):
            runs.tile(codes1, codes2, minimum)
    assert runs.tile(codes1, codes2, 2 ** 70) == []
    with pytest.raises(TypeError):
        runs.tile(codes1, codes2, 2.0)


def test_tiling_runs_beside_other_threads():
    # The work is done without the interpreter's lock, on copies of the
    # codes: threads that tile at once get the runs each would alone.
    rng = numpy.random.default_rng(11)
    pairs = [(rng.integers(0, 3, 20000).astype(numpy.int32),
              rng.integers(0, 3, 20000).astype(numpy.int32)) for _ in range(4)]
    alone = [runs.tile(a, b, 4) for a, b in pairs]
    together = [None] * len(pairs)

    def work(n):
        together[n] = runs.tile(*pairs[n], 4)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(len(pairs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert together == alone


def test_run_blocks_are_listed_in_the_order_of_each_text_with_texts_that_tell_runs_apart():
    # As sentences, "A heading" + "Next one." (a paragraph break between
    # them) and "A heading Next one." are different runs that would read the
    # same once joined by a space.
    text1 = units.cut("1", "A heading\n\nNext one. A heading Next one.", "sentences")
    text2 = units.cut("2", "A heading Next one.\n\nA heading\n\nNext one.", "sentences")
    found = runs.run_blocks([u.text for u in text1.units], [u.text for u in text2.units],
                            "sentences", 1)
    assert [u.text for u in text1.units] == ["A heading", "Next one.", "A heading Next one."]
    assert (found.starts1, found.lengths1) == ([0, 2], [2, 1])
    assert (found.starts2, found.lengths2) == ([0, 1], [1, 2])
    assert found.keys1 == ["A heading\nNext one.", "A heading Next one."]
    assert found.keys2 == found.keys1[::-1]
    built = inputs.build(text1, text2, blocks=found)
    assert sorted(built.diffSym) == [(0, 1), (1, 0)]

    words = runs.run_blocks("a b c a b".split(), "a b c".split(), "words", 2)
    assert words.keys1 == words.keys2 == ["a b c"]
    assert words.minimum == 2


def test_texts_with_common_units_but_no_run_long_enough_leave_nothing_to_search():
    text1 = units.cut("one.txt", "a b c d", "words")
    text2 = units.cut("two.txt", "a b x c d", "words")
    found = runs.run_blocks([u.text for u in text1.units], [u.text for u in text2.units],
                            "words", 3)
    assert inputs.build(text1, text2, blocks=found).skipped == "no run of 3 words in common"
    found = runs.run_blocks([u.text for u in text1.units], [u.text for u in text2.units],
                            "words", 2)
    assert inputs.build(text1, text2, blocks=found).skipped is None
