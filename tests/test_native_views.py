"""The native views (src/core/views/, through _blockalign_core) against the
Python views, byte for byte: the in-place view by lines (a unified diff) and
by words and sentences, in colour and not, at every context; the summary
line and the listing; the JSON report, pretty and compact; the HTML page.
Each comparison's report model, made by the Python pipeline, is converted
into the core's model by the binding and rendered by both.  The model's
helpers, git's quoting of names (with its table of Unicode classes) and
Python's number formats are held to Python's too.

The bytes compared are those the command writes: the views' text in UTF-8,
the listing and the page with a file name's undecodable bytes as \\xNN (the
command's SHOWN_AS_ESCAPES), the JSON as json_text gives it (those bytes as
\\udcNN).  Both views render the same summary, so even the timings are
compared."""

import math
import os
import re
import subprocess
import sys
import unicodedata
from pathlib import Path

import pytest
from hypothesis import HealthCheck, event, example, given, settings, strategies as st

import _blockalign_core as core
from blockalign import comparison, quoting
from blockalign.alignment import model
from blockalign.output import SHOWN_AS_ESCAPES
from blockalign.reading import units
from blockalign.views import in_place, json_report, page, summary as listing

import pipeline_stages
import test_html_page
import test_in_place
import test_unified_diff
import test_word_view
from diff_clients import CASES

ROOT = Path(__file__).resolve().parents[1]
# The benchmarks put the default build first on the path: the modules are
# those of the build the tests run against (a sanitizer's, say), so the
# path is put back once they are imported.
_path = list(sys.path)
sys.path.insert(0, str(ROOT / "benchmarks"))
import bench_inputs  # noqa: E402
from bench_runs import LICENCES, PAIRS  # noqa: E402
sys.path[:] = _path

BOOK = Path("/work/shared/corpus/book-history.bundle")
FIXTURES = ROOT / "tests" / "fixtures" / "cli"
UNITS = ["lines", "words", "sentences"]
WHITESPACE = {
    "exact": units.EXACT,
    "-w": units.Whitespace(all_space=True),
    "-b": units.Whitespace(space_change=True),
    "--ignore-space-at-eol": units.Whitespace(space_at_eol=True),
    "--ignore-cr-at-eol": units.Whitespace(cr_at_eol=True),
}


def assert_same_bytes(native, expected, what):
    """Equal bytes, or the first line where they part."""
    if native == expected:
        return
    lines, reference = native.split(b"\n"), expected.split(b"\n")
    line = next((n for n, (a, b) in enumerate(zip(lines, reference)) if a != b),
                min(len(lines), len(reference)))
    pytest.fail(f"{what}: line {line + 1} differs:\n"
                f"  native: {lines[line] if line < len(lines) else '(none)'!r}\n"
                f"  python: {reference[line] if line < len(reference) else '(none)'!r}")


def python_json(aligned, summary, indent):
    """The report as json_text writes it whole, checked to be what the
    command writes as it is made (report_parts)."""
    names = [aligned.text1.name, aligned.text2.name, summary.html or ""]
    whole = json_report.json_text(json_report.to_json(aligned, summary), indent=indent,
                                  names=names)
    assert "".join(json_report.report_parts(aligned, summary, indent=indent, names=names)) == whole
    return whole.encode()


def python_page(aligned, summary):
    whole = page.render(aligned, summary)
    assert "".join(page.render_parts(aligned, summary, rows_at_once=7)) == whole
    return whole.encode("utf-8", SHOWN_AS_ESCAPES)


def check_views(aligned, summary, contexts=(3,), colours=(False, True), where=""):
    """Every view of one comparison, native against Python."""
    for context in contexts:
        for colour in colours:
            view_settings = in_place.Settings(context=context, colour=colour)
            assert_same_bytes(core.in_place(aligned, summary, context, colour),
                              in_place.render(aligned, summary, view_settings).encode(),
                              f"{where} in place, -U {context}, colour {colour}")
    assert_same_bytes(core.in_place(aligned, None, contexts[0], False),
                      in_place.changes(aligned, in_place.Settings(contexts[0])).encode(),
                      f"{where} changes")
    assert_same_bytes(core.summary_line(aligned, summary),
                      in_place.summary_line(aligned, summary).encode(), f"{where} summary line")
    assert_same_bytes(core.listing(aligned, summary),
                      listing.render(aligned, summary).encode("utf-8", SHOWN_AS_ESCAPES),
                      f"{where} listing")
    for indent in (2, None):
        assert_same_bytes(core.json_report(aligned, summary, indent),
                          python_json(aligned, summary, indent), f"{where} JSON, indent {indent}")
    assert_same_bytes(core.page(aligned, summary), python_page(aligned, summary), f"{where} page")
    check_helpers(aligned)


def check_helpers(aligned):
    paired, moved = model.shown_runs(aligned)
    expected = [tuple([run.status, run.units1[0], run.units2[0], len(run.units1), run.tag or 0])
                for run in paired + moved]
    native_paired, native_moved = core.shown_runs(aligned)
    assert native_paired + native_moved == expected
    assert core.moved_tags(aligned) == tuple(tags.tolist() for tags in model.moved_tags(aligned))
    for indices in (aligned.deleted, aligned.inserted):
        assert core.unit_runs(indices) == model.unit_runs(indices)
    assert core.differs(aligned) == model.differs(aligned)


def compared(texts, unit="lines", names=("1.txt", "2.txt"), **options):
    """The alignment and summary of two texts (str or bytes)."""
    sources = [(name, text.encode() if isinstance(text, str) else text)
               for name, text in zip(names, texts)]
    return comparison.compare(sources, kind=unit, **options)[:2]


# The phases' times, which differ from one run to the next: in the JSON's
# "seconds" and the listing's "time" line.
TIMINGS = re.compile(rb'("(?:read|blocks|inputs|search|report)": )[0-9.e+-]+')
LISTED_TIMES = re.compile(rb"\b(read|blocks|inputs|search|report) [0-9.]+ (ms|s)\b")


def timings_masked(text):
    return LISTED_TIMES.sub(rb"\1 T", TIMINGS.sub(rb"\1 T", text))


def check_native_pipeline(texts, unit, names, aligned, summary, contexts=(3,), colours=(False,),
                          min_run=None, min_move=20, whitespace=units.EXACT, blocks="runs"):
    """The whole native pipeline, from the bytes to every view, against the
    Python pipeline's views of the same pair, the timings masked."""
    data1, data2 = (text.encode() if isinstance(text, str) else text for text in texts)
    native = core.compare(data1, data2, name1=names[0], name2=names[1], unit=unit,
                          blocks=blocks, min_run=min_run, min_move=min_move,
                          whitespace=pipeline_stages.whitespace_flags(whitespace), keep=True)
    report = native["report"]
    assert report is not None
    for context in contexts:
        for colour in colours:
            assert_same_bytes(core.in_place(report, True, context, colour),
                              in_place.render(aligned, summary,
                                              in_place.Settings(context, colour)).encode(),
                              f"native pipeline: in place, -U {context}, colour {colour}")
    assert_same_bytes(timings_masked(core.listing(report, None)),
                      timings_masked(listing.render(aligned, summary).encode()),
                      "native pipeline: listing")
    for indent in (2, None):
        assert_same_bytes(timings_masked(core.json_report(report, None, indent)),
                          timings_masked(python_json(aligned, summary, indent)),
                          f"native pipeline: JSON, indent {indent}")
    assert_same_bytes(core.page(report, None), python_page(aligned, summary),
                      "native pipeline: page")


# ------------------------------------------------------------------ the book's history

def git(repository, *args):
    return subprocess.run(["git", "-C", str(repository), *args], capture_output=True, check=True,
                          timeout=120).stdout


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """{tag: {path: bytes}} of the book's chapters, and the tags in order."""
    if not BOOK.exists():
        pytest.skip(f"no {BOOK}")
    repository = tmp_path_factory.mktemp("book")
    subprocess.run(["git", "clone", "-q", str(BOOK), str(repository)], check=True,
                   capture_output=True, timeout=300)
    tags = git(repository, "tag", "--sort=creatordate").decode().split()
    chapters = {}
    for tag in tags:
        listed = [line.split(None, 3) for line in git(repository, "ls-tree", "-r", tag, "src")
                  .decode().splitlines()]
        blobs = [(path, sha) for _, kind, sha, path in listed if kind == "blob"]
        batch = subprocess.run(["git", "-C", str(repository), "cat-file", "--batch"],
                               input="".join(sha + "\n" for _, sha in blobs).encode(),
                               capture_output=True, check=True, timeout=120).stdout
        files, at = {}, 0
        for path, _ in blobs:
            header_end = batch.index(b"\n", at)
            size = int(batch[at:header_end].split()[2])
            files[path] = batch[header_end + 1:header_end + 1 + size]
            at = header_end + 1 + size + 1
        chapters[tag] = files
    return tags, chapters


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("pair", range(8))
def test_the_books_revisions_are_viewed_alike(book, pair, unit):
    # Each tag against the next, every chapter that changed (added and
    # deleted chapters against an empty text), by every unit.
    tags, chapters = book
    old, new = chapters[tags[pair]], chapters[tags[pair + 1]]
    changed = sorted(path for path in old.keys() | new.keys() if old.get(path) != new.get(path))
    assert changed
    for number, path in enumerate(changed):
        texts, names = (old.get(path, b""), new.get(path, b"")), (f"a/{path}", f"b/{path}")
        aligned, summary = compared(texts, unit, names=names)
        # A context and a colour a chapter, all of them over the chapters.
        check_views(aligned, summary, contexts=(number % 6,), colours=(number % 2 == 1,),
                    where=path)
        check_native_pipeline(texts, unit, names, aligned, summary,
                              contexts=(number % 6,), colours=(number % 2 == 0,))


# ------------------------------------------------------------------ licences, generated

@pytest.mark.parametrize("unit", UNITS)
def test_the_licence_revisions_are_viewed_alike(unit):
    if not LICENCES.is_dir():
        pytest.skip(f"no {LICENCES}")
    for old, new in PAIRS:
        aligned, summary = compared(((LICENCES / old).read_bytes(), (LICENCES / new).read_bytes()),
                                    unit, names=(old, new))
        check_views(aligned, summary, contexts=(0, 3), where=f"{old} {new}")


@pytest.mark.parametrize("lines, unit", [(1000, "lines"), (1000, "words"), (1000, "sentences"),
                                         (5000, "lines")])
def test_generated_revisions_are_viewed_alike(lines, unit):
    aligned, summary = compared(bench_inputs.texts(lines), unit)
    check_views(aligned, summary, contexts=(3,), where=f"{lines} lines")


# ------------------------------------------------------------------ the views' fixtures

def fixture_pairs():
    """The pairs of tests/fixtures/cli, the built-in sample and the pairs
    of the views' own tests."""
    pairs = sorted({path.name.rsplit("-", 1)[0] for path in FIXTURES.glob("*-1.txt")})
    found = [(f"fixtures {name}", ((FIXTURES / f"{name}-1.txt").read_bytes(),
                                   (FIXTURES / f"{name}-2.txt").read_bytes())) for name in pairs]
    found += [
        ("in place: the harbour", (test_in_place.OLD, test_in_place.NEW)),
        ("in place: blank lines", ("title\n\nintro\nold one\n\nold two\nsame\n\n\n",
                                   "title\n\n\nintro\nnew one\n\nnew two\nsame\n\n")),
        ("in place: words on a kept word's line", ("the harbour light\nold lamp the east quay\n",
                                                   "the harbour light\n\nnew lamp the east quay\n")),
        ("in place: words before a kept word", ("the harbour light old\nlamp the east quay\n",
                                                "the harbour light\n\nnew lamp the east quay\n")),
        ("page: escapes", ("<b>bold & co</b>\nthe same line\n",
                           "the same line\n<script>alert(1)</script>\n")),
        ("page: long units", test_html_page.LONG_UNITS),
        ("words: tags on each line",
         ("a b c d e f g h i j\nmv one two\nk l m n o p q r s t\nu v w x y z aa bb cc dd\n",
          "a b c d e f g h i j\nfresh words\nk l m n o p q r s t\nmv one\ntwo\n"
          "u v w x y z aa bb cc dd\n")),
        ("words: sentences by their lines",
         ("The lamp is lit at dusk. It burns\nall night. The keeper checks it.\n\n"
          "A second paragraph here.\n",
          "The lamp is lit at dusk.\nThe keeper checks it at dawn.\n\nA second paragraph here.\n")),
        ("empty against empty", ("", "")),
        ("nothing in common", ("a\nb\n", "c\nd\n")),
        ("only white space", (" \n\t\n", "")),
    ]
    found += [(f"words layout: {name}", texts) for name, texts, _ in test_word_view.LAYOUTS]
    found += [(f"unified diff: {name}", (text1, text2)) for name, text1, text2 in CASES]
    return found


FIXTURE_PAIRS = fixture_pairs()


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("name, texts", FIXTURE_PAIRS, ids=[name for name, _ in FIXTURE_PAIRS])
def test_the_views_fixtures_are_viewed_alike(name, texts, unit):
    for min_run, min_move in ((None, 20), (1, 0)):
        for whitespace in (WHITESPACE.values() if unit == "lines" else [units.EXACT]):
            aligned, summary = compared(texts, unit, min_run=min_run, min_move=min_move,
                                        whitespace=whitespace)
            check_views(aligned, summary, contexts=(0, 1, 3, 10 ** 6), where=name)
            check_native_pipeline(texts, unit, ("1.txt", "2.txt"), aligned, summary,
                                  contexts=(0, 3), colours=(False, True), min_run=min_run,
                                  min_move=min_move, whitespace=whitespace)


def test_the_sample_is_viewed_alike_with_a_page_named():
    for unit in UNITS:
        aligned, summary, _ = comparison.compare([], kind=unit, html_path="sample page.html",
                                                 count_evaluations=True)
        assert summary.selections is not None
        check_views(aligned, summary, contexts=(0, 2, 5), where=unit)
    # The basic cost, an integer, and its listing and page.
    aligned, summary, _ = comparison.compare([], mo=False, blocks="units")
    check_views(aligned, summary, where="basic cost")


def test_a_skipped_search_and_held_out_blocks_are_viewed_alike():
    aligned, summary = compared(("", "a\n"))
    assert summary.skipped == "text 1 is empty"
    check_views(aligned, summary)
    # A separator line 100 times in each: more pairings than the bound.
    old = "".join(f"----\nline {n}\n" for n in range(100))
    new = "".join(f"----\nline {n}\n" for n in reversed(range(100)))
    aligned, summary = compared((old, new), blocks="units")
    assert summary.held_out
    check_views(aligned, summary, contexts=(0, 3))


# ------------------------------------------------------------------ names

NAMES = ["plain.txt", "with space.txt", 'quote".txt', "back\\slash", "tab\there", "new\nline",
         "esc\x1b[31mred", "bell\a", "del\x7f", "caf\u00e9.txt", "\u202eevil.txt",
         "zero\u200bwidth", "nbsp\u00a0x", "line\u2028sep", "para\u2029sep", "private\ue000",
         "c1\x85control", "\U0001f600 face", os.fsdecode(b"bad\xff\xfe.txt"),
         os.fsdecode(b"a\xc3"), os.fsdecode(b"over\xc0\xaflong"), os.fsdecode(b"sur\xed\xa0\x80"),
         "-", "a/b/c.txt", ""]


def python_quoted(name):
    return quoting.shown(name).encode(), quoting.in_header(name).encode()


name_text = st.text(alphabet=st.characters(blacklist_categories=("Cs",)), max_size=8)
name_bytes = st.binary(max_size=8)


@settings(max_examples=2000, deadline=None, derandomize=True)
@given(st.one_of(name_text.map(os.fsencode), name_bytes,
                 st.lists(st.sampled_from([b"a", b" ", b"\xff", b"\xc3\xa9", b"\\", b'"', b"\n",
                                           b"\xe2\x80\xae", b"\xc2\x85", b"\xed\xa0\x80"]),
                          max_size=6).map(b"".join)))
@example(b"")
def test_names_are_quoted_as_python_quotes_them(name):
    decoded = os.fsdecode(name)
    assert (core.quoted_shown(name), core.quoted_in_header(name)) == python_quoted(decoded)


def python_class(point):
    character = chr(point)
    if unicodedata.category(character) in ("Cc", "Cf", "Zl", "Zp", "Cs"):
        return 2
    return 0 if character.isprintable() else 1


def test_the_quotings_classes_are_unicodedatas_on_every_code_point():
    classes = core.character_classes()
    assert len(classes) == 0x110000
    expected = bytes(python_class(point) for point in range(0x110000))
    if classes != expected:
        first = next(n for n in range(0x110000) if classes[n] != expected[n])
        pytest.fail(f"U+{first:04X}: class {classes[first]}, unicodedata {expected[first]} "
                    f"(regenerate src/core/quoting/categories.h with make_categories.py, "
                    f"Unicode {unicodedata.unidata_version})")


@pytest.mark.parametrize("unit", UNITS)
def test_names_that_need_quoting_are_viewed_alike(unit):
    texts = (test_in_place.OLD, test_in_place.NEW)
    for name1, name2 in zip(NAMES, NAMES[1:] + NAMES[:1]):
        aligned, summary, _ = comparison.compare(
            [(name1, texts[0].encode()), (name2, texts[1].encode())], kind=unit, html_path=name2)
        check_views(aligned, summary, contexts=(1,), where=repr((name1, name2)))


# ------------------------------------------------------------------ numbers

special_floats = st.sampled_from(
    [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, 2.2250738585072014e-308,
     1.7976931348623157e308, 1e16, 9999999999999998.0, 1e15, 1e-4, 9.999999999999999e-5,
     1e-5, 0.1, 1.5, 123456789012345678.0, 2.4355828762054443, 1e22, 1e-7, 0.5e-3])


@settings(max_examples=3000, deadline=None, derandomize=True)
@given(st.one_of(st.floats(), special_floats, st.floats(-1e6, 1e6), st.floats(-1, 1)))
def test_floats_are_written_as_python_writes_them(x):
    assert core.float_repr(x) == repr(x)
    for precision in (1, 2, 6):
        assert core.number_format(x, "g", precision) == format(x, f".{precision}g")
        assert core.number_format(x, "f", precision) == format(x, f".{precision}f")
    assert core.number_format(x * 1000, "f", 1) == f"{x * 1000:.1f}"


# ------------------------------------------------------------------ random revisions

def random_settings(examples):
    return settings(max_examples=examples, deadline=None, derandomize=True,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


@random_settings(400)
@given(texts=test_in_place.revisions(), unit=st.sampled_from(UNITS),
       context=st.integers(0, 5), min_run=st.integers(1, 3),
       min_move=st.sampled_from([0, 20, 1000]), whitespace=st.sampled_from(sorted(WHITESPACE)),
       names=st.tuples(st.sampled_from(NAMES), st.sampled_from(NAMES)),
       blocks=st.sampled_from(["runs", "units"]))
@example(texts=("", "tide\n"), unit="lines", context=0, min_run=1, min_move=20,
         whitespace="exact", names=("-", "b"), blocks="runs")
@example(texts=("tide boat\n", "quay lamp\n"), unit="words", context=2, min_run=1,
         min_move=20, whitespace="exact", names=("a b", "c"), blocks="units")
def test_revisions_of_lines_and_words_are_viewed_alike(texts, unit, context, min_run, min_move,
                                                       whitespace, names, blocks):
    aligned, summary = compared(texts, unit, names=names, min_run=min_run, min_move=min_move,
                                whitespace=WHITESPACE[whitespace], blocks=blocks)
    event("search skipped" if summary.skipped else
          f"{'some' if len(aligned.moved) else 'no'} moves, "
          f"{'some' if len(aligned.deleted) else 'nothing'} deleted")
    check_views(aligned, summary, contexts=(context, 10 ** 6), where="")
    # The core's compare takes names as str, so none with undecodable bytes.
    if not any(0xDC80 <= ord(c) <= 0xDCFF for name in names for c in name):
        check_native_pipeline(texts, unit, names, aligned, summary, contexts=(context,),
                              colours=(context % 2 == 0,), min_run=min_run, min_move=min_move,
                              whitespace=WHITESPACE[whitespace], blocks=blocks)


@random_settings(300)
@given(texts=test_word_view.rewritten(), unit=st.sampled_from(["words", "sentences"]),
       context=st.integers(0, 5), min_run=st.integers(1, 3), min_move=st.sampled_from([0, 20]))
def test_rewrapped_revisions_are_viewed_alike(texts, unit, context, min_run, min_move):
    aligned, summary = compared(texts, unit, min_run=min_run, min_move=min_move)
    check_views(aligned, summary, contexts=(context, 10 ** 6), where="")
    check_native_pipeline(texts, unit, ("1.txt", "2.txt"), aligned, summary, contexts=(context,),
                          min_run=min_run, min_move=min_move)


@random_settings(300)
@given(texts=test_unified_diff.byte_revisions(), context=st.integers(0, 5),
       whitespace=st.sampled_from(sorted(WHITESPACE)), unit=st.sampled_from(UNITS))
def test_revisions_of_any_line_ends_are_viewed_alike(texts, context, whitespace, unit):
    # Marks, CRLF and lone CRs, no line end at the end, white space changed.
    aligned, summary = compared(texts, unit, whitespace=WHITESPACE[whitespace])
    check_views(aligned, summary, contexts=(context,), where="")
    check_native_pipeline(texts, unit, ("1.txt", "2.txt"), aligned, summary, contexts=(context,),
                          colours=(True,), whitespace=WHITESPACE[whitespace])


# ------------------------------------------------------------------ written as made

def test_a_view_is_handed_over_in_blocks_as_it_is_made():
    aligned, summary = compared(bench_inputs.texts(20000), "lines")
    for render, arguments in ((core.in_place, (10 ** 6, True)), (core.json_report, (2,)),
                              (core.page, ())):
        blocks = []
        assert render(aligned, summary, *arguments, out=blocks.append) is None
        whole = render(aligned, summary, *arguments)
        assert b"".join(blocks) == whole
        # A block is handed over once it holds 64 KiB: no block holds much
        # more, whatever the size of the whole.
        assert len(whole) > 4 * 65536 and len(blocks) > 4
        assert max(map(len, blocks)) < 65536 + 4096


def test_a_writer_that_fails_stops_the_view_with_its_error():
    aligned, summary = compared(bench_inputs.texts(5000), "words")
    for render, arguments in ((core.in_place, (10 ** 6,)), (core.json_report, (2,)),
                              (core.page, ())):
        offered = []

        def refuse(block):
            offered.append(len(block))
            raise BrokenPipeError("gone")

        with pytest.raises(BrokenPipeError, match="gone"):
            render(aligned, summary, *arguments, out=refuse)
        # Nothing is offered after the first refusal, though more was to come.
        assert len(offered) == 1 and len(render(aligned, summary, *arguments)) > offered[0]


# ------------------------------------------------------------------ lines under the white-space options

LINE_PIECES = ["a", "b", " ", "  ", "\t", "\v", "\f", "\r", "\r\n", "\n", "\xa0", "\u3000",
               "\u2028", "\x1c", "\x85", "\ufeff", "\u00e9"]
FLAGS = ("all_space", "space_change", "space_at_eol", "cr_at_eol")


@settings(max_examples=1500, deadline=None, derandomize=True)
@given(st.lists(st.sampled_from(LINE_PIECES), max_size=10).map("".join),
       st.tuples(*[st.booleans()] * 4))
def test_a_lines_key_is_what_pythons_whitespace_compares(line, flags):
    # Only C's white space counts as white space here, as in git: no-break
    # spaces, U+3000 and the other Unicode spaces are kept.
    whitespace = units.Whitespace(**dict(zip(FLAGS, flags)))
    assert core.whitespace_key(line.encode(), *flags) == whitespace.key(line).encode()


@settings(max_examples=800, deadline=None, derandomize=True)
@given(st.lists(st.sampled_from(LINE_PIECES), max_size=14).map("".join),
       st.lists(st.sampled_from(LINE_PIECES), max_size=14).map("".join),
       st.sampled_from(["", "\ufeff"]), st.sampled_from(["", "\ufeff"]),
       st.integers(1, 4), st.integers(1, 4), st.integers(0, 4), st.tuples(*[st.booleans()] * 4))
def test_lines_compare_as_pythons_same_lines_compares_them(source1, source2, mark1, mark2,
                                                           first1, first2, count, flags):
    text1, text2 = units.cut("1", mark1 + source1), units.cut("2", mark2 + source2)
    whitespace = units.Whitespace(**dict(zip(FLAGS, flags)))
    expected = units.same_lines(text1, first1, text2, first2, count, whitespace)
    assert core.same_lines((mark1 + source1).encode(), first1, (mark2 + source2).encode(),
                           first2, count, flags) == expected
