"""The blockalign command, end to end, on fixtures built to show known
alignments, and its answers to bad input."""

import codecs
import contextlib
import errno
import json
import logging
import os
import re
import signal
import subprocess
import sys
import time as time_module
from pathlib import Path

import pytest

from conftest import ROOT, default_sigint, on_terminal, one_at_a_time, subprocess_env
from blockalign.alignment import search
from blockalign.blocks import inputs
from blockalign.reading import samples, units

FIXTURES = Path(__file__).resolve().parent / "fixtures" / "cli"


def blockalign(*args, cwd=None, **options):
    return subprocess.run(
        [sys.executable, "-m", "blockalign", *map(str, args)],
        env=subprocess_env(), cwd=cwd or str(ROOT), capture_output=True, text=True,
        timeout=120, **options,
    )


def report(*args):
    result = blockalign("--json", *args)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    return json.loads(result.stdout)


def lines(entries, key1="line1", key2="line2"):
    return [(e[key1], e[key2]) for e in entries]


def runs(entries):
    return [tuple(e["lines"]) for e in entries]


# ---------------------------------------------------------------- alignments

@pytest.mark.parametrize("blocks", ["runs", "units"])
@pytest.mark.parametrize("basic", [False, True], ids=["fct_cout", "basic"])
def test_a_moved_passage_between_edits(basic, blocks):
    # Lines 3-4 (short) move down past three long lines, which stay paired;
    # line 6 is deleted, line 10 of text 2 inserted, and line 1 differs only
    # in white space: deleted and inserted, unless white space is ignored.
    options = ["--blocks", blocks, *(["--basic"] * basic)]
    exact = report(FIXTURES / "moved-1.txt", FIXTURES / "moved-2.txt", *options)
    assert lines(exact["pairs"])[0] == (2, 2)
    assert (runs(exact["deleted"]), runs(exact["inserted"])) == ([(1, 1), (6, 6)], [(1, 1), (10, 10)])
    result = report(FIXTURES / "moved-1.txt", FIXTURES / "moved-2.txt", "-w", *options)
    assert lines(result["pairs"]) == [(1, 1), (2, 2), (5, 4), (7, 5), (8, 6), (9, 9), (10, 11)]
    assert lines(result["moved"]) == [(3, 7), (4, 8)]
    assert runs(result["deleted"]) == [(6, 6)]
    assert runs(result["inserted"]) == [(10, 10)]
    assert result["deleted"][0]["text"] == ["Foxtrot will be deleted in the second text."]
    assert [(r["status"], r["lines1"], r["lines2"], r.get("tag")) for r in result["runs"]] == [
        ("paired", [1, 2], [1, 2], None), ("paired", [5, 5], [4, 4], None),
        ("paired", [7, 8], [5, 6], None), ("paired", [9, 9], [9, 9], None),
        ("paired", [10, 10], [11, 11], None), ("moved", [3, 4], [7, 8], "M1")]
    assert result["runs"][-1]["text"] == ["Charlie moves.", "Delta moves."]
    assert result["runs"][-1]["size"] == len("Charlie moves.Delta moves.")
    # By runs, each run of lines kept together is one block.
    blocks_per_text = {"runs": [6, 6], "units": [9, 9]}[blocks]
    assert [t["blocks"] for t in result["texts"]] == blocks_per_text
    summary = result["summary"]
    assert summary["MO"] is not basic
    assert summary["blocks"] == blocks
    assert summary["minimum_run"] == (1 if blocks == "runs" else None)
    assert summary["goal"] == [n - 1 for n in blocks_per_text]  # the last blocks of both texts
    assert summary["nodes_expanded"] >= blocks_per_text[0] - 1
    assert summary["candidate_pairings"] == blocks_per_text[0]
    assert summary["candidates_evaluated"] is None and summary["selections"] is None
    assert set(summary["seconds"]) == {"read", "blocks", "inputs", "search", "report"}


@pytest.mark.parametrize("blocks, count", [("runs", 2), ("units", 5)])
def test_a_surplus_copy_of_a_block_is_inserted_text_not_a_move(blocks, count):
    result = report(FIXTURES / "copy-1.txt", FIXTURES / "copy-2.txt", "--blocks", blocks)
    assert lines(result["pairs"]) == [(1, 1), (2, 2), (3, 3), (4, 5)]
    assert result["moved"] == []
    assert runs(result["inserted"]) == [(4, 4)] and result["deleted"] == []
    assert result["texts"][1]["blocks"] == count


@pytest.mark.parametrize("blocks", ["runs", "units"])
def test_sentences_are_paired_across_different_line_breaks(blocks):
    # The moved sentence holds 15 letters: a move only when every move is reported.
    result = report("--unit", "sentences", "--blocks", blocks, "--min-move", "0",
                    FIXTURES / "sentences-1.txt", FIXTURES / "sentences-2.txt")
    assert result["unit"] == "sentences"
    assert lines(result["pairs"], "unit1", "unit2") == [(1, 1), (3, 2), (4, 3), (5, 5)]
    assert lines(result["moved"], "unit1", "unit2") == [(2, 4)]
    assert result["moved"][0]["text"] == "Boats leave early."
    assert [e["text"] for e in result["inserted"]] == [["Nobody feeds them."]]
    assert result["deleted"] == []


# Text 1 "the quick brown fox jumps over the lazy dog", text 2 "the quick
# red fox jumps over the dog": only "fox jumps over the" is a run of 3, and
# the words both texts hold in order around it are paired too.
WORDS_SHORT_RUNS = ([(1, 1), (2, 2), (4, 4), (5, 5), (6, 6), (7, 7), (9, 8)],
                    [["brown"], ["lazy"]], [["red"]])


@pytest.mark.parametrize("options, expected", [
    ([], WORDS_SHORT_RUNS),
    (["--min-run", "3"], WORDS_SHORT_RUNS),
    (["--min-run", "1"], WORDS_SHORT_RUNS),
    (["--blocks", "units"], WORDS_SHORT_RUNS),
], ids=["default", "min-run-3", "min-run-1", "units"])
def test_words(options, expected):
    result = report("--unit", "words", *options, FIXTURES / "words-1.txt", FIXTURES / "words-2.txt")
    pairs, deleted, inserted = expected
    assert lines(result["pairs"], "unit1", "unit2") == pairs
    assert [e["text"] for e in result["deleted"]] == deleted
    assert [e["text"] for e in result["inserted"]] == inserted


def test_without_files_the_built_in_sample_shows_every_kind_of_change():
    result = blockalign("--format", "summary")
    assert result.returncode == 0 and result.stderr == ""
    out = result.stdout
    assert out.startswith(f"Comparing {samples.FIRST_NAME} (19 non-blank lines, 4 blocks) with "
                          f"{samples.SECOND_NAME} (21 non-blank lines, 4 blocks), by lines, "
                          "blocks are runs of lines\n")
    # The log book paragraph moves to the front; two lines on the old lamp and
    # the reworded line go; the radio paragraph and a closing line come.
    assert "Moved blocks: 4 lines in 1 run\n      15-18 -> 3-6       The log book  (+3 more)\n" in out
    assert "Deleted from text 1: 3 lines in 1 run\n      11-13 -  " in out
    assert "Inserted in text 2: 5 lines in 2 runs\n" in out
    assert "            + 16-20      Report any flicker to the duty engineer by phone." in out
    assert "Paired blocks, in order: 12 lines in 3 runs\n" in out
    for label in ("cost", "nodes expanded", "candidate pairings", "time"):
        assert f"\n  {label} " in out
    assert "candidates evaluated" not in out
    assert "priced by fct_cout, weights 1, 0, 0" in out


def test_blocks_of_one_unit_and_counted_evaluations_give_the_figures_of_every_candidate():
    result = blockalign("--blocks", "units", "--count-evaluations", "--format", "summary")
    assert result.returncode == 0 and result.stderr == ""
    out = result.stdout
    assert "(19 non-blank lines, 16 blocks)" in out and ", by lines, one line per block\n" in out
    assert "\n  nodes expanded        16\n  candidate pairings    16\n" in out
    assert "\n  candidates evaluated  104\n" in out


def test_words_are_reported_by_their_runs():
    result = blockalign("--unit", "words", "--format", "summary")
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert ", by words, blocks are runs of at least 3 words\n" in out
    # A run of words is shown by its own words, cut to fit one line.
    assert ("Moved blocks: 29 words in 1 run\n      15-18 -> 3-6       "
            "The log book Write the time of every arrival and depart\u2026\n") in out
    # The reworded line keeps the words it did not change.
    assert "\n         13 = 16         Report any flicker to the duty engineer\n" in out
    assert "\n         13 -            in the morning.\n" in out


def test_weights_reach_the_cost():
    plain = report()["summary"]
    weighted = report("--weights", "2,0,0")["summary"]
    assert weighted["coeff"] == [2.0, 0.0, 0.0]
    # With f_x alone the cost is 1 / (X * f_x): doubling X halves it.
    assert weighted["cost"] == pytest.approx(plain["cost"] / 2, rel=1e-6)


@contextlib.contextmanager
def fct_cout_watched(cost, watch):
    """The module's fct_cout, calling `watch(args)` before each call."""
    real = cost.fct_cout

    def watched(*args):
        watch(args)
        return real(*args)

    cost.fct_cout = watched
    try:
        yield
    finally:
        cost.fct_cout = real


def test_candidates_counted_from_messages_agree_with_the_calls_of_fct_cout(cost):
    text1 = units.cut("1", samples.FIRST)
    text2 = units.cut("2", samples.SECOND)
    built = inputs.build(text1, text2, coeff=(1.0, 1.0, 1.0))  # reopens nodes
    calls = []
    with fct_cout_watched(cost, lambda args: calls.append(args[2:4])):
        outcome = search.run(built, module=cost, count=True)
    assert outcome.candidates == outcome.priced == len(calls) == outcome.after_expansions
    assert outcome.selections > outcome.nodes_expanded  # some node was expanded twice
    assert cost.logging.__name__ == "logging"  # the module's own logging is back


@pytest.mark.parametrize("count", [False, True], ids=["normal", "counted"])
def test_only_a_counted_search_binds_the_modules_logging(cost, count):
    built = inputs.build(units.cut("1", samples.FIRST), units.cut("2", samples.SECOND))
    seen = []
    with fct_cout_watched(cost, lambda args: seen.append(cost.logging)):
        outcome = search.run(built, module=cost, count=count)
    assert seen and cost.logging is logging
    if count:
        assert all(bound is not logging for bound in seen)
        assert outcome.candidates == len(seen) and outcome.selections >= outcome.nodes_expanded
    else:
        assert all(bound is logging for bound in seen)
        assert outcome.candidates is None and outcome.selections is None
    assert outcome.nodes_expanded == len(outcome.closed)


def test_the_html_page_is_written_next_to_the_report(tmp_path):
    page = tmp_path / "page.html"
    result = blockalign("--html", page, "--format", "summary")
    assert result.returncode == 0, result.stderr
    assert f"  page                  {page}\n" in result.stdout
    assert page.read_text(encoding="utf-8").startswith("<!DOCTYPE html>")
    assert [p.name for p in tmp_path.iterdir()] == ["page.html"]


# ---------------------------------------------------------------- terminal

def test_progress_is_shown_on_a_terminal_only():
    status, seen, stdout = on_terminal([sys.executable, "-m", "blockalign"])
    assert status == 0
    assert b"blockalign: finding the runs" in seen
    assert b"blockalign: building inputs, block 4 of 4" in seen
    assert b"blockalign: searching, 0.0 s" in seen
    assert seen.endswith(b"\r")  # the line is wiped before the report
    assert stdout.startswith(b"--- sample:") and b"building" not in stdout

    quiet = blockalign()
    assert quiet.returncode == 0 and quiet.stderr == ""


# The front end with a search that takes its time (the module never calls
# back while it runs): the progress line must still move, and Ctrl-C stop it.
SLOW_SEARCH = """
import sys, time
from blockalign import cli
from blockalign.alignment import search

class SlowModule:
    @staticmethod
    def deplacements_pond_Astar(*arguments):
        time.sleep(60)
        raise SystemExit("the search was not interrupted")

search.load_module = SlowModule
sys.exit(cli.main(sys.argv[1:]))
"""


@pytest.mark.parametrize("options", [[], ["--count-evaluations"]], ids=["normal", "counted"])
@one_at_a_time
def test_a_long_search_shows_its_time_and_ctrl_c_stops_it(options):
    status, seen, stdout = on_terminal([sys.executable, "-c", SLOW_SEARCH, *options],
                                       interrupt_after=rb"searching, [1-9]\.\d s")
    assert status == 130 and stdout == b""
    shown = re.findall(rb"blockalign: searching, (\d+\.\d) s", seen)
    assert [float(t) for t in shown] == sorted(float(t) for t in shown)
    assert len(set(shown)) >= 2  # redrawn while the search runs
    # The line is wiped before the message, which stands on a line of its own.
    wiped = seen.rindex(b"\r" + b" " * len(b"blockalign: searching, 1.0 s"))
    assert seen[wiped:].strip() == b"blockalign: interrupted"


# ---------------------------------------------------------------- bad input

def _as_nobody():
    os.setgid(65534)
    os.setuid(65534)


# A single comparison of a binary file fails, as it always has; a batch lists
# binary files as differing instead (test_batch).
BAD_CONTENT = {
    "binary.txt": (b"text\0more\n", "binary content (NUL byte at offset 4), not text"),
    "latin1.txt": (b"caf\xe9\n", "not UTF-8 text (byte 0xe9 at offset 3); give its encoding "
                                  "with --encoding"),
}


@pytest.mark.parametrize("case", [
    "missing", "directory", "unreadable", "binary.txt", "latin1.txt",
    "stdin-binary", "stdin-closed",
])
@pytest.mark.parametrize("position", [0, 1], ids=["text1", "text2"])
def test_bad_input_is_one_line_naming_the_file_and_exit_status_2(tmp_path, case, position):
    work = tmp_path / "work"
    work.mkdir()
    work.chmod(0o755)
    good = work / "good.txt"
    good.write_text("a line\n", encoding="utf-8")
    options = {}
    if case == "missing":
        bad, problem = work / "missing.txt", "no such file"
    elif case == "directory":
        bad, problem = work / "folder", "is a directory, not a text file"
        bad.mkdir()
    elif case == "unreadable":
        bad, problem = work / "secret.txt", "permission denied"
        bad.write_text("a line\n", encoding="utf-8")
        bad.chmod(0)
        good.chmod(0o644)
        if os.geteuid() == 0:  # root reads anything: run the command as nobody
            options["preexec_fn"] = _as_nobody
    elif case.startswith("stdin-"):
        bad = Path("-")
        if case == "stdin-closed":
            problem = "cannot be read (standard input is closed)"
            options["preexec_fn"] = lambda: os.close(0)
        else:
            data, problem = BAD_CONTENT[case.replace("stdin-", "") + ".txt"]
            options["input"] = data.decode("latin-1")
    else:
        data, problem = BAD_CONTENT[case]
        bad = work / case
        bad.write_bytes(data)
    # Names relative to the working directory, which nobody can reach too.
    files = [good.name, good.name]
    files[position] = bad.name
    result = blockalign(*files, cwd=str(work), **options)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr == f"blockalign: error: {bad.name}: {problem}\n"


@pytest.mark.parametrize("position", [0, 1], ids=["text1", "text2"])
def test_a_text_read_from_standard_input(position):
    files = [FIXTURES / "moved-1.txt", FIXTURES / "moved-2.txt"]
    from_file = report(*files)
    text = files[position].read_bytes().decode("utf-8")
    files[position] = "-"
    result = blockalign("--json", *files, input=text)
    assert result.returncode == 0 and result.stderr == ""
    from_input = json.loads(result.stdout)
    assert from_input["texts"][position]["name"] == "-"
    for entry in (from_file, from_input):
        del entry["summary"]["seconds"], entry["texts"][position]["name"]
    assert from_input == from_file


# ---------------------------------------------------------------- no block in common

PROSE = "The harbour opens at dawn.\nBoats leave early. Nets dry.\n"
# Pairs with no block in common: name -> (text 1, text 2, why the search is
# skipped, by unit).
NO_BLOCK = {
    "empty-empty": ("", "", "both texts are empty"),
    "empty-text": ("", PROSE, "text 1 is empty"),
    "text-empty": (PROSE, "", "text 2 is empty"),
    "blank-text": (" \n\t\n", PROSE, "text 1 holds only white space"),
    "text-blank": (PROSE, "\n  \n", "text 2 holds only white space"),
    "nothing-in-common": (PROSE, "Winter closes the pier.\n", "no {unit} in common"),
    # Words in common, but no run of the 3 that make a block of words.
    "no-run-of-3": ("Alpha beta gamma delta.\n", "Alpha beta and gamma delta.\n",
                    {"words": "no run of 3 words in common"}),
}
SINGULAR = {"lines": "line", "sentences": "sentence", "words": "word"}
# Without a search, the units that both texts hold in order are still paired.
PAIRED_WITHOUT_A_SEARCH = {("no-run-of-3", "words"): ["Alpha", "beta", "gamma", "delta."]}


def skipped_because(name, unit):
    reason = NO_BLOCK[name][2]
    if isinstance(reason, dict):
        reason = reason.get(unit, "no {unit} in common")
    return reason.format(unit=SINGULAR[unit])


def write_no_block_pairs(old, new):
    for root in (old, new):
        root.mkdir()
    for name, (first, second, _) in NO_BLOCK.items():
        (old / name).write_text(first, encoding="utf-8")
        (new / name).write_text(second, encoding="utf-8")


@pytest.mark.parametrize("unit", units.UNIT_KINDS)
@pytest.mark.parametrize("name", NO_BLOCK)
def test_texts_with_no_block_in_common_are_all_deleted_and_inserted_in_every_output(
        tmp_path, name, unit):
    old, new, page = tmp_path / "old", tmp_path / "new", tmp_path / "page.html"
    write_no_block_pairs(old, new)
    reason = skipped_because(name, unit)
    files = ["--unit", unit, old / name, new / name]
    result = report(*files, "--html", page)
    paired = PAIRED_WITHOUT_A_SEARCH.get((name, unit), [])
    assert [pair["text"] for pair in result["pairs"]] == paired
    assert result["moved"] == [] and all(run["status"] == "paired" for run in result["runs"])
    for side, key in ((0, "deleted"), (1, "inserted")):
        cut = units.cut("t", NO_BLOCK[name][side], unit)
        assert [text for run in result[key] for text in run["text"]] == [
            text for text in cut.units.texts if text not in paired]
        assert result["texts"][side]["units"] == len(cut.units)
    summary = result["summary"]
    assert (summary["cost"], summary["goal"], summary["skipped"]) == (None, None, reason)
    assert (summary["nodes_expanded"], summary["candidate_pairings"]) == (0, 0)

    shown = page.read_text(encoding="utf-8")
    assert f"search skipped: {reason} \u00b7 " in shown
    assert ('<del class="u del"' in shown, '<ins class="u ins"' in shown) == (
        bool(result["deleted"]), bool(result["inserted"]))
    assert ('<a class="u' in shown) == bool(paired)  # nothing else paired or moved

    text = blockalign(*files, "--format", "summary")
    assert (text.returncode, text.stderr) == (0, "")
    assert f"\n  cost                  none, search skipped: {reason}\n" in text.stdout
    deleted = sum(run["units"][1] - run["units"][0] + 1 for run in result["deleted"])
    assert f"\nDeleted from text 1: {deleted} {unit if deleted != 1 else SINGULAR[unit]}" \
        in text.stdout

    # The view: every line of text 1 deleted, every line of text 2 inserted.
    view = blockalign(*files)
    assert (view.returncode, view.stderr) == (0, "")
    *shown, last = view.stdout.splitlines()
    assert last.endswith(f"; search skipped: {reason}")
    if unit == "lines":
        lines = [text.count("\n") for text in NO_BLOCK[name][:2]]
        assert [row[0] for row in shown[3:]] == ["-"] * lines[0] + ["+"] * lines[1]
    else:
        assert ("[-" in view.stdout, "{+" in view.stdout) == (
            bool(result["deleted"]), bool(result["inserted"]))
    if paired:  # shorter runs pair them through the search
        shorter = report(*files, "--min-run", "2")
        assert shorter["summary"]["skipped"] is None and len(shorter["pairs"]) == 4
    if name == "empty-text":  # counted, the search that was not run counts nothing
        counted = report(*files, "--count-evaluations")["summary"]
        assert (counted["selections"], counted["candidates_evaluated"]) == (0, 0)


@pytest.mark.parametrize("unit", units.UNIT_KINDS)
def test_a_batch_of_texts_with_no_block_in_common_compares_them_all(tmp_path, unit):
    old, new = tmp_path / "old", tmp_path / "new"
    write_no_block_pairs(old, new)
    result = blockalign(old, new, "--json", "--unit", unit)
    assert (result.returncode, result.stderr) == (0, "")
    *objects, totals = map(json.loads, result.stdout.splitlines())
    assert [o["old"] for o in objects] == [str(old / name) for name in sorted(NO_BLOCK)]
    for name, obj in zip(sorted(NO_BLOCK), objects):
        single = report("--unit", unit, old / name, new / name)
        for entry in (obj, single):
            entry["summary"].pop("seconds")
        assert {k: v for k, v in obj.items() if k not in ("old", "new")} == single
    assert (totals["totals"]["compared"], totals["totals"]["failed"]) == (len(NO_BLOCK), 0)

    pages = tmp_path / "pages"
    text = blockalign(old, new, "--unit", unit, "--html", pages, "--format", "summary")
    assert (text.returncode, text.stderr) == (0, "")
    index = (pages / "index.html").read_text(encoding="utf-8")
    for name, line in zip(sorted(NO_BLOCK), text.stdout.splitlines()):
        reason = skipped_because(name, unit)
        paired = len(PAIRED_WITHOUT_A_SEARCH.get((name, unit), []))
        assert line.startswith(f"{name}: {paired} paired, 0 moved, ")
        assert f"; search skipped: {reason}, 0 nodes expanded, " in line
        row = re.search(rf'<tr><td>\d+</td><td><a href="[^"]+">{name}</a></td>.*</tr>', index)
        assert f"<td>search skipped: {reason}</td>" in row.group()
    assert len(list(pages.glob("*.html"))) == len(NO_BLOCK) + 1

    # The view of every pair but the two empty texts, each ending on why.
    view = blockalign(old, new, "--unit", unit).stdout
    headers = re.findall(rf"^blockalign {re.escape(str(old))}/(\S+) ", view, flags=re.M)
    assert headers == [name for name in sorted(NO_BLOCK) if name != "empty-empty"]
    for name in headers:
        assert f"; search skipped: {skipped_because(name, unit)}\n" in view


# ---------------------------------------------------------------- encodings

def accented(name):
    return (FIXTURES / name).read_text(encoding="utf-8").replace("e", "\u00e9").replace(
        "a", "\u00e2")


# How texts 1 and 2 are written (bytes from str), and the options.
@pytest.mark.parametrize("encode1, encode2, options", [
    (lambda t: codecs.BOM_UTF16_LE + t.encode("utf-16-le"),
     lambda t: codecs.BOM_UTF16_BE + t.encode("utf-16-be"), []),
    (lambda t: t.encode("utf-8"), lambda t: codecs.BOM_UTF16_LE + t.encode("utf-16-le"), []),
    (lambda t: codecs.BOM_UTF8 + t.encode("utf-8"),
     lambda t: codecs.BOM_UTF32_LE + t.encode("utf-32-le"), []),
    (lambda t: t.encode("latin-1"), lambda t: t.encode("latin-1"), ["--encoding", "latin-1"]),
    (lambda t: t.encode("utf-16-le"), lambda t: t.encode("utf-16-le"),
     ["--encoding", "utf-16-le"]),
    # Text 2 from standard input, with its mark.
    (lambda t: t.encode("utf-8"), lambda t: codecs.BOM_UTF16_BE + t.encode("utf-16-be"),
     ["-"]),
], ids=["utf-16 marks", "utf-8 and utf-16 mark", "utf-8 and utf-32 marks", "latin-1 given",
        "utf-16 given", "utf-16 mark on standard input"])
def test_a_text_in_another_encoding_is_compared_as_its_utf8_self(tmp_path, encode1, encode2,
                                                                   options):
    texts = accented("moved-1.txt"), accented("moved-2.txt")
    plain = [tmp_path / "plain-1.txt", tmp_path / "plain-2.txt"]
    encoded = [tmp_path / "encoded-1.txt", tmp_path / "encoded-2.txt"]
    for path, text in zip(plain, texts):
        path.write_text(text, encoding="utf-8")
    for path, encode, text in zip(encoded, (encode1, encode2), texts):
        path.write_bytes(encode(text))
    expected = report("--unit", "words", *plain)
    stdin = options == ["-"]
    args = ["--unit", "words", encoded[0], "-" if stdin else encoded[1],
            *([] if stdin else options)]
    result = subprocess.run([sys.executable, "-m", "blockalign", "--json", *map(str, args)],
                            input=encoded[1].read_bytes() if stdin else None,
                            env=subprocess_env(), capture_output=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, b"")
    found = json.loads(result.stdout)
    for entry in (found, expected):
        del entry["summary"]["seconds"]
        for text in entry["texts"]:
            del text["name"]
    assert found == expected
    assert any("\u00e9" in text for run in found["runs"] for text in run["text"])


@pytest.mark.parametrize("target, problem", [
    ("missing-dir/page.html", "cannot write the page (no such directory)"),
    (".", "cannot write the page (is a directory)"),
])
def test_a_page_that_cannot_be_written(tmp_path, target, problem):
    result = blockalign("--html", target, cwd=str(tmp_path))
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"blockalign: error: {target}: {problem}\n"


@pytest.mark.parametrize("args", [["only-one.txt"], ["--weights", "1,2"], ["--weights", "nan,0,0"],
                                  ["--weights", "1,inf,0"], ["--weights", "1,0,-Infinity"],
                                  ["--unit", "pages"],
                                  ["--blocks", "pages"], ["--min-run", "0"], ["--min-run", "two"],
                                  ["--min-move", "-1"], ["--min-move", "20.5"],
                                  ["-", "-"], ["--encoding", "no-such-code"],
                                  ["--encoding", "base64"]])
def test_usage_errors_exit_with_status_2(args):
    result = blockalign(*args)
    assert result.returncode == 2 and result.stdout == ""
    assert "Traceback" not in result.stderr
    assert result.stderr.splitlines()[-1].startswith("blockalign: error: ")


def test_main_command_sets_itself_up_and_compares_the_sample():
    import subprocess

    from conftest import ROOT

    build_files = ROOT / "build" / "build.ninja"
    configured = build_files.stat().st_mtime_ns if build_files.exists() else None
    proc = subprocess.run([str(ROOT / "compare"), "--json"], capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    # Set up already: not configured again, and nothing said but the report.
    assert proc.stderr == ""
    if configured is not None:
        assert build_files.stat().st_mtime_ns == configured
    report = json.loads(proc.stdout)
    assert report["pairs"] and report["moved"] and report["inserted"] and report["deleted"]


# ---------------------------------------------------------------- Ctrl-C at any moment

# The command as `python3 -m blockalign` runs it, with Ctrl-C pressed at a
# chosen moment: argv[1] names it, the rest are the command's arguments.
CTRL_C_AT = """
import os, signal, sys
from blockalign import interrupts

moment, argv = sys.argv[1], sys.argv[2:]


def press_ctrl_c():
    os.kill(os.getpid(), signal.SIGINT)


class PressedWhileWriting:
    # Standard output, with Ctrl-C pressed in the middle of the first write.
    def __init__(self, stream):
        self.stream, self.pressed = stream, False

    def write(self, text):
        half = len(text) // 2
        self.stream.write(text[:half])
        if not self.pressed:
            self.pressed = True
            press_ctrl_c()
        self.stream.write(text[half:])

    def __getattr__(self, name):
        return getattr(self.stream, name)


def load():
    from blockalign import cli, output
    from blockalign.alignment import search
    if moment == "comparing":
        searching = search.run
        def run(*arguments, **options):
            press_ctrl_c()
            return searching(*arguments, **options)
        search.run = run
    elif moment == "writing":
        sys.stdout = PressedWhileWriting(sys.stdout)
    elif moment == "writing-page":
        writing = output.write_page
        def write_page(path, content):
            def parts():
                for number, part in enumerate([content] if isinstance(content, str) else content):
                    yield part
                    if number == 0:
                        press_ctrl_c()
            return writing(path, parts())
        output.write_page = write_page
    elif moment == "done":  # once the output is written
        def main():
            status = cli.main(argv)
            press_ctrl_c()
            return status
        return main
    return lambda: cli.main(argv)


sys.exit(interrupts.run("blockalign", load))
"""


def interrupted_run(moment, *args, cwd=None, sigint=None):
    """CTRL_C_AT's command, with SIGINT's default handling (or `sigint`)."""
    def handling():
        signal.signal(signal.SIGINT, sigint or signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})

    return subprocess.run([sys.executable, "-c", CTRL_C_AT, moment, *map(str, args)],
                          env=subprocess_env(), cwd=cwd or str(ROOT), capture_output=True,
                          text=True, timeout=120, preexec_fn=handling)


@pytest.mark.parametrize("options", [[], ["--json"], ["--format", "summary"],
                                     ["--unit", "words"]],
                         ids=["view", "json", "summary", "words"])
@pytest.mark.parametrize("moment", ["comparing", "writing", "writing-page"])
def test_ctrl_c_while_comparing_or_writing_is_one_line_and_status_130(tmp_path, moment, options):
    page = tmp_path / "page.html"
    files = [FIXTURES / "moved-1.txt", FIXTURES / "moved-2.txt"]
    result = interrupted_run(moment, *options, "--html", page, *files)
    assert (result.returncode, result.stderr) == (130, "blockalign: interrupted\n")
    if moment != "writing":  # the page comes first, then standard output
        assert result.stdout == ""
    # A page cut short is not left behind, whole or in part.
    assert list(tmp_path.iterdir()) == ([page] if moment == "writing" else [])


def test_ctrl_c_once_the_output_is_written_ends_with_one_line_or_none():
    done = interrupted_run("done", "--json")
    complete = blockalign("--json")
    # Pressed after the work, it is one line and 130, or, once the command
    # is past its last step, the command's own end: never a traceback or
    # death by the signal.
    assert (done.returncode, done.stderr) in ((130, "blockalign: interrupted\n"), (0, ""))
    assert json.loads(done.stdout).keys() == json.loads(complete.stdout).keys()


def test_ctrl_c_is_ignored_where_the_command_started_with_it_ignored():
    # As a background job starts: the command keeps SIGINT ignored.
    def untimed(listing):
        return [line for line in listing.splitlines() if not line.startswith("  time ")]

    expected = untimed(blockalign("--format", "summary").stdout)
    for moment in ("comparing", "writing"):
        result = interrupted_run(moment, "--format", "summary", sigint=signal.SIG_IGN)
        assert (result.returncode, result.stderr) == (0, "")
        assert untimed(result.stdout) == expected


def _ctrl_c_pending():
    # Pressed before the program's first instruction, held back until then.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    os.kill(os.getpid(), signal.SIGINT)


@pytest.mark.parametrize("command, prog", [
    ([sys.executable, "-m", "blockalign"], "blockalign"),
    ([sys.executable, "-m", "blockalign.git_blockalign", "--version"], "git blockalign"),
    ([ROOT / "compare"], "blockalign"),
    ([ROOT / "git-blockalign", "--version"], "git blockalign"),
], ids=["python -m blockalign", "python -m blockalign.git_blockalign", "compare",
        "git-blockalign"])
def test_ctrl_c_from_the_first_instruction_is_one_line_and_status_130(command, prog):
    result = subprocess.run(list(map(str, command)), env=subprocess_env(), cwd=str(ROOT),
                            capture_output=True, text=True, timeout=300,
                            preexec_fn=_ctrl_c_pending)
    assert (result.returncode, result.stderr, result.stdout) == (130, f"{prog}: interrupted\n", "")


def test_ctrl_c_during_the_imports_is_one_line_and_status_130(tmp_path):
    # A module that the command imports on its way, pressing Ctrl-C as it
    # is imported.
    (tmp_path / "_blockalign_units.py").write_text(
        "import os, signal, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(60)\n"
        "raise SystemExit('Ctrl-C did not end the command')\n")
    env = subprocess_env(extra_paths=[tmp_path])
    result = subprocess.run([sys.executable, "-m", "blockalign"], env=env, cwd=str(ROOT),
                            capture_output=True, text=True, timeout=120,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert (result.returncode, result.stderr, result.stdout) == (130, "blockalign: interrupted\n", "")


@pytest.mark.parametrize("name, prog", [("compare", "blockalign"),
                                        ("git-blockalign", "git blockalign")])
def test_ctrl_c_while_the_wrapper_builds_is_one_line_and_status_130(tmp_path, name, prog):
    # The wrapper as it is, in a tree whose build step is pressed Ctrl-C on
    # (the signal goes to the wrapper, as it does to a terminal's whole group).
    (tmp_path / "scripts").mkdir()
    wrapper = tmp_path / "compare"
    wrapper.write_bytes((ROOT / "compare").read_bytes())
    wrapper.chmod(0o755)
    (tmp_path / "git-blockalign").symlink_to("compare")
    build = tmp_path / "scripts" / "build"
    build.write_text("#!/bin/sh\nkill -INT $PPID\n")
    build.chmod(0o755)
    result = subprocess.run([str(tmp_path / name)], capture_output=True, text=True,
                            timeout=120, preexec_fn=default_sigint)
    assert (result.returncode, result.stderr, result.stdout) == (130, f"{prog}: interrupted\n", "")


# ---------------------------------------------------------------- standard output fails

OUTPUT_FORMS = {"view": [], "json": ["--json"], "summary": ["--format", "summary"],
                "help": ["--help"], "version": ["--version"]}
STANDARD_OUTPUT = {
    "full": ({"stdout": "/dev/full"}, errno.ENOSPC),
    "closed": ({"preexec_fn": lambda: os.close(1)}, errno.EBADF),
}


def failing_output(command, case, **options):
    settings, code = STANDARD_OUTPUT[case]
    with contextlib.ExitStack() as stack:
        if "stdout" in settings:
            options["stdout"] = stack.enter_context(open(settings["stdout"], "w"))
        else:
            options["preexec_fn"] = settings["preexec_fn"]
        result = subprocess.run(list(map(str, command)), env=subprocess_env(), cwd=str(ROOT),
                                stderr=subprocess.PIPE, text=True, timeout=120, **options)
    return result, os.strerror(code)


@pytest.mark.parametrize("case", STANDARD_OUTPUT)
@pytest.mark.parametrize("form", OUTPUT_FORMS)
def test_a_standard_output_that_fails_is_one_line_and_status_2(tmp_path, form, case):
    page, written = tmp_path / "page.html", tmp_path / "written.html"
    files = [FIXTURES / "moved-1.txt", FIXTURES / "moved-2.txt"]
    html = [] if form in ("help", "version") else ["--html", page]
    result, problem = failing_output([sys.executable, "-m", "blockalign", *OUTPUT_FORMS[form],
                                      *html, *files], case)
    assert (result.returncode, result.stderr) == (
        2, f"blockalign: error: writing the output: {problem}\n")
    if html:  # the page is written all the same
        assert blockalign(*OUTPUT_FORMS[form], "--html", written, *files).returncode == 0
        assert page.read_text(encoding="utf-8") == written.read_text(
            encoding="utf-8").replace(str(written), str(page))


@pytest.mark.parametrize("case", STANDARD_OUTPUT)
@pytest.mark.parametrize("options", [["--json"], ["-j", "2"], ["--format", "summary", "-j", "1"]],
                         ids=["json", "view-2-workers", "summary-1-worker"])
def test_a_batch_whose_standard_output_fails_writes_its_pages_and_one_line(tmp_path, options,
                                                                           case):
    old, new, pages = tmp_path / "old", tmp_path / "new", tmp_path / "pages"
    write_no_block_pairs(old, new)
    for number in range(3):
        (old / f"moved-{number}.txt").write_bytes((FIXTURES / "moved-1.txt").read_bytes())
        (new / f"moved-{number}.txt").write_bytes((FIXTURES / "moved-2.txt").read_bytes())
    result, problem = failing_output([sys.executable, "-m", "blockalign", *options, "--html",
                                      pages, old, new], case)
    assert (result.returncode, result.stderr) == (
        2, f"blockalign: error: writing the output: {problem}\n")
    assert len(list(pages.glob("*.html"))) == len(NO_BLOCK) + 3 + 1  # and the index


# ---------------------------------------------------------------- devices and pipes

def test_an_endless_device_is_binary_at_once(tmp_path):
    good = FIXTURES / "moved-1.txt"
    for files, options in ((["/dev/zero", good], {}), ([good, "/dev/zero"], {}),
                           (["-", good], {"stdin": open("/dev/zero", "rb")}),
                           (["--encoding", "utf-16-le", "/dev/zero", good], {})):
        with contextlib.ExitStack() as stack:
            for stream in options.values():
                stack.enter_context(stream)
            result = subprocess.run([sys.executable, "-m", "blockalign", *map(str, files)],
                                    env=subprocess_env(), capture_output=True, text=True,
                                    timeout=120, **options)
        name = "-" if "-" in files else "/dev/zero"
        what = "character" if "--encoding" in files else "byte"
        assert (result.returncode, result.stdout) == (2, "")
        assert result.stderr == (f"blockalign: error: {name}: binary content (NUL {what} at "
                                 "offset 0), not text\n")


def test_a_binary_file_is_told_apart_from_its_first_bytes_by_what_follows(tmp_path):
    # Regular files are read whole: two binary files that share their first
    # 8,000 bytes are told to differ.
    old, new = tmp_path / "old", tmp_path / "new"
    old.mkdir()
    new.mkdir()
    head = b"\0" * units.BINARY_SCAN
    (old / "data.bin").write_bytes(head + b"one")
    (new / "data.bin").write_bytes(head + b"two")
    result = blockalign(old, new, "--format", "summary")
    assert result.stdout.startswith(f"Binary files {old / 'data.bin'} and {new / 'data.bin'} "
                                    "differ\n")


def _open_for_writing_once_read(fifo):
    """The FIFO opened for writing once the command has opened it to read."""
    while True:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:  # no reader yet
            if error.errno != errno.ENXIO:
                raise
            time_module.sleep(0.01)


@pytest.mark.parametrize("ending", ["nothing written", "ctrl-c"])
def test_a_fifo_is_read_as_its_writer_writes(tmp_path, ending):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    process = subprocess.Popen([sys.executable, "-m", "blockalign", "--json", str(fifo),
                                str(FIXTURES / "moved-1.txt")], env=subprocess_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               preexec_fn=default_sigint)
    writer = _open_for_writing_once_read(fifo)
    if ending == "ctrl-c":  # while it waits for the text
        process.send_signal(signal.SIGINT)
    else:
        os.close(writer)
    try:
        stdout, stderr = process.communicate(timeout=120)
    finally:
        if ending == "ctrl-c":
            os.close(writer)
    if ending == "ctrl-c":
        assert (process.returncode, stderr, stdout) == (130, "blockalign: interrupted\n", "")
    else:  # an empty text 1
        assert (process.returncode, stderr) == (0, "")
        assert json.loads(stdout)["summary"]["skipped"] == "text 1 is empty"


def test_a_tree_lists_its_fifos_and_devices_without_reading_them(tmp_path):
    old, new = tmp_path / "old", tmp_path / "new"
    for root in (old, new):
        root.mkdir()
        os.mkfifo(root / "fifo")
        (root / "zero").symlink_to("/dev/zero")
        (root / "text.txt").write_text("a line\n", encoding="utf-8")
    result = blockalign(old, new, "--format", "summary")
    assert result.returncode == 2
    assert result.stderr == "".join(f"blockalign: error: {old / name}: not a regular file\n"
                                    for name in ("fifo", "zero"))
    assert result.stdout.startswith("text.txt: 1 paired, ")
