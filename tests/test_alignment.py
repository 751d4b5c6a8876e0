"""The alignment's rules beside the search: blocks too frequent for the
search are held out of it and paired where they stand in order, moved runs
with too few letters or digits are not reported as moves, moved runs settle
at their edges, and the units left between paired runs are paired where
both texts hold them in order."""

import random
import re
import sys
from collections import Counter

import numpy
import pytest
from hypothesis import given, settings, strategies as st

from conftest import ROOT
from blockalign import comparison
from blockalign.alignment import align, search
from blockalign.alignment.model import DELETED, INSERTED, MOVED, PAIRED, shown_runs
from blockalign.blocks import inputs, runs
from blockalign.reading import units
from test_cli import FIXTURES, blockalign, lines, report, runs as line_runs

sys.path.insert(0, str(ROOT / "benchmarks"))
from bench_inputs import texts as generated_texts  # noqa: E402


def aligned(lines1, lines2, limit=runs.MAX_PAIRINGS, min_move=20, per_unit=False,
            kind="lines", whitespace=units.EXACT):
    """Two texts given as lists of lines through the pipeline, from memory,
    by runs of `kind` (or, `per_unit`, blocks of one unit); returns the
    alignment and the search's inputs."""
    text1 = units.cut("one", "\n".join(lines1) + "\n", kind)
    text2 = units.cut("two", "\n".join(lines2) + "\n", kind)
    if per_unit:
        found = runs.unit_blocks(text1.units.texts, text2.units.texts)
    else:
        found = runs.run_blocks(text1.units.texts, text2.units.texts, kind,
                                3 if kind == "words" else 1)
    searched, held_out = runs.bounded(found, limit)
    built = inputs.build(text1, text2, blocks=searched)
    chain = search.run(built).chain if built.skipped is None else []
    return align.align(text1, text2, built, chain, held_out, min_move, whitespace), built


def assert_consistent(alignment, min_move):
    """Every unit has one status, which its place in the pairs, the moves,
    the deleted or the inserted units says; pairs are in order in both
    texts and join equal units, as moves do; every moved run holds at least
    `min_move` letters or digits."""
    texts1, texts2 = alignment.text1.units.texts, alignment.text2.units.texts
    pairs, moved = list(alignment.pairs), list(alignment.moved)
    expected1 = [DELETED] * len(texts1)
    expected2 = [INSERTED] * len(texts2)
    for group, status in ((pairs, PAIRED), (moved, MOVED)):
        for u1, u2 in group:
            assert texts1[u1] == texts2[u2]
            assert expected1[u1] == DELETED and expected2[u2] == INSERTED, "a unit twice"
            expected1[u1], expected2[u2] = status, status
    assert list(alignment.status1) == expected1 and list(alignment.status2) == expected2
    assert list(alignment.deleted) == [u for u, s in enumerate(expected1) if s == DELETED]
    assert list(alignment.inserted) == [u for u, s in enumerate(expected2) if s == INSERTED]
    assert all(a[0] < b[0] and a[1] < b[1] for a, b in zip(pairs, pairs[1:]))
    assert [u1 for u1, _ in moved] == sorted(u1 for u1, _ in moved)
    for run in shown_runs(alignment)[1]:
        assert sum(align.letters_and_digits(texts1[u]) for u in run.units1) >= min_move
    # Paired lines are the same as the options compare lines.
    key1, key2 = (pass_key(text, alignment.whitespace) for text in (alignment.text1,
                                                                      alignment.text2))
    assert all(key1(u1) == key2(u2) for u1, u2 in pairs)
    # None is left over: no gap between pairs holds a deleted unit and an
    # inserted one with the same key.
    gaps1 = numpy.searchsorted([u1 for u1, _ in pairs], alignment.deleted)
    gaps2 = numpy.searchsorted([u2 for _, u2 in pairs], alignment.inserted)
    left1 = {(int(gap), key1(u)) for gap, u in zip(gaps1, alignment.deleted)}
    assert not left1 & {(int(gap), key2(u)) for gap, u in zip(gaps2, alignment.inserted)}


def pass_key(text, whitespace):
    """What of unit u two units must share to be paired: by lines the line
    as written, as `whitespace` compares it; else the unit's text."""
    if text.kind != "lines":
        return text.units.texts.__getitem__
    return lambda u: whitespace.key(text.written_line(text.units.line(u)))


# ---------------------------------------------------------------- the bound

keys = st.lists(st.sampled_from("abcdefgh"), max_size=30)


@settings(max_examples=300, deadline=None, derandomize=True)
@given(keys, keys, st.integers(0, 60))
def test_the_search_takes_the_rarest_blocks_within_the_limit(keys1, keys2, limit):
    blocks = runs.unit_blocks(keys1, keys2)
    searched, held_out = runs.bounded(blocks, limit)
    if runs.pairings(blocks) <= limit:
        assert searched is blocks and held_out.keys1 == held_out.keys2 == []
        return
    assert runs.pairings(searched) <= limit
    # Each text's blocks are split, each part in text order.
    for starts, part1, part2 in ((blocks.starts1, searched.starts1, held_out.starts1),
                                 (blocks.starts2, searched.starts2, held_out.starts2)):
        assert sorted(part1 + part2) == starts
        assert part1 == sorted(part1) and part2 == sorted(part2)
    # Whole blocks: no text is both searched and held out.
    assert not set(searched.keys1) & set(held_out.keys1 + held_out.keys2)
    assert set(searched.keys1) == set(searched.keys2)
    count1, count2 = Counter(keys1), Counter(keys2)
    taken = [count1[k] * count2[k] for k in set(searched.keys1)]
    left = sorted(count1[k] * count2[k] for k in set(held_out.keys1) & set(held_out.keys2))
    # The rarest first, and as many as the limit allows.
    assert max(taken, default=0) <= left[0]
    assert sum(taken) + left[0] > limit


VOCABULARY = ["----", "```", "}", "Notes", "See above.", "Alpha goes first in the text.",
              "Bravo is the second line here.", "Charlie is a longer line of words.",
              "Delta closes the passage."]
documents = st.lists(st.sampled_from(VOCABULARY), min_size=1, max_size=40)


@settings(max_examples=250, deadline=None, derandomize=True)
@given(documents, documents, st.sampled_from([1, 3, 10, runs.MAX_PAIRINGS]),
       st.sampled_from([0, 5, 20]))
def test_every_unit_is_accounted_for_once_whatever_is_held_out(lines1, lines2, limit, min_move):
    alignment, built = aligned(lines1, lines2, limit=limit, min_move=min_move)
    assert built.candidate_count <= limit
    assert_consistent(alignment, min_move)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_generated_revisions_keep_their_alignment_with_nearly_every_block_held_out(seed):
    # One line per block: over a thousand pairings, of which the search is
    # given ten; the held-out lines stand in order between its pairings.
    first, second = (text.splitlines() for text in generated_texts(1000, seed))
    whole, every = aligned(first, second, limit=10 ** 9, per_unit=True)
    bounded, few = aligned(first, second, limit=10, per_unit=True)
    assert every.candidate_count > 1000 and few.candidate_count <= 10
    assert list(bounded.pairs) == list(whole.pairs)
    assert list(bounded.moved) == list(whole.moved)


def test_held_out_blocks_in_order_are_paired_and_the_others_moved():
    # The search is given one block, the longest of the rarest; the others
    # are held out.  Those between the same pairings in both texts pair in
    # order; "Notes" at the top of text 2 came from the end.
    lines1 = ["----", "Alpha goes first in the text.", "----", "C", "----",
              "Bravo is the second line here.", "Notes"]
    lines2 = ["Notes", "----", "Alpha goes first in the text.", "----", "C", "----",
              "Bravo is the second line here."]
    alignment, built = aligned(lines1, lines2, limit=1, min_move=0, per_unit=True)
    assert built.L1Static == ["Bravo is the second line here."]
    assert list(alignment.pairs) == [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 6)]
    assert list(alignment.moved) == [(6, 0)]
    assert alignment.block_count1 == 7 and alignment.block_count2 == 7


def test_a_repetitive_pair_stays_within_the_bound(tmp_path):
    rng = random.Random(8)
    values = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    paths = []
    for name in ("one.txt", "two.txt"):
        path = tmp_path / name
        path.write_text("".join(rng.choice(values) + "\n" for _ in range(6000)))
        paths.append(path)
    result = report(*paths)
    summary = result["summary"]
    assert summary["candidate_pairings"] <= runs.MAX_PAIRINGS
    assert summary["held_out_pairings"] > 20_000  # of 35,465
    listing = blockalign("--format", "summary", *paths).stdout
    assert f"\n  held out              {summary['held_out_pairings']} pairings" in listing
    in_place = blockalign(*paths).stdout
    assert in_place.endswith(f", {summary['held_out_pairings']} pairings of frequent blocks "
                             "held out\n")
    # Ordinary texts hold nothing out, and say nothing of it.
    assert report()["summary"]["held_out_pairings"] == 0
    assert "held out" not in blockalign("--format", "summary").stdout
    assert "held out" not in blockalign().stdout


def test_blocks_all_too_frequent_for_the_search_are_paired_in_order_without_it(tmp_path):
    # "a" is the only line in common, a hundred times in each text: 10,000
    # pairings, more than the bound, so there is no search at all.
    first, second = tmp_path / "x.txt", tmp_path / "y.txt"
    first.write_text("x\na\n" * 100)
    second.write_text("y\na\n" * 100)
    result = report(first, second)
    assert lines(result["pairs"]) == [(k, k) for k in range(2, 201, 2)]
    assert result["moved"] == []
    summary = result["summary"]
    assert summary["skipped"] == runs.ALL_HELD_OUT and summary["cost"] is None
    assert (summary["candidate_pairings"], summary["held_out_pairings"]) == (0, 10_000)


# ---------------------------------------------------------------- moves worth reading

def test_moves_of_fewer_letters_or_digits_than_the_minimum_are_not_moves(tmp_path):
    # Tiling takes "----" and "```" (lines 4-5 of text 1) for the pair at the
    # top of text 2, and line 1's "----" for text 2's line 4: three moves, of
    # which only "Golf ..." (line 6) has letters.
    files = (FIXTURES / "separators-1.txt", FIXTURES / "separators-2.txt")
    every = report("--min-move", "0", *files)
    assert [(r["lines1"], r["lines2"], r["tag"]) for r in every["runs"] if "tag" in r] == [
        ([1, 1], [4, 4], "M1"), ([4, 5], [1, 2], "M2"), ([6, 6], [7, 7], "M3")]
    result = report(*files)
    # Each "----" stayed in place: paired where it stands; "```" moved from
    # after the second one to before it, which is no move worth showing.
    assert lines(result["pairs"]) == [(1, 1), (2, 3), (4, 4), (7, 5), (8, 6)]
    assert lines(result["moved"]) == [(6, 7)]
    assert line_runs(result["deleted"]) == [(3, 3), (5, 5)]
    assert line_runs(result["inserted"]) == [(2, 2)]
    # The move left is M1 in every view.
    assert [(r["lines1"], r["tag"]) for r in result["runs"] if "tag" in r] == [([6, 6], "M1")]
    assert result["summary"]["minimum_move"] == 20
    listing = blockalign("--format", "summary", *files).stdout
    assert "Moved blocks: 1 line in 1 run\n          6 -> 7   " in listing
    assert "Deleted from text 1: 2 lines in 2 runs\n" in listing
    in_place = blockalign(*files).stdout.splitlines()
    assert in_place[2:-1] == [
        "@@ -1,8 +1,7 @@", " ----", "+```", " Charlie comes third in the list.",
        "-Foxtrot opens the second half.", " ----", "-```",
        "\\ M1: the line below moved to line 7", "-Golf is a long line that will move to the end.",
        " Hotel stays where it is in both texts.", " India stays as well, at the end of text 1.",
        "\\ M1: the line below moved here from line 6",
        "+Golf is a long line that will move to the end."]
    assert in_place[-1].startswith("5 paired, 1 moved, 2 deleted, 1 inserted lines; cost ")
    blockalign("--html", tmp_path / "page.html", *files)
    page = (tmp_path / "page.html").read_text()
    assert re.findall(r'<span class="tag">(M\d+)</span>', page) == ["M1", "M1"]


@pytest.mark.parametrize("minimum, moved, deleted, inserted", [
    # "Charlie moves." and "Delta moves." hold 12 and 10 letters: 22 together.
    ("22", [(3, 7), (4, 8)], [(6, 6)], [(10, 10)]),
    ("23", [], [(3, 4), (6, 6)], [(7, 8), (10, 10)]),
    ("0", [(3, 7), (4, 8)], [(6, 6)], [(10, 10)]),
])
def test_the_minimum_counts_the_letters_and_digits_of_the_whole_run(minimum, moved, deleted,
                                                                    inserted):
    # Line 1 differs only in white space, which -w leaves aside.
    result = report("--min-move", minimum, "-w", FIXTURES / "moved-1.txt",
                    FIXTURES / "moved-2.txt")
    assert lines(result["moved"]) == moved
    assert line_runs(result["deleted"]) == deleted
    assert line_runs(result["inserted"]) == inserted
    assert lines(result["pairs"]) == [(1, 1), (2, 2), (5, 4), (7, 5), (8, 6), (9, 9), (10, 11)]


# Each fixture in both directions: the moved lines (text 1's, text 2's) and
# the lines deleted and inserted.
EDGES = {
    # A listing moved to just before another that opens with the same two
    # lines: the run before its new place took them, leaving them deleted
    # where it was and its neighbour's inserted.
    "listing-head": ([((2, 5), (6, 9))], [], []),
    # As above, the two opening lines hold enough letters to be a move of
    # their own: the listing's and its neighbour's cross over.
    "listing-swap": ([((2, 5), (6, 9))], [], []),
    # The same at the end: the run after its new place took its closing
    # "----"; only the reworded line before the other listing is a change.
    "listing-tail": ([((2, 5), (8, 11))], [(7, 7)], [(3, 3)]),
    # The moved paragraph's "----" stands in order where it was: paired
    # there, the one after its new place inserted.
    "separator-in-place": ([((2, 4), (6, 8))], [], [(9, 9)]),
    # A heading moved, and the table of contents, indented by 4 spaces,
    # reordered: each line moves with the line that is the same, not with
    # its copy at another indent.
    "contents": ([((2, 2), (4, 4)), ((6, 6), (16, 16))], [], []),
}


@pytest.mark.parametrize("reverse", [False, True], ids=["forward", "backward"])
@pytest.mark.parametrize("name", EDGES)
def test_moved_runs_hold_their_edges(name, reverse):
    moved, deleted, inserted = EDGES[name]
    files = [FIXTURES / f"{name}-1.txt", FIXTURES / f"{name}-2.txt"]
    if reverse:
        files.reverse()
        moved = sorted((lines2, lines1) for lines1, lines2 in moved)
        deleted, inserted = inserted, deleted
    result = report(*files)
    assert [(tuple(r["lines1"]), tuple(r["lines2"])) for r in result["runs"]
            if r["status"] == "moved"] == moved
    assert line_runs(result["deleted"]) == deleted
    assert line_runs(result["inserted"]) == inserted


def test_a_moved_run_keeps_the_end_it_needs_for_its_letters():
    # As the separator fixture, with a closing line that holds letters:
    # the three short lines alone hold 6, so at the default 20 the run keeps
    # its last line; at 5 that line is paired where it stands.
    paragraph = ["Ab.", "Cd.", "Ef.", "See also the notes."]
    section = ["Bravo opens the second section of the text,",
               "which runs on for a good while, with more words,",
               "longer than the paragraph that moves away."]
    first = ["Alpha opens the first section.", *paragraph, *section]
    second = ["Alpha opens the first section.", paragraph[-1], *section, *paragraph]
    kept, _ = aligned(first, second, min_move=20)
    assert list(kept.moved) == [(1, 5), (2, 6), (3, 7), (4, 8)]  # unit indices
    assert list(kept.inserted) == [1]
    lowered, _ = aligned(first, second, min_move=5)
    assert list(lowered.moved) == [(1, 5), (2, 6), (3, 7)]
    assert (4, 1) in list(lowered.pairs) and list(lowered.inserted) == [8]


def test_letters_and_digits_are_counted_in_any_script():
    assert align.letters_and_digits("[source,console] $ ls -l") == 16
    assert align.letters_and_digits("Ärger über 42 Ölfässer — ½") == 20


# ---------------------------------------------------------------- between paired runs

def compared(first, second, kind, **options):
    return comparison.compare([("one", first.encode()), ("two", second.encode())], kind,
                              **options)[0]


def only_the_pass(first, second, kind, whitespace=units.EXACT):
    """The texts of text 1's units paired when there is no block at all:
    what the pass between paired runs pairs on its own."""
    text1, text2 = units.cut("one", first, kind), units.cut("two", second, kind)
    none = runs.Blocks([], [], [], [], [], [], None)
    built = inputs.build(text1, text2, blocks=none)
    alignment = align.align(text1, text2, built, [], None, 20, whitespace)
    return [text1.units.texts[u1] for u1, _ in alignment.pairs]


@pytest.mark.parametrize("first, second, deleted, inserted", [
    # A common word inside a change is kept, not deleted and inserted.
    ("GNU LIBRARY GENERAL PUBLIC LICENSE\n", "GNU LESSER GENERAL PUBLIC LICENSE\n",
     ["LIBRARY"], ["LESSER"]),
    ("Copyright (C) 1991 Free Software Foundation, Inc.\n",
     "Copyright (C) 1991, 1999 Free Software Foundation, Inc.\n", ["1991"], ["1991,", "1999"]),
    # A word pairs only with the same word as written.
    ("It is the end of the story.\n", "It is The end of the story\n",
     ["the", "story."], ["The", "story"]),
], ids=["between-runs", "before-a-run", "exact-words"])
def test_words_both_texts_hold_in_order_are_paired(first, second, deleted, inserted):
    alignment = compared(first, second, "words")
    assert [alignment.text1.units.texts[u] for u in alignment.deleted] == deleted
    assert [alignment.text2.units.texts[u] for u in alignment.inserted] == inserted


@pytest.mark.parametrize("first, second, kind, whitespace, paired", [
    # By lines only lines that are the same as the options compare them.
    ("  same\nkept\n", "same\nkept\n", "lines", units.EXACT, ["kept"]),
    ("  same\nkept\n", "same\nkept\n", "lines", units.Whitespace(all_space=True),
     ["same", "kept"]),
    ("one\r\ntwo\n", "one\ntwo\n", "lines", units.EXACT, ["two"]),
    ("one\r\ntwo\n", "one\ntwo\n", "lines", units.Whitespace(cr_at_eol=True), ["one", "two"]),
    ("last\n", "last", "lines", units.EXACT, []),  # one has its line end, the other not
    # By words the word as written, by sentences the normalised sentence.
    ("The end. the end.", "the end.", "words", units.EXACT, ["the", "end."]),
    ("One  two.\nThree.", "One two. Four.", "sentences", units.EXACT, ["One two."]),
], ids=["indent", "indent-w", "cr", "cr-ignored", "line-end", "words", "sentences"])
def test_the_pass_pairs_units_by_their_kind(first, second, kind, whitespace, paired):
    assert only_the_pass(first, second, kind, whitespace) == paired


def test_by_lines_a_paired_line_is_the_same_line():
    # The runs are found with white space normalised; the line whose indent
    # changed is deleted and inserted, and the pass does not pair it again.
    first = ["Title line", "  indented once", "kept"]
    second = ["Title line", "indented once", "kept"]
    exact, _ = aligned(first, second, min_move=0)
    assert list(exact.pairs) == [(0, 0), (2, 2)]
    assert list(exact.deleted) == [1] and list(exact.inserted) == [1]
    loose, _ = aligned(first, second, whitespace=units.Whitespace(all_space=True))
    assert list(loose.pairs) == [(0, 0), (1, 1), (2, 2)]


def test_the_pass_is_bounded_on_repetitive_texts(monkeypatch):
    sizes = []
    table = align._table

    def counted(a, b):
        if len(a) <= len(b):  # the table turns itself to take the shorter list first
            sizes.append(len(a) * len(b))
        return table(a, b)

    monkeypatch.setattr(align, "_table", counted)
    # One gap of 6,000 by 6,000 words: only its common start and end (none).
    assert only_the_pass(" ".join(["a", "b"] * 3000), " ".join(["b", "a"] * 3000), "words") == []
    assert sizes == []
    # Many gaps between runs: each table, and all of them, within the bounds.
    monkeypatch.setattr(align, "_GAP_CELLS", 60)
    monkeypatch.setattr(align, "_ALL_CELLS", 200)
    rng = random.Random(3)
    first, second = [], []
    for k in range(30):
        anchor = f"Anchor {k} of the text stands here."
        first.append(anchor + " " + " ".join(rng.choice("xyz") for _ in range(rng.randint(2, 12))))
        second.append(anchor + " " + " ".join(rng.choice("xyz") for _ in range(rng.randint(2, 12))))
    alignment, _ = aligned(first, second, kind="words")
    assert sizes and max(sizes) <= 60 and sum(sizes) <= 200
    pairs = list(alignment.pairs)
    assert all(a[0] < b[0] and a[1] < b[1] for a, b in zip(pairs, pairs[1:]))


WORDS = ["the", "a", "cat", "sat", "on", "mat.", "The", "dog", "ran", "off."]
word_lines = st.lists(st.lists(st.sampled_from(WORDS), min_size=1, max_size=8).map(" ".join),
                      min_size=1, max_size=12)


@settings(max_examples=200, deadline=None, derandomize=True)
@given(word_lines, word_lines, st.sampled_from([0, 5, 20]))
def test_by_words_every_word_has_one_status_and_none_is_left_over(lines1, lines2, min_move):
    alignment, _ = aligned(lines1, lines2, min_move=min_move, kind="words")
    assert_consistent(alignment, min_move)


SPACED = VOCABULARY + ["  ----", "Notes  ", "\tAlpha goes first in the text.",
                       "Charlie  is a longer line of words."]


@settings(max_examples=200, deadline=None, derandomize=True)
@given(st.lists(st.sampled_from(SPACED), min_size=1, max_size=40),
       st.lists(st.sampled_from(SPACED), min_size=1, max_size=40),
       st.sampled_from([units.EXACT, units.Whitespace(all_space=True),
                        units.Whitespace(space_change=True), units.Whitespace(space_at_eol=True)]),
       st.sampled_from([0, 20]))
def test_by_lines_every_paired_line_is_the_same_whatever_the_white_space(lines1, lines2,
                                                                          whitespace, min_move):
    alignment, _ = aligned(lines1, lines2, min_move=min_move, whitespace=whitespace)
    assert_consistent(alignment, min_move)


# ---------------------------------------------------------------- in order

def longest_common_length(a, b):
    table = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            table[i + 1][j + 1] = table[i][j] + 1 if x == y else max(table[i][j + 1],
                                                                     table[i + 1][j])
    return table[-1][-1]


codes = st.lists(st.integers(0, 4), max_size=25)


@settings(max_examples=400, deadline=None, derandomize=True)
@given(codes, codes)
def test_in_order_is_a_longest_common_subsequence(a, b):
    pairs = align._common_subsequence(a, b, [10 ** 6])
    assert all(a[x] == b[y] for x, y in pairs)
    assert all(p[0] < q[0] and p[1] < q[1] for p, q in zip(pairs, pairs[1:]))
    assert len(pairs) == longest_common_length(a, b)


def test_beyond_its_cells_in_order_pairs_only_the_common_start_and_end():
    a, b = [1, 2, 3, 4, 1, 9], [1, 2, 4, 3, 1, 9]  # a middle of 2 by 2 cells
    left = [3]
    assert align._common_subsequence(a, b, left) == [(0, 0), (1, 1), (4, 4), (5, 5)]
    assert left == [3]
    left = [4]
    assert len(align._common_subsequence(a, b, left)) == 5 and left == [0]
