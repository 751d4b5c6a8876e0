"""Greedy tiling of two unit sequences into maximal common runs, and the
blocks made of the runs."""

import random

import numpy
import pytest
from hypothesis import given, settings, strategies as st

from blockalign import inputs, runs, units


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


def test_suffix_array_and_common_prefixes_agree_with_sorting():
    rng = numpy.random.default_rng(5)
    # One value repeated makes the longest common prefixes and the most
    # sorting steps; two values, long stretches with ties at every step.
    for size, kinds in ((1, 3), (2, 3), (7, 3), (60, 3), (300, 3), (300, 1), (500, 2), (40, 40)):
        values = rng.integers(0, kinds, size)
        order, rank, lcp = runs.suffix_array(values)
        suffixes = [tuple(values[p:]) for p in range(size)]
        assert order.tolist() == sorted(range(size), key=lambda p: suffixes[p])
        assert rank[order].tolist() == list(range(size))
        for k in range(1, size):
            x, y = suffixes[order[k - 1]], suffixes[order[k]]
            common = next((n for n, (u, v) in enumerate(zip(x, y)) if u != v), min(len(x), len(y)))
            assert lcp[k] == common
        assert lcp[0] == 0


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


def test_texts_with_common_units_but_no_run_long_enough_are_refused():
    text1 = units.cut("one.txt", "a b c d", "words")
    text2 = units.cut("two.txt", "a b x c d", "words")
    found = runs.run_blocks([u.text for u in text1.units], [u.text for u in text2.units],
                            "words", 3)
    with pytest.raises(units.InputError) as caught:
        inputs.build(text1, text2, blocks=found)
    assert str(caught.value) == "one.txt and two.txt: no run of 3 words in common"
