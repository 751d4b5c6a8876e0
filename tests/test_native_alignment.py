"""The native core's alignment and summary (src/core/alignment/ and
core/comparison.h, through _blockalign_core) against the Python pipeline's
`comparison.compare`: every unit's status, the pairs, the moved pairs, the
deleted and inserted units, the block counts and every field of the summary
(the timings by their phases), equal.  Also the pieces the alignment stands
on: lines compared as the white-space options say, letters and digits as
str.isalnum says, and the longest common subsequence with its bounds."""

import random

import pytest
from hypothesis import HealthCheck, event, given, settings, strategies as st

import _blockalign_core as core
import pipeline_stages
from blockalign.alignment import align
from blockalign.reading import units
from test_native_core import LICENCES, PAIRS, bench_inputs, book, canon, encoded, revisions
from test_cli import FIXTURES

WHITESPACE = {"exact": units.EXACT, "w": units.Whitespace(all_space=True),
              "b": units.Whitespace(space_change=True),
              "eol": units.Whitespace(space_at_eol=True), "cr": units.Whitespace(cr_at_eol=True)}


def native_report(data1, data2, whitespace=units.EXACT, max_pairings=None, cells=None,
                  **settings):
    if max_pairings is not None:
        settings["max_pairings"] = max_pairings
    if cells is not None:
        settings["cells"] = cells
    figures = core.compare(data1, data2, figures=False,
                           whitespace=pipeline_stages.whitespace_flags(whitespace), **settings)
    if figures["problem"] is not None:
        return None
    summary = figures["summary"]
    summary["timings"] = [phase for phase, _ in summary["timings"]]
    return {"alignment": figures["alignment"], "summary": summary}


def reported(data1, data2, **settings):
    """Both pipelines' report models of one pair, checked equal field by
    field; the reference's."""
    reference = pipeline_stages.report(data1, data2, **settings)
    native = native_report(data1, data2, **settings)
    assert (native is None) == (reference is None)
    if reference is None:
        return None
    for part in ("alignment", "summary"):
        assert native[part].keys() == reference[part].keys()
        for field in reference[part]:
            assert canon(native[part][field]) == canon(reference[part][field]), \
                f"{settings.get('name1', '')} {settings}: {part} {field} differs"
    return reference


# ------------------------------------------------------------------ what the alignment stands on

def test_letters_and_digits_are_what_str_isalnum_says_on_every_code_point():
    points = [p for p in range(0x110000) if not 0xD800 <= p <= 0xDFFF]
    assert [core.letters_and_digits(chr(p)) for p in points] == \
        [int(chr(p).isalnum()) for p in points]
    for text in ("[source,console] $ ls -l", "Ärger über 42 Ölfässer — ½", "", "中文 😀 ٣"):
        assert core.letters_and_digits(text) == align.letters_and_digits(text)


LINE_ALPHABET = "ab \t\x0b\x0c\r\n\xa0\u3000\u2028\ufeff\u00e9\U0001F600"
FLAGS = st.tuples(st.booleans(), st.booleans(), st.booleans(), st.booleans())


def whitespace_of(flags):
    return units.Whitespace(*flags)


@settings(max_examples=1000, deadline=None, derandomize=True)
@given(st.text(alphabet=LINE_ALPHABET, max_size=20), FLAGS)
def test_a_lines_key_is_what_python_compares_of_it(line, flags):
    assert core.line_key(line, flags) == whitespace_of(flags).key(line)


@settings(max_examples=1000, deadline=None, derandomize=True)
@given(st.sampled_from(["", "\ufeff"]), st.text(alphabet=LINE_ALPHABET, max_size=30),
       st.sampled_from(["", "\ufeff"]), st.text(alphabet=LINE_ALPHABET, max_size=30),
       st.integers(1, 6), st.integers(1, 6), st.integers(0, 5), FLAGS)
def test_lines_are_the_same_where_python_says_they_are(bom1, source1, bom2, source2, first1,
                                                       first2, count, flags):
    text1, text2 = units.cut("", bom1 + source1, "lines"), units.cut("", bom2 + source2, "lines")
    expected = units.same_lines(text1, first1, text2, first2, count, whitespace_of(flags))
    assert core.same_line_range(bom1 + source1, bom2 + source2, first1, first2, count,
                           flags) == expected


@pytest.mark.parametrize("source1, source2, first1, first2, count, same", [
    # The mark is line 1's: the same as a U+FEFF that starts a line of the other.
    ("\ufeffa\n", "x\n\ufeffa\n", 1, 2, 1, True),
    ("x\n\ufeffa\nb", "\ufeffa\nb", 2, 1, 2, True),
    ("\ufeffa\n", "a\n", 1, 1, 1, False),
    ("\ufeff\ufeffa\n", "\ufeffa\n", 1, 1, 1, False),
    ("\ufeff\ufeffa\n", "x\n\ufeff\ufeffa\n", 1, 2, 1, True),
    ("a\r\n", "a\n", 1, 1, 1, False),
    ("a", "a\n", 1, 1, 1, False),
])
def test_the_mark_belongs_to_line_1s_bytes(source1, source2, first1, first2, count, same):
    text1, text2 = units.cut("", source1, "lines"), units.cut("", source2, "lines")
    assert units.same_lines(text1, first1, text2, first2, count) is same
    assert core.same_line_range(source1, source2, first1, first2, count, None) is same
    flags = (False, False, False, True)
    assert core.same_line_range(source1, source2, first1, first2, count, flags) == \
        units.same_lines(text1, first1, text2, first2, count, whitespace_of(flags))


codes = st.lists(st.integers(0, 4), max_size=40)


@settings(max_examples=600, deadline=None, derandomize=True)
@given(codes, codes, st.sampled_from([(10 ** 6, 10 ** 7), (60, 200), (4, 10), (9, 9), (0, 0)]))
def test_the_longest_common_subsequence_is_pythons_tie_for_tie(a, b, cells):
    left = [cells[1]]
    with pipeline_stages.bounds(cells=cells):
        expected = align._common_subsequence(a, b, left)
    assert core.common_subsequence(a, b, cells) == (expected, left[0])


# ------------------------------------------------------------------ whole comparisons

@pytest.mark.parametrize("unit", units.UNIT_KINDS)
@pytest.mark.parametrize("pair", range(8))
def test_the_books_revisions_are_aligned_alike(book, pair, unit):
    tags, chapters = book
    old, new = chapters[tags[pair]], chapters[tags[pair + 1]]
    changed = sorted(path for path in old.keys() | new.keys() if old.get(path) != new.get(path))
    for path in changed:
        reported(old.get(path, b""), new.get(path, b""), name1=path, name2=path, unit=unit)


@pytest.mark.parametrize("blocks", ["runs", "units"])
@pytest.mark.parametrize("unit", units.UNIT_KINDS)
def test_the_licence_revisions_are_aligned_alike(unit, blocks):
    if not LICENCES.is_dir():
        pytest.skip(f"no {LICENCES}")
    for old, new in PAIRS:
        for whitespace in ("exact", "w"):
            reported((LICENCES / old).read_bytes(), (LICENCES / new).read_bytes(), unit=unit,
                     blocks=blocks, whitespace=WHITESPACE[whitespace])


@pytest.mark.parametrize("lines, unit, basic, blocks", [
    (1000, "lines", False, "runs"), (1000, "lines", True, "runs"), (1000, "words", False, "runs"),
    (1000, "sentences", False, "runs"), (1000, "lines", False, "units"),
    (5000, "lines", False, "runs"), (50000, "lines", False, "runs"),
])
def test_generated_revisions_are_aligned_alike(lines, unit, basic, blocks):
    first, second = bench_inputs.texts(lines)
    figures = reported(first.encode(), second.encode(), unit=unit, basic=basic, blocks=blocks)
    assert figures["alignment"]["moved"][0] and figures["alignment"]["deleted"]


# The fixtures of test_alignment.py, each with the options it is read with.
FIXTURE_CASES = [
    ("separators", {}), ("separators", {"min_move": 0}),
    ("moved", {"whitespace": "w"}), ("moved", {"whitespace": "w", "min_move": 22}),
    ("moved", {"whitespace": "w", "min_move": 23}), ("moved", {"min_move": 0}),
    ("listing-head", {}), ("listing-swap", {}), ("listing-tail", {}),
    ("separator-in-place", {}), ("contents", {}), ("contents", {"whitespace": "w"}),
    ("copy", {}), ("words", {"unit": "words"}), ("sentences", {"unit": "sentences"}),
]


@pytest.mark.parametrize("reverse", [False, True], ids=["forward", "backward"])
@pytest.mark.parametrize("name, options", FIXTURE_CASES,
                         ids=[f"{name}-{'-'.join(f'{k}={v}' for k, v in options.items())}"
                              for name, options in FIXTURE_CASES])
def test_the_alignment_fixtures_are_aligned_alike(name, options, reverse):
    data = [(FIXTURES / f"{name}-{n}.txt").read_bytes() for n in (1, 2)]
    if reverse:
        data.reverse()
    options = dict(options)
    options["whitespace"] = WHITESPACE[options.get("whitespace", "exact")]
    for unit in ([options.pop("unit")] if "unit" in options else units.UNIT_KINDS):
        reported(*data, unit=unit, **options)


def lines_of(*lines):
    return "".join(line + "\n" for line in lines).encode()


# Pairs that test_alignment.py builds in memory, and texts that meet every
# rule of the pass between paired runs.
SMALL_CASES = [
    (lines_of("----", "Alpha goes first in the text.", "----", "C", "----",
              "Bravo is the second line here.", "Notes"),
     lines_of("Notes", "----", "Alpha goes first in the text.", "----", "C", "----",
              "Bravo is the second line here."), {"blocks": "units", "max_pairings": 1,
                                                  "min_move": 0}),
    (lines_of("Alpha opens the first section.", "Ab.", "Cd.", "Ef.", "See also the notes.",
              "Bravo opens the second section of the text,",
              "which runs on for a good while, with more words,",
              "longer than the paragraph that moves away."),
     lines_of("Alpha opens the first section.", "See also the notes.",
              "Bravo opens the second section of the text,",
              "which runs on for a good while, with more words,",
              "longer than the paragraph that moves away.", "Ab.", "Cd.", "Ef.",
              "See also the notes."), {"min_move": 5}),
    (lines_of("Title line", "  indented once", "kept"),
     lines_of("Title line", "indented once", "kept"), {"min_move": 0}),
    (b"GNU LIBRARY GENERAL PUBLIC LICENSE\n", b"GNU LESSER GENERAL PUBLIC LICENSE\n",
     {"unit": "words"}),
    (b"Copyright (C) 1991 Free Software Foundation, Inc.\n",
     b"Copyright (C) 1991, 1999 Free Software Foundation, Inc.\n", {"unit": "words"}),
    (b"It is the end of the story.\n", b"It is The end of the story\n", {"unit": "words"}),
    (b"  same\nkept\n", b"same\nkept\n", {}), (b"  same\nkept\n", b"same\nkept\n", {"whitespace": "w"}),
    (b"one\r\ntwo\n", b"one\ntwo\n", {}), (b"one\r\ntwo\n", b"one\ntwo\n", {"whitespace": "cr"}),
    (b"last\n", b"last", {}), (b"The end. the end.", b"the end.", {"unit": "words"}),
    (b"One  two.\nThree.", b"One two. Four.", {"unit": "sentences"}),
    (b"x\na\n" * 100, b"y\na\n" * 100, {}),
    (b"", b"", {}), (b"", b"a\n", {}), (b"a\nb\n", b"c\nd\n", {}),
    (b"\xef\xbb\xbfa\nb\n", b"x\n\xef\xbb\xbfa\nb\n", {}),
]


@pytest.mark.parametrize("data1, data2, options", SMALL_CASES)
def test_small_pairs_are_aligned_alike(data1, data2, options):
    options = dict(options)
    options["whitespace"] = WHITESPACE[options.get("whitespace", "exact")]
    for reverse in (False, True):
        reported(*((data2, data1) if reverse else (data1, data2)), **options)


def repetitive(seed, gaps, gap_lines, values=("alpha", "beta", "gamma", "delta", "epsilon",
                                              "zeta", "eta", "theta")):
    """Unique anchor lines with `gap_lines` lines of a few values between
    them, drawn apart for each text: by blocks of one line, the anchors are
    searched and the other lines held out, paired in order gap by gap."""
    rng = random.Random(seed)
    texts = []
    for _ in range(2):
        lines = []
        for gap in range(gaps):
            lines.append(f"Anchor {gap} of the text stands here.")
            lines += [rng.choice(values) for _ in range(gap_lines)]
        texts.append(lines_of(*lines))
    return texts


@pytest.mark.parametrize("case", ["one-gap-too-large", "all-gaps-too-many", "words-too-large"])
def test_repetitive_texts_meet_the_bounds_on_cells_alike(case, monkeypatch):
    if case == "one-gap-too-large":  # 6,000 by 6,000 lines held out, beyond one table's bound
        pair, options = repetitive(8, 1, 6000), {}
    elif case == "all-gaps-too-many":  # twenty tables of 1,500 by 1,500: beyond all tables' bound
        pair, options = repetitive(9, 20, 1500), {}
    else:  # the same by words, with every word held out
        pair = (b" ".join([b"a", b"b"] * 3000), b" ".join([b"b", b"a"] * 3000))
        options = {"unit": "words", "max_pairings": 1}
    # The reference meets the bounds: some gap's middle is left without its table.
    middles, tables = [], []
    common, table = align._common_subsequence, align._table
    monkeypatch.setattr(align, "_common_subsequence", lambda a, b, cells: (
        middles.append((len(a), len(b))), common(a, b, cells))[1])
    monkeypatch.setattr(align, "_table", lambda a, b: (tables.append(len(a) * len(b)),
                                                       table(a, b))[1])
    figures = reported(*pair, blocks="units", **options)
    assert figures["summary"]["held_out"] > 0
    assert max(a * b for a, b in middles) > align._GAP_CELLS or \
        sum(a * b for a, b in middles) > align._ALL_CELLS
    assert sum(tables) <= align._ALL_CELLS and len(tables) < len(middles)


DOCUMENT_LINES = ["----", "```", "}", "Notes", "See above.", "Alpha goes first in the text.",
                  "Bravo is the second line here.", "Charlie is a longer line of words.",
                  "Delta closes the passage.", "  ----", "Notes  ", "\tAlpha goes first in the text.",
                  "Charlie  is a longer line of words.", "[source,console]", "$ ls -l", "Ab.",
                  "    Bravo is the second line here."]


@st.composite
def documents(draw):
    """Lines that repeat, at other indents, moved about in blocks: what
    makes moved runs meet at their edges."""
    first = draw(st.lists(st.sampled_from(DOCUMENT_LINES), min_size=1, max_size=40))
    second = list(first)
    for _ in range(draw(st.integers(0, 5))):
        start = draw(st.integers(0, len(second)))
        length = draw(st.integers(1, 8))
        chunk = second[start:start + length]
        del second[start:start + length]
        action = draw(st.sampled_from("mmmdi"))
        if action == "m":
            at = draw(st.integers(0, len(second)))
            second[at:at] = chunk
        elif action == "i":
            second[start:start] = chunk + draw(st.lists(st.sampled_from(DOCUMENT_LINES),
                                                        max_size=3))
    return lines_of(*first), lines_of(*second)


def seeded_document(seed):
    """As documents() draws them, from a seed, with the options to read
    them with: moved runs meet at their edges in one pair out of a few
    hundred, some rules only in one out of a few thousand."""
    rng = random.Random(seed)
    vocabulary = DOCUMENT_LINES + ["Golf is a long line that will move to the end.",
                                   "Hotel stays.", "India"]
    first = [rng.choice(vocabulary) for _ in range(rng.randint(3, 40))]
    second = list(first)
    for _ in range(rng.randint(1, 5)):
        start, length = rng.randint(0, len(second)), rng.randint(1, 8)
        chunk = second[start:start + length]
        del second[start:start + length]
        action = rng.choice("mmmdi")
        if action == "m":
            at = rng.randint(0, len(second))
            second[at:at] = chunk
        elif action == "i":
            second[start:start] = chunk + [rng.choice(vocabulary) for _ in range(rng.randint(0, 3))]
    options = {"min_move": rng.choice([0, 5, 10, 20, 30]),
               "whitespace": WHITESPACE[rng.choice(list(WHITESPACE))]}
    return lines_of(*first), lines_of(*second), options


OPTIONS = st.fixed_dictionaries(dict(
    unit=st.sampled_from(units.UNIT_KINDS), blocks=st.sampled_from(["runs", "units"]),
    min_run=st.one_of(st.none(), st.integers(1, 4)), basic=st.booleans(),
    min_move=st.sampled_from([0, 1, 5, 20, 20, 50]),
    whitespace=st.sampled_from(list(WHITESPACE.values())),
    max_pairings=st.sampled_from([None, None, 12, 3, 1]),
    cells=st.sampled_from([None, None, (60, 200), (4, 10), (0, 0)])))
SETTINGS = settings(max_examples=500, deadline=None, derandomize=True,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


def describe(figures):
    alignment = figures["alignment"]
    event(f"{'some' if alignment['moved'][0] else 'no'} moved, "
          f"{'some' if figures['summary']['held_out'] else 'none'} held out")


@SETTINGS
@given(revisions(), st.sampled_from(["utf-8", "utf-8", "latin-1", "utf-16", "utf-8-sig"]),
       OPTIONS)
def test_random_revisions_are_aligned_alike(pair, encoding, options):
    (data1, given1), (data2, given2) = (encoded(text, encoding) for text in pair)
    describe(reported(data1, data2, encoding=given1 or given2, **options))


@SETTINGS
@given(documents(), OPTIONS)
def test_documents_with_moved_blocks_are_aligned_alike(pair, options):
    describe(reported(*pair, **options))


# Seeds whose pairs meet the rarest rules of the moved runs' edges: a run
# that lost its last unit to a run settled before it, one that keeps the
# end it needs for its letters, a line run of one line left after pairing
# in place, and runs that gave units away dropped for too few letters.
RARE_SEEDS = [413, 2740, 5250, 7441, 2345, 2499, 978, 1710, 2364, 11470, 12355, 13480, 25079]


def test_seeded_documents_are_aligned_alike():
    for seed in [*range(300), *RARE_SEEDS]:
        data1, data2, options = seeded_document(seed)
        reported(data1, data2, **options)


def test_the_summary_has_every_field_of_the_pythons():
    first, second = bench_inputs.texts(300)
    for data1, data2, options in ((first.encode(), second.encode(), {"html": "page.html"}),
                                  (b"", b"a\n", {"min_move": 7}),
                                  (first.encode(), second.encode(),
                                   {"basic": True, "weights": (0.5, 2.0, 0.25)}),
                                  (b"x\ny\n" * 60, b"y\nx\n" * 60, {"blocks": "units"})):
        summary = reported(data1, data2, **options)["summary"]
        assert summary["timings"] == ["read", "blocks", "inputs", "search", "report"]
        assert summary["selections"] is None and summary["candidates_evaluated"] is None
