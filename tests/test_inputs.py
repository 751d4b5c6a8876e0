"""Cutting texts into units, and the contract of the search's inputs."""

import codecs
import collections
import random
import sys
from array import array

import numpy
import pytest
from hypothesis import given, settings, strategies as st

import _blockalign_units as _native_units
import units_reference
from blockalign.alignment import search
from blockalign.blocks import inputs, runs
from blockalign.reading import units
from blockalign.reading.units import InputError


def text_of(lines, name="t"):
    return units.cut(name, "".join(line + "\n" for line in lines))


# ------------------------------------------------------------------ units

def test_lines_are_normalised_and_blank_lines_are_not_units():
    # Only LF ends a line: a CR before it is white space, a lone CR too.
    source = "  one   two \n\n\t\r\nthree\r\nfour\rfive"
    cut = units.cut("t", units.decode("t", source.encode()))
    assert [(u.text, u.line) for u in cut.units] == [("one two", 1), ("three", 4),
                                                      ("four five", 5)]
    first = cut.units[0]
    assert cut.source[first.start:first.end] == "one   two"


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet="ab \t\n\x0b\x0c\x1c\x85\xa0\u2028\u3000", max_size=60))
def test_each_line_with_text_is_one_unit_spanning_its_text(source):
    cut = units.cut("t", source) if source.split() else None
    lines_with_text = [line for line in source.split("\n") if line.split()]
    if cut is None:
        assert not lines_with_text
        return
    assert [u.text for u in cut.units] == [" ".join(line.split()) for line in lines_with_text]
    for k, unit in enumerate(cut.units):
        assert source[unit.start:unit.end] == source[unit.start:unit.end].strip()
        assert " ".join(source[unit.start:unit.end].split()) == unit.text
        assert unit.line == unit.last_line == source.count("\n", 0, unit.start) + 1
        assert cut.units.line(k) == unit.line


# Letters of every width, Python's white space of every width, a character
# that is not white space (U+200B) and line breaks.
LINE_ALPHABET = ("ab\xe9\u0436\u4e2d\U0001F600 \t\x0b\x0c\x1c\x1d\x1e\x1f\x85\xa0"
                 "\u1680\u2000\u2028\u2029\u3000\u200b\n")
# Sentence punctuation, the closing quotes and brackets that may follow it,
# and another astral letter.
MORE_CHARACTERS = ".!?\u2026\"'\u201d\u2019\xbb)]\U00020021"
# Two line breaks with white space of every kind between them (paragraph
# breaks), and with what is not white space (not paragraph breaks).
BETWEEN_LINES = ["\n\n", "\n \t\n", "\n\x0b\x0c\x1c\n", "\n\x85\xa0\n", "\n\u2028\u2029\n",
                 "\n\u3000\u1680 \n\n", "\n\u200b\n", "\n.\n", "\n\u2000\n\t"]


def sources(widest):
    """Texts of characters up to `widest`, which sets the width they are
    stored in: letters, white space, punctuation and line breaks."""
    alphabet = [c for c in LINE_ALPHABET + MORE_CHARACTERS if c <= widest]
    between = [piece for piece in BETWEEN_LINES if max(piece) <= widest]
    return (st.text(alphabet=alphabet, max_size=80)
            | st.lists(st.text(alphabet=alphabet, max_size=6) | st.sampled_from(between),
                       max_size=20).map("".join))


# Each kind of unit: the Python loop (which fills a Units), the front end's
# cutting, the native function, and whether its units keep their ends.
CUTTINGS = {
    "lines": (units_reference.cut_lines, units._cut_lines, _native_units.cut_lines, True),
    "words": (units_reference.cut_words, units._cut_words, _native_units.cut_words, False),
    "sentences": (units_reference.cut_sentences, units._cut_sentences,
                  _native_units.cut_sentences, True),
}


@pytest.mark.parametrize("kind", sorted(CUTTINGS))
@settings(max_examples=500, deadline=None, derandomize=True)
@given(st.lists(st.sampled_from(["a", "b c", "\xe9", "\u0436 a", "\U0001F600", "a.", "b\u201d"]),
                max_size=3),
       # Sources of one and two bytes a character too, which take paths of their own.
       sources("\U0010ffff") | sources("\uffff") | sources("\xff"))
def test_native_cutting_gives_what_the_python_loop_gives(kind, seen, source):
    in_python, cut_units, cut_natively, with_ends = CUTTINGS[kind]
    # Texts seen before share the table's strings.
    shared = {text: text for text in seen}
    filled = units.Units(source, as_written=not with_ends)
    reference = filled._shared
    reference.update(shared)
    in_python(source, filled)
    expected = (filled.texts, list(filled.starts)) + ((list(filled.ends),) if with_ends else ())
    cut = cut_units(source)
    columns = (cut.starts, cut.ends) if with_ends else (cut.starts,)
    assert (cut.texts, *map(list, columns)) == expected
    assert all(column.typecode == "i" for column in columns)
    assert all(text is cut._shared[text] for text in cut.texts)
    assert list(cut._line_starts) == units_reference.line_starts(source)
    for itemsize, typecode in ((4, "i"), (8, "q")):
        texts, *offsets = cut_natively(source, shared, itemsize)
        assert texts == expected[0]
        assert [array(typecode, column).tolist() for column in offsets] == list(expected[1:])
        # The same width of characters as the Python strings, and the same
        # objects for equal texts, those of the table first.
        assert [sys.getsizeof(t) for t in texts] == [sys.getsizeof(t) for t in expected[0]]
        assert shared == reference
        assert all(text is shared[text] for text in texts)
        assert all(shared[text] is text for text in seen)
        assert (array(typecode, _native_units.line_starts(source, itemsize)).tolist()
                == units_reference.line_starts(source))


@pytest.mark.parametrize("cutting", [_native_units.cut_lines, _native_units.cut_words,
                                     _native_units.cut_sentences])
@pytest.mark.parametrize("args, error", [
    ((b"a\nb", {}, 4), TypeError),
    ((None, {}, 4), TypeError),
    (("a", collections.OrderedDict(), 4), TypeError),
    (("a", {}, 2), ValueError),
    (("a", {}), TypeError),
])
def test_native_cutting_refuses_what_it_cannot_take(cutting, args, error):
    with pytest.raises(error):
        cutting(*args)


@pytest.mark.parametrize("args, error", [
    ((b"a\nb", 4), TypeError), ((None, 4), TypeError), (("a", 2), ValueError),
    (("a", "4"), TypeError), (("a",), TypeError), (("a", {}, 4), TypeError),
])
def test_native_line_starts_refuse_what_they_cannot_take(args, error):
    with pytest.raises(error):
        _native_units.line_starts(*args)


def test_sentences_end_at_punctuation_or_paragraph_breaks():
    source = 'He said "Go!" Then\nhe went. A heading\n\nNext paragraph? Yes... done'
    cut = units.cut("t", source, "sentences")
    assert [(u.text, u.line, u.last_line) for u in cut.units] == [
        ('He said "Go!"', 1, 1),
        ("Then he went.", 1, 2),
        ("A heading", 2, 2),
        ("Next paragraph?", 4, 4),
        ("Yes...", 4, 4),
        ("done", 4, 4),
    ]


def test_words_keep_their_punctuation_and_place():
    cut = units.cut("t", "a  b,\n c.", "words")
    assert [(u.text, u.line, u.start) for u in cut.units] == [("a", 1, 0), ("b,", 1, 3), ("c.", 2, 7)]


@pytest.mark.parametrize("source", ["", " \n\t\n"], ids=["empty", "white space"])
@pytest.mark.parametrize("kind", units.UNIT_KINDS)
def test_a_text_without_units_is_cut_into_none(source, kind):
    cut = units.cut("f.txt", source, kind)
    assert len(cut.units) == 0 and cut.units.size() == 0
    assert cut.line_count == source.count("\n")


# ------------------------------------------------------------------ decoding

TEXT = "Caf\u00e9 \u00e0 la cr\u00e8me,\r\nna\u00efve \u2014 \U0001f600\r"
READ = TEXT  # CRs are part of the text: only LF ends a line


# (bytes, --encoding): every one reads as READ, but a UTF-8 mark, which is
# kept in front of it (cut() keeps it apart from the units).
@pytest.mark.parametrize("data, encoding", [
    (TEXT.encode("utf-8"), None),
    (codecs.BOM_UTF8 + TEXT.encode("utf-8"), None),
    (codecs.BOM_UTF16_LE + TEXT.encode("utf-16-le"), None),
    (codecs.BOM_UTF16_BE + TEXT.encode("utf-16-be"), None),
    (codecs.BOM_UTF32_LE + TEXT.encode("utf-32-le"), None),
    (codecs.BOM_UTF32_BE + TEXT.encode("utf-32-be"), None),
    # A mark names its encoding, whatever --encoding says.
    (codecs.BOM_UTF16_BE + TEXT.encode("utf-16-be"), "latin-1"),
    (codecs.BOM_UTF8 + TEXT.encode("utf-8"), "cp1252"),
    # Without a mark, UTF-16 holds NUL bytes: with its encoding given it is text.
    (TEXT.encode("utf-16-le"), "utf-16-le"),
    (TEXT.encode("utf-32-be"), "UTF-32BE"),
], ids=["utf-8", "utf-8 mark", "utf-16-le mark", "utf-16-be mark", "utf-32-le mark",
        "utf-32-be mark", "mark over --encoding", "utf-8 mark over --encoding",
        "utf-16-le given", "utf-32-be given"])
def test_texts_are_read_in_the_encoding_their_mark_or_the_option_names(data, encoding):
    mark = units.BYTE_ORDER_MARK if data.startswith(codecs.BOM_UTF8) else ""
    assert units.decode("t", data, encoding) == mark + READ


def test_a_utf_8_mark_belongs_to_the_first_line_not_to_its_unit():
    cut = units.cut("t", units.decode("t", codecs.BOM_UTF8 + b"one\r\ntwo"))
    assert cut.bom == units.BYTE_ORDER_MARK and cut.source == "one\r\ntwo"
    assert [u.text for u in cut.units] == ["one", "two"]
    assert [cut.written_line(n) for n in (1, 2)] == ["\ufeffone\r\n", "two"]
    only_mark = units.cut("t", units.BYTE_ORDER_MARK)
    assert (only_mark.line_count, only_mark.written_line(1)) == (1, "\ufeff")


def test_latin_1_is_read_with_its_encoding_given():
    data = READ[:-4].encode("latin-1")  # without what Latin-1 has no byte for
    assert units.decode("t", data, "latin-1") == READ[:-4]
    assert units.decode("t", "\u20ac".encode("cp1252"), "cp1252") == "\u20ac"


# (bytes, --encoding, the error, or BinaryContent's).  Without a known
# encoding, a NUL in the first 8,000 bytes is binary (git's rule); with one
# (a mark or --encoding), a NUL character in the text.
@pytest.mark.parametrize("data, encoding, problem", [
    (b"caf\xe9\n", None,
     "not UTF-8 text (byte 0xe9 at offset 3); give its encoding with --encoding"),
    (codecs.BOM_UTF8 + b"ab\xffc", None, "not UTF-8 text (byte 0xff at offset 5)"),
    (codecs.BOM_UTF16_LE + "a".encode("utf-16-le") + b"\x00\xd8", None,
     "not UTF-16 text (byte 0x00 at offset 4)"),
    (b"caf\xe9\n", "ascii", "not ascii text (byte 0xe9 at offset 3)"),
    (b"text\0more\n", None, "binary content (NUL byte at offset 4), not text"),
    (TEXT.encode("utf-16-le"), None, "binary content (NUL byte at offset 1), not text"),
    (b"\x89PNG\r\n\x1a\n\0\0", "latin-1", "binary content (NUL character at offset 8), not text"),
    (codecs.BOM_UTF16_LE + "a\0".encode("utf-16-le"), None,
     "binary content (NUL character at offset 1), not text"),
], ids=["not utf-8", "utf-8 mark then not", "utf-16 mark then not", "not ascii", "binary",
        "utf-16 without its mark or encoding", "binary in latin-1", "binary in utf-16"])
def test_undecodable_and_binary_texts_are_named(data, encoding, problem):
    with pytest.raises(InputError) as caught:
        units.decode("f.txt", data, encoding, "give its encoding with --encoding")
    assert str(caught.value) == f"f.txt: {problem}"
    assert isinstance(caught.value, units.BinaryContent) == problem.startswith("binary")


def test_binary_as_git_decides_by_the_first_8000_bytes():
    assert units.is_binary(b"x" * 7999 + b"\0") and not units.is_binary(b"x" * 8000 + b"\0")
    assert units.decode("t", b"x" * 8000 + b"\0") == "x" * 8000 + "\0"


@pytest.mark.parametrize("binary_first", [True, False])
def test_a_binary_text_of_a_pair_is_told_first_and_whether_both_are_the_same(binary_first):
    binary, other = ("b.png", b"\x89PNG\0"), ("t.txt", b"caf\xe9\n")  # not UTF-8 either
    pair = (binary, other) if binary_first else (other, binary)
    with pytest.raises(units.BinaryContent) as caught:
        units.decode_pair(*pair)
    assert caught.value.name == "b.png" and caught.value.same is False
    with pytest.raises(units.BinaryContent) as caught:
        units.decode_pair(binary, binary)
    assert caught.value.same is True
    with pytest.raises(InputError) as caught:
        units.decode_pair(("a.txt", b"a\n"), other)
    assert str(caught.value) == ("t.txt: not UTF-8 text (byte 0xe9 at offset 3); give its "
                                 "encoding with --encoding")


# ------------------------------------------------------------------ inputs

def brute_force_entry(L1, L2, i, j, size=len):
    """The diffSym entry of (i, j), recounted from the two tails; `size`
    gives the size of a block from its text."""
    tail1, tail2 = collections.Counter(L1[i + 1:]), collections.Counter(L2[j + 1:])
    common = tail1 & tail2
    rest = sum(size(b) * n for b, n in (tail1 + tail2).items())
    paired_size = sum(size(b) * n for b, n in common.items())
    difference = rest - 2 * paired_size
    inv_min = 2 * min((size(b) for b in common), default=0)
    left = sum(tail1.values()) + sum(tail2.values())
    return (difference, left - 2 * sum(common.values()), inv_min, 2 * paired_size,
            difference, rest - inv_min)


blocks = st.lists(st.sampled_from(["a", "bb", "ccc", "dddd", "e", "ff"]), min_size=1, max_size=14)


@settings(max_examples=150, deadline=None, derandomize=True)
@given(blocks, blocks, st.lists(st.sampled_from(["x1", "x22", "y333"]), max_size=4))
def test_every_candidate_has_its_entry_and_the_entry_matches_a_recount(lines1, lines2, extra):
    if not set(lines1) & set(lines2):
        lines2 = lines2 + [lines1[0]]
    # Non-repeated lines (only in text 1) must not change the block lists.
    built = inputs.build(text_of(lines1 + extra), text_of(lines2))
    L1, L2 = built.L1Static, built.L2Static
    assert L1 == [b for b in lines1 if b in set(lines2)]
    assert L2 == [b for b in lines2 if b in set(lines1)]
    candidates = {(i, j) for i, a in enumerate(L1) for j, b in enumerate(L2) if a == b}
    assert set(built.diffSym) == candidates
    for (i, j), entry in built.diffSym.items():
        assert entry == brute_force_entry(L1, L2, i, j), (i, j)
        after = sum(1 for (k, l) in candidates if k > i and l > j)
        assert built.following[(i, j)] == after
        # A node is a goal of the search exactly when nothing after it pairs.
        assert (entry[1] == (len(L1) - i - 1) + (len(L2) - j - 1)) == (after == 0)


words = st.lists(st.sampled_from(["a", "bb", "ccc", "a.", "dd,"]), min_size=1, max_size=30)


@settings(max_examples=150, deadline=None, derandomize=True)
@given(words, words, st.integers(1, 3))
def test_inputs_on_runs_are_those_on_units_with_a_run_for_a_block(words1, words2, minimum):
    text1, text2 = units.cut("1", " ".join(words1), "words"), units.cut("2", " ".join(words2), "words")
    found = runs.run_blocks(words1, words2, "words", minimum)
    if not found.keys1:
        return
    built = inputs.build(text1, text2, blocks=found)
    # A run's size is the characters of its words, the spaces between them left out.
    size = {key: len(key) - key.count(" ") for key in found.keys1}.__getitem__
    L1, L2 = built.L1Static, built.L2Static
    candidates = {(i, j) for i, a in enumerate(L1) for j, b in enumerate(L2) if a == b}
    assert set(built.diffSym) == candidates
    for (i, j), entry in built.diffSym.items():
        assert entry == brute_force_entry(L1, L2, i, j, size), (i, j)
    assert built.arrayRepetT1.tolist() == list(map(size, L1))
    # Every word outside the runs is non-repeated text, counted once.
    in_runs = {u for start, length in zip(found.starts1, found.lengths1)
               for u in range(start, start + length)}
    assert built.lSuppression == [(u, w) for u, w in enumerate(words1) if u not in in_runs]
    (T1R, T1N), _ = built.coutFixe
    nonrepeated = sum(len(w) for _, w in built.lSuppression)
    assert T1R[-2] + nonrepeated == built.l_texte1 == sum(map(len, words1))
    for x, (start, length) in enumerate(zip(found.starts1, found.lengths1)):
        assert T1N[x] == sum(len(w) for u, w in built.lSuppression if u < start)
        assert built.dicoMinMax1[2][x] == nonrepeated - T1N[x]
    assert (built.blocks1, built.lengths1) == (found.starts1, found.lengths1)


def test_tables_have_one_item_per_block_and_a_trailing_item_for_index_minus_one():
    text1 = text_of(["head", "x", "keep", "yy", "zz", "keep", "tail", "gone"])
    text2 = text_of(["new", "keep", "head", "keep", "tail", "added!"])
    built = inputs.build(text1, text2, coeff=(0.5, 2, 3))
    assert built.L1Static == ["head", "keep", "keep", "tail"]
    assert built.L2Static == ["keep", "head", "keep", "tail"]
    assert built.blocks1 == [0, 2, 5, 6] and built.blocks2 == [1, 2, 3, 4]

    (T1R, T1N), (T2R, T2N) = built.coutFixe
    for table, n in ((T1R, 4), (T1N, 4), (T2R, 4), (T2N, 4)):
        assert len(table) == n + 1 and table[-1] == 0
    assert [T1R[x] - T1R[x - 1] for x in range(4)] == [4, 4, 4, 4]
    # Non-repeated text of text 1 before each block: "x" (1), then "yy" + "zz" (4).
    assert T1N[:-1] == [0, 1, 5, 5]
    assert T2N[:-1] == [3, 3, 3, 3]
    # Entry 1: the gap right after each block; entry 2: all of it after the block.
    assert built.dicoMinMax1 == {1: [1, 4, 0, 4], 2: [9, 8, 4, 4]}
    assert built.dicoMinMax2 == {1: [0, 0, 0, 6], 2: [6, 6, 6, 6]}
    for array, L in ((built.arrayRepetT1, built.L1Static), (built.arrayRepetT2, built.L2Static)):
        assert isinstance(array, numpy.ndarray) and array.dtype.kind == "i"
        assert array.tolist() == [len(b) for b in L]
    assert built.dicoPos == {
        1: {"head": [0], "keep": [1, 2], "tail": [3]},
        2: {"keep": [0, 2], "head": [1], "tail": [3]},
    }
    assert built.lSuppression == [(1, "x"), (3, "yy"), (4, "zz"), (7, "gone")]
    assert built.lInsertion == [(0, "new"), (5, "added!")]
    assert (built.l_texte1, built.l_texte2) == (25, 25)
    assert built.coeff == (0.5, 2.0, 3.0) and built.MO is True
    assert len(built.arguments()) == 15


@pytest.mark.parametrize("source1, source2, skipped", [
    ("a\n", "b\n", "no line in common"),
    ("", "", "both texts are empty"),
    ("", "a\n", "text 1 is empty"),
    ("a\n", " \n", "text 2 holds only white space"),
    ("\t\n", "", "text 1 holds only white space and text 2 is empty"),
])
def test_texts_without_a_common_block_leave_nothing_to_search(source1, source2, skipped):
    text1, text2 = units.cut("one.txt", source1), units.cut("two.txt", source2)
    built = inputs.build(text1, text2)
    assert built.skipped == skipped
    assert (built.L1Static, built.L2Static, built.diffSym) == ([], [], {})
    # Every unit is non-repeated text: all of text 1 deleted, all of text 2 inserted.
    assert built.lSuppression == list(enumerate(text1.units.texts))
    assert built.lInsertion == list(enumerate(text2.units.texts))
    assert inputs.build(text_of(["a", "b"]), text_of(["b"])).skipped is None


def best_moved_size(L1, L2, sizes1, sizes2):
    """Least block text left unpaired by a chain of pairings (weighted LCS)."""
    n1, n2 = len(L1), len(L2)
    best = [[0] * (n2 + 1) for _ in range(n1 + 1)]
    for i in range(n1 - 1, -1, -1):
        for j in range(n2 - 1, -1, -1):
            best[i][j] = max(best[i + 1][j], best[i][j + 1],
                             best[i + 1][j + 1] + 2 * sizes1[i] if L1[i] == L2[j] else 0)
    return sum(sizes1) + sum(sizes2) - best[0][0]


@pytest.mark.parametrize("blocks", ["units", "runs"])
@pytest.mark.parametrize("mo", [False, True], ids=["basic", "fct_cout"])
def test_the_search_on_these_inputs_finds_a_chain_that_moves_least(cost, mo, blocks):
    rng = random.Random(7)
    alphabet = ["a", "bb", "ccc", "dddd", "eeeee", "ffffff", "g", "hh"]
    for _ in range(25):
        lines1 = [rng.choice(alphabet) for _ in range(rng.randint(1, 12))]
        lines2 = [rng.choice(alphabet) for _ in range(rng.randint(1, 12))] + [lines1[0]]
        found = runs.run_blocks(lines1, lines2, "lines", 1) if blocks == "runs" else None
        built = inputs.build(text_of(lines1), text_of(lines2), mo=mo, blocks=found)
        outcome = search.run(built, module=cost)
        chain = outcome.chain
        L1, L2 = built.L1Static, built.L2Static
        sizes1, sizes2 = built.arrayRepetT1.tolist(), built.arrayRepetT2.tolist()
        assert all(L1[i] == L2[j] for i, j in chain)
        assert all(a[0] < b[0] and a[1] < b[1] for a, b in zip(chain, chain[1:]))
        moved = sum(sizes1) + sum(sizes2) - sum(2 * sizes1[i] for i, _ in chain)
        assert moved == best_moved_size(L1, L2, sizes1, sizes2), (lines1, lines2)
