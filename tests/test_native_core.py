"""The native core (src/core/, through _blockalign_core) against the Python
pipeline, stage by stage: reading and decoding, units, codes, runs, blocks
and the bound, the search's inputs and the problem the engine is given,
and the search's chain, cost (bit for bit), goal and nodes expanded.

Figures are compared through `canon`, which keeps every value's type and
every float's bits; dicts are compared as sets of items, since the two
build some of theirs (diffSym, following) in another order."""

import codecs
import encodings
import encodings.aliases
import itertools
import math
import os
import pkgutil
import random
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import HealthCheck, event, given, settings, strategies as st

import _blockalign_core as core
import pipeline_stages
from blockalign import comparison
from blockalign.reading import units
from blockalign.reading.units import InputError

ROOT = Path(__file__).resolve().parents[1]
# The benchmarks put the default build first on the path: the path as it
# was, so that a sanitizer run's build stays the one imported.
_path = list(sys.path)
sys.path.insert(0, str(ROOT / "benchmarks"))
import bench_inputs  # noqa: E402
from bench_runs import LICENCES, PAIRS  # noqa: E402

sys.path[:] = _path

BOOK = Path("/work/shared/corpus/book-history.bundle")


def canon(value):
    """A comparable image of a figure: exact types, float bits, dicts as sets."""
    if type(value) is float:
        return ("float", value.hex())
    if type(value) in (tuple, list):
        return (type(value).__name__, tuple(canon(v) for v in value))
    if type(value) is dict:
        return ("dict", frozenset((canon(k), canon(v)) for k, v in value.items()))
    assert type(value) in (int, bool, str, bytes) or value is None, type(value)
    return (type(value).__name__, value)


def assert_same_stages(reference, native, where=""):
    assert reference.keys() <= native.keys()
    for stage in reference:
        assert canon(native[stage]) == canon(reference[stage]), f"{where}: {stage} differs"


def compared(data1, data2, **settings):
    """Both pipelines on one pair, every stage's figures checked equal;
    the reference's figures."""
    reference = pipeline_stages.compare(data1, data2, **settings)
    native = core.compare(data1, data2, **settings)
    assert_same_stages(reference, native, repr(settings))
    return reference


# ------------------------------------------------------------------ reading

MARKS = [b"", codecs.BOM_UTF8, codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE, codecs.BOM_UTF32_LE,
         codecs.BOM_UTF32_BE]
# Pieces that make valid and broken UTF-8, UTF-16 and UTF-32: lone and
# paired surrogates, overlong forms, code points beyond U+10FFFF, NULs.
PIECES = [b"a", b"\n", b"\r\n", b"\0", b"\x00\x00", b"\xc3\xa9", b"\xe2\x82\xac",
          b"\xf0\x9f\x98\x80", b"\xed\xa0\x80", b"\xe0\x80\xaf", b"\xf4\x90\x80\x80", b"\xc3",
          b"\xff", b"\x80", b"\x00\xd8", b"\x00\xdc", b"\x3d\xd8\x00\xde", b"\xd8\x3d\xde\x00",
          b"\x00\x00\x11\x00", b"\x00\xd8\x00\x00", b"\xfe\xff", b"\xff\xfe",
          "é".encode("utf-16-le"), "\U0001F600".encode("utf-32-le")]
GIVEN = [None, "utf-8", "UTF-8-SIG", "utf-16", "utf-16-le", "UTF-16BE", "utf-32", "utf_32_le",
         "utf-32-be", "latin-1", "ascii", "cp1252", "iso8859-15", "koi8-r", "cp437"]


def python_decode(data, encoding, advice="give its encoding with --encoding"):
    try:
        return units.decode("t", data, encoding, advice), None
    except InputError as error:
        return None, (error.problem, isinstance(error, units.BinaryContent))


@settings(max_examples=1500, deadline=None, derandomize=True)
@given(st.sampled_from(MARKS), st.lists(st.sampled_from(PIECES), max_size=12),
       st.sampled_from(GIVEN), st.integers(0, 3))
def test_bytes_decode_to_the_characters_and_problems_python_gives(mark, pieces, encoding, cut):
    data = mark + b"".join(pieces)
    data = data[:len(data) - cut] if cut < len(data) else data
    advice = "give its encoding with --encoding"
    assert core.decode(data, encoding, advice) == python_decode(data, encoding, advice)


@pytest.mark.parametrize("data, encoding", [
    (b"x" * 7999 + b"\0", None), (b"x" * 8000 + b"\0", None),
    (codecs.BOM_UTF16_LE + ("x" * 7999 + "\0").encode("utf-16-le"), None),
    (codecs.BOM_UTF16_LE + ("x" * 8000 + "\0").encode("utf-16-le"), None),
    (b"\x89PNG\r\n\x1a\n\0\0", "latin-1"), (b"", None), (codecs.BOM_UTF8, None),
    (codecs.BOM_UTF32_LE, "latin-1"), (b"caf\xe9\0", None),
], ids=["NUL at 7999", "NUL at 8000", "NUL character at 7999", "NUL character at 8000",
        "binary in latin-1", "empty", "only a mark", "only a utf-32 mark", "binary and not utf-8"])
def test_binary_content_is_told_as_git_tells_it(data, encoding):
    assert core.decode(data, encoding, "advice") == python_decode(data, encoding, "advice")


@pytest.mark.parametrize("first, second", [
    (b"\x89PNG\0", b"caf\xe9\n"), (b"caf\xe9\n", b"\x89PNG\0"), (b"\x89PNG\0", b"\x89PNG\0"),
    (b"a\n", b"caf\xe9\n"), (b"\xff", b"\0"), (b"a\n", b"b\n"),
])
def test_a_pair_tells_binary_content_first_and_whether_both_are_the_same(first, second):
    try:
        texts = tuple(units.decode_pair(("1", first), ("2", second)))
        expected = (texts, None, -1, None)
    except InputError as error:
        same = error.same if isinstance(error, units.BinaryContent) else None
        expected = (None, (error.problem, isinstance(error, units.BinaryContent)),
                    0 if error.name == "1" else 1, same)
    assert core.decode_pair(first, second) == expected


def python_text_encodings():
    """Python's codec modules that are text encodings (but those an alias
    names another module: iso8859_1 is latin_1)."""
    names = []
    for module in pkgutil.iter_modules(encodings.__path__):
        if module.name in encodings.aliases.aliases:
            continue
        try:
            if codecs.lookup(module.name)._is_text_encoding:
                names.append(module.name)
        except LookupError:
            pass
    return names


# Text encodings Python has that the core does not read: those glibc's
# iconv has no converter for, Windows' own, and the escapes.
NOT_READ = {"cp1006", "cp720", "hz", "iso2022_jp_1", "iso2022_jp_ext", "mac_arabic",
            "mac_croatian", "mac_farsi", "mac_greek", "mac_romanian", "mac_turkish", "palmos",
            "idna", "punycode", "raw_unicode_escape", "unicode_escape", "undefined", "charmap",
            "mbcs", "oem"}


def test_the_encodings_read_are_pythons_but_a_known_few_with_its_aliases():
    read = {name for name, _, _, _ in core.encodings()}
    assert read | NOT_READ >= set(python_text_encodings())
    assert not read & NOT_READ
    assert read <= set(python_text_encodings())
    assert core.aliases() == {alias: name for alias, name in encodings.aliases.aliases.items()
                              if name in read}


def spellings(name):
    return {name, name.upper(), name.replace("_", "-"), name.replace("_", " ").title(),
            f"  {name}  ", name.replace("_", "--"), name.replace("_", "."), name + ".",
            "_" + name.replace("_", "") + "_", name.replace("_", "\u00e9")}


def python_encoding(name):
    try:
        info = codecs.lookup(name)
        return info.name if info._is_text_encoding else None
    except (LookupError, ValueError):
        return None


def test_names_find_the_encoding_python_finds_under_them():
    names = set(encodings.aliases.aliases) | set(python_text_encodings())
    names |= {spelling for name in list(names) for spelling in spellings(name)}
    names |= {"", "utf8.", "utf.8", "x-unknown", "lat\0in1", "latin\t1", "ISO-8859-1:1987"}
    not_read = {python_encoding(name) for name in NOT_READ} | {None}
    for name in sorted(names):
        found = core.find_encoding(name)
        expected = python_encoding(name)
        if found is None:
            assert expected in not_read, name
        else:
            assert python_encoding(found[0]) == expected, name


def single_bytes_and_texts(name, rng):
    """Every byte alone, the encoding's characters one by one, then texts
    of them, whole, cut short and followed by stray bytes."""
    yield from (bytes([b]) for b in range(256))
    repertoire = []
    for point in itertools.chain(range(0x3000), range(0x3000, 0xA000, 7), range(0xAC00, 0xD7A4, 13),
                                 range(0xF900, 0x10000)):
        try:
            repertoire.append(chr(point).encode(name))
        except UnicodeError:
            pass
    yield from repertoire
    for _ in range(200):
        text = b"".join(rng.choice(repertoire) for _ in range(rng.randint(1, 20)))
        yield text
        yield text[:rng.randint(0, len(text))] + bytes(rng.randrange(256) for _ in range(3))


@pytest.mark.parametrize("name, decoder", [(name, decoder) for name, decoder, _, as_python
                                           in core.encodings() if as_python])
def test_the_encodings_said_to_read_as_python_does_do(name, decoder):
    rng = random.Random(name)
    for data in single_bytes_and_texts(name, rng):
        assert core.decode(data, name) == python_decode(data, name), (name, data)


@pytest.mark.parametrize("name", [name for name, _, _, as_python in core.encodings()
                                  if not as_python])
def test_the_other_encodings_are_read_by_iconvs_tables_which_differ(name):
    rng = random.Random(name)
    assert any(core.decode(data, name) != python_decode(data, name)
               for data in single_bytes_and_texts(name, rng))


def test_shift_jis_is_read_as_glibc_reads_it():
    # Its 0x5C is a yen sign to glibc, a backslash to Python.
    assert core.decode(b"a\\b", "shift_jis") == ("a\u00a5b", None)
    assert core.decode("\u65e5\u672c".encode("shift_jis"), "sjis") == ("\u65e5\u672c", None)
    assert core.decode(b"a\x82", "Shift-JIS") == (
        None, ("not Shift-JIS text (byte 0x82 at offset 1)", False))


def test_an_unknown_encoding_is_refused():
    with pytest.raises(LookupError, match="unknown encoding: cp720"):
        core.decode(b"a", "cp720")
    assert core.find_encoding("base64") is None and core.find_encoding("rot13") is None


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_an_unreadable_file_is_named_as_python_names_it(tmp_path):
    locked = tmp_path / "locked.txt"
    locked.write_text("x")
    locked.chmod(0)
    assert core.read_file(locked) == (None, "permission denied")


def test_files_are_read_or_their_problem_named_as_python_names_it(tmp_path):
    (tmp_path / "a.txt").write_bytes(b"one\ntwo\0\xff")
    (tmp_path / "empty").write_bytes(b"")
    for name in ("a.txt", "empty", "missing.txt", ".", "a.txt/below", "\udcff.txt"):
        path = str(tmp_path / name)
        try:
            expected = (units.read_data(path)[1], None)
        except InputError as error:
            expected = (None, error.problem)
        assert core.read_file(path) == expected, name


def test_a_descriptor_is_read_to_its_end_or_its_problem_named():
    read, write = os.pipe()
    data = b"one\n" * 40000  # more than a pipe holds at once
    with os.fdopen(write, "wb") as writer:
        import threading
        feeding = threading.Thread(target=lambda: (writer.write(data), writer.close()))
        feeding.start()
        assert core.read_descriptor(read) == (data, None)
        feeding.join()
    os.close(read)
    directory = os.open(ROOT, os.O_RDONLY)
    try:
        assert core.read_descriptor(directory) == (None, "is a directory, not a text file")
    finally:
        os.close(directory)
    assert core.read_descriptor(read) == (None, "cannot be read (Bad file descriptor)")


# ------------------------------------------------------------------ units

def test_white_space_is_what_str_isspace_says_on_every_code_point():
    # But the surrogates, which no text the core reads holds.
    source = "".join(chr(point) + "a" for point in range(0x110000)
                     if not 0xD800 <= point <= 0xDFFF)
    assert core.cut(source, "words")["texts"] == source.split()


TEXT_ALPHABET = ("ab.!?\u2026\"')]\u201d\u2019\xbb\xe9\u0436\u4e2d\U0001F600\ufeff\u200b "
                 "\t\x0b\x0c\r\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u2028\u2029\u3000\n")


@settings(max_examples=600, deadline=None, derandomize=True)
@given(st.sampled_from(["", "\ufeff"]), st.text(alphabet=TEXT_ALPHABET, max_size=80),
       st.sampled_from(units.UNIT_KINDS))
def test_texts_are_cut_into_the_units_python_cuts(bom, source, kind):
    text = units.cut("", bom + source, kind)
    assert canon(core.cut(bom + source, kind)) == canon(pipeline_stages.text_figures(text))


# ------------------------------------------------------------------ the pipeline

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


BOOK_PAIRS = range(8)  # the book's nine tags, each against the next


@pytest.mark.parametrize("unit", units.UNIT_KINDS)
@pytest.mark.parametrize("pair", BOOK_PAIRS)
def test_the_books_revisions_go_through_both_pipelines_alike(book, pair, unit):
    tags, chapters = book
    old, new = chapters[tags[pair]], chapters[tags[pair + 1]]
    changed = sorted(path for path in old.keys() | new.keys() if old.get(path) != new.get(path))
    assert changed
    for path in changed:
        compared(old.get(path, b""), new.get(path, b""), name1=path, name2=path, unit=unit)


@pytest.mark.parametrize("blocks", ["runs", "units"])
@pytest.mark.parametrize("unit", units.UNIT_KINDS)
def test_the_licence_revisions_go_through_both_pipelines_alike(unit, blocks):
    if not LICENCES.is_dir():
        pytest.skip(f"no {LICENCES}")
    for old, new in PAIRS:
        compared((LICENCES / old).read_bytes(), (LICENCES / new).read_bytes(), unit=unit,
                 blocks=blocks)


@pytest.mark.parametrize("lines, unit, basic", [
    (1000, "lines", False), (1000, "lines", True), (1000, "words", False),
    (1000, "sentences", False), (5000, "lines", False),
])
def test_generated_revisions_go_through_both_pipelines_alike(lines, unit, basic):
    first, second = bench_inputs.texts(lines)
    figures = compared(first.encode(), second.encode(), unit=unit, basic=basic)
    assert figures["outcome"]["chain"]


# Lines that revisions keep, move, reword and repeat; white space of every
# kind, and every line end (only LF ends a line).
LINES = ["The log book", "Write the time of every arrival.", "Note the weather!", "Sign it.",
         "See above.", "----", "Caf\u00e9 \u00e0 la cr\u00e8me", "\u4e2d\u6587 \U0001F600",
         "a b c", "x", "Tabs\tinside", "\"Quoted.\" Then more.", "End\u2026", ""]
SPACES = ["", " ", "  ", "\t", "\xa0", "\u3000", "\x0b", "\x0c", "\x1c", "\u2028", "\x85", "\r"]
ENDS = ["\n", "\n", "\n", "\r\n", "\r", "\n\n"]
WEIGHTS = [(1.0, 0.0, 0.0), (1.0, 1.0, 1.0), (0.5, 2.0, 0.25), (0.0, 0.0, 0.0),
           (-1.0, 2.0, 0.5), (1e-30, 1.0, 0.0), (3.0, 0.0, 7.5)]


@st.composite
def revisions(draw):
    lines = st.sampled_from(LINES)
    first = draw(st.lists(lines, min_size=2, max_size=30))
    second = list(first)
    for _ in range(draw(st.integers(0, 6))):
        action = draw(st.sampled_from("mdir"))
        start = draw(st.integers(0, len(second)))
        length = draw(st.integers(1, 5))
        if action == "m":
            chunk = second[start:start + length]
            del second[start:start + length]
            at = draw(st.integers(0, len(second)))
            second[at:at] = chunk
        elif action == "d":
            del second[start:start + length]
        elif action == "i":
            second[start:start] = draw(st.lists(lines, min_size=1, max_size=length))
        elif second[start:]:
            second[start] = second[start] + draw(st.sampled_from([" again.", "!", ""]))

    def written(lines):
        text = ""
        for line in lines:
            text += draw(st.sampled_from(SPACES)) + line.replace(" ", draw(st.sampled_from(
                [" ", "  ", "\t", " \u2000"]))) + draw(st.sampled_from(SPACES))
            text += draw(st.sampled_from(ENDS))
        return text if draw(st.booleans()) else text.rstrip("\n")

    return written(first), written(second)


def encoded(text, encoding):
    """The bytes of `text` and the --encoding they need, if any."""
    if encoding in ("latin-1", "cp1252"):
        try:
            return text.encode(encoding), encoding
        except UnicodeError:
            pass
    if encoding in ("utf-16", "utf-8-sig", "utf-32"):
        return text.encode(encoding), None  # with a mark
    return text.encode(), None


SETTINGS = settings(max_examples=400, deadline=None, derandomize=True,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


@SETTINGS
@given(revisions(), st.sampled_from(units.UNIT_KINDS), st.sampled_from(["runs", "units"]),
       st.one_of(st.none(), st.integers(1, 4)), st.booleans(),
       st.one_of(st.sampled_from(WEIGHTS), st.tuples(*[st.floats(-4, 4, width=32)] * 3)),
       st.sampled_from([5000, 5000, 12, 3, 1]),
       st.sampled_from(["utf-8", "utf-8", "latin-1", "cp1252", "utf-16", "utf-8-sig", "utf-32"]))
def test_random_revisions_go_through_both_pipelines_alike(pair, unit, blocks, min_run, basic,
                                                          weights, max_pairings, encoding):
    (data1, given1), (data2, given2) = (encoded(text, encoding) for text in pair)
    figures = compared(data1, data2, unit=unit, blocks=blocks, min_run=min_run, basic=basic,
                       weights=weights, max_pairings=max_pairings, encoding=given1 or given2)
    if figures["outcome"] is None:
        event(f"no search: {figures['skipped']}")
    else:
        event(f"chain of {min(len(figures['outcome']['chain']), 5)} or more, "
              f"{'some' if figures['held_out']['keys1'] else 'none'} held out")


@settings(max_examples=150, deadline=None, derandomize=True,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(revisions(), st.sampled_from(units.UNIT_KINDS), st.booleans(),
       st.sampled_from(WEIGHTS))
def test_the_chain_the_modules_search_finds_on_host_objects_is_the_cores(pair, unit, basic,
                                                                          weights):
    # Counting the search's messages runs it on host objects, the module's
    # general path, which the native one is held to.
    data1, data2 = (text.encode() for text in pair)
    options = dict(unit=unit, basic=basic, weights=weights, figures=False)
    general = pipeline_stages.compare(data1, data2, count=True, **options)
    native = core.compare(data1, data2, **options)
    assert canon(native["outcome"]) == canon(general["outcome"])
    assert native["skipped"] == general["skipped"]


def test_the_books_chain_on_host_objects_is_the_cores(book):
    tags, chapters = book
    old, new = chapters[tags[4]], chapters[tags[5]]
    for path in sorted(path for path in old.keys() & new.keys() if old[path] != new[path])[:6]:
        for unit in ("lines", "words"):
            general = pipeline_stages.compare(old[path], new[path], unit=unit, count=True,
                                              figures=False)
            native = core.compare(old[path], new[path], unit=unit, figures=False)
            assert canon(native["outcome"]) == canon(general["outcome"]), (path, unit)


def summary_figures(summary):
    return {"cost": summary.cost, "goal": summary.goal, "nodes_expanded": summary.nodes_expanded,
            "candidate_pairings": summary.candidate_pairings, "held_out": summary.held_out,
            "skipped": summary.skipped, "minimum_run": summary.minimum_run, "mo": summary.mo,
            "coeff": summary.coeff}


def native_summary(figures):
    outcome = figures["outcome"] or {"cost": None, "goal": None, "nodes_expanded": 0}
    inputs = figures["inputs"]
    return {"cost": outcome["cost"], "goal": outcome["goal"],
            "nodes_expanded": outcome["nodes_expanded"],
            "candidate_pairings": len(inputs["diffSym"]),
            "held_out": figures["held_out"]["pairings"], "skipped": figures["skipped"],
            "minimum_run": inputs["minimum_run"], "mo": inputs["MO"], "coeff": inputs["coeff"]}


@pytest.mark.parametrize("unit, blocks, basic, weights", [
    ("lines", "runs", False, (1.0, 0.0, 0.0)), ("words", "runs", False, (1.0, 1.0, 1.0)),
    ("sentences", "units", True, (1.0, 0.0, 0.0)), ("words", "units", False, (0.5, 2.0, 0.25)),
])
def test_the_summary_of_a_whole_comparison_has_the_cores_figures(tmp_path, unit, blocks, basic,
                                                                   weights):
    # comparison.compare, the command's, from files to the report model.
    first, second = bench_inputs.texts(300)
    pairs = [(first.encode(), second.encode()), (b"", b"a\n"), (b"x\ny\n" * 60, b"y\nx\n" * 60)]
    if LICENCES.is_dir():
        pairs.append(((LICENCES / "GPL-2").read_bytes(), (LICENCES / "GPL-3").read_bytes()))
    for data1, data2 in pairs:
        (tmp_path / "1").write_bytes(data1)
        (tmp_path / "2").write_bytes(data2)
        _, summary, _ = comparison.compare([tmp_path / "1", tmp_path / "2"], unit,
                                           coeff=weights, mo=not basic, blocks=blocks)
        figures = core.compare(data1, data2, unit=unit, blocks=blocks, basic=basic,
                               weights=weights)
        assert canon(native_summary(figures)) == canon(summary_figures(summary))


def test_a_search_the_engine_cannot_reproduce_is_reported_not_run():
    # Infinite weights of opposite signs give NaN costs, which only the
    # search on host objects runs through.
    data1, data2 = b"a\nb\nc\nd\n", b"c\nd\na\nb\n"
    weights = (1e39, -1e39, 0.0)
    reference = pipeline_stages.compare(data1, data2, weights=weights, figures=False)
    assert math.isnan(reference["outcome"]["cost"])
    outcome = core.compare(data1, data2, weights=weights, figures=False)["outcome"]
    assert (outcome["status"], outcome["chain"], outcome["cost"]) == ("unreproducible", [], None)


@pytest.mark.parametrize("data1, data2, skipped", [
    (b"", b"", "both texts are empty"), (b"", b"a\n", "text 1 is empty"),
    (b" \n\t\n", b"", "text 1 holds only white space and text 2 is empty"),
    (b"a\nb\n", b"c\nd\n", "no line in common"),
])
def test_texts_without_a_block_in_common_leave_nothing_to_search(data1, data2, skipped):
    figures = compared(data1, data2)
    assert (figures["skipped"], figures["outcome"]) == (skipped, None)
    assert compared(b"a b c d", b"a b x c d", unit="words", min_run=3)["skipped"] == \
        "no run of 3 words in common"


def test_the_bound_holds_the_most_frequent_blocks_out_as_python_does():
    # Separator lines brought 100 pairings, more than the bound of 50.
    old = b"".join(b"----\nline %d\n" % n for n in range(10))
    new = b"".join(b"----\nline %d\n" % n for n in reversed(range(10)))
    figures = compared(old, new, blocks="units", max_pairings=50)
    assert figures["held_out"]["keys1"] == ["----"] * 10
    assert compared(b"----\nx\n" * 3, b"x\n----\n" * 3, blocks="units",
                    max_pairings=5)["skipped"] == "every block too frequent"


def test_the_zero_score_is_one_over_sys_maxsize_in_single_precision():
    import struct
    single = struct.unpack("<f", struct.pack("<f", 1.0 / sys.maxsize))[0]
    assert core.zero_score() == single


def test_problems_with_the_input_stop_the_comparison_as_in_python():
    for data1, data2, encoding in ((b"caf\xe9", b"a", None), (b"a", b"\0", None),
                                   (b"a\n", "\u20ac".encode("cp1252"), "cp1252")):
        assert compared(data1, data2, encoding=encoding)["problem"] == \
            pipeline_stages.compare(data1, data2, encoding=encoding)["problem"]
