"""The blockalign command, end to end, on fixtures built to show known
alignments, and its answers to bad input."""

import contextlib
import json
import logging
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT, on_terminal, one_at_a_time, subprocess_env
from blockalign import alignment, inputs, samples, units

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
    # in white space.
    result = report(FIXTURES / "moved-1.txt", FIXTURES / "moved-2.txt", "--blocks", blocks,
                    *(["--basic"] * basic))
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
    result = report("--unit", "sentences", "--blocks", blocks,
                    FIXTURES / "sentences-1.txt", FIXTURES / "sentences-2.txt")
    assert result["unit"] == "sentences"
    assert lines(result["pairs"], "unit1", "unit2") == [(1, 1), (3, 2), (4, 3), (5, 5)]
    assert lines(result["moved"], "unit1", "unit2") == [(2, 4)]
    assert result["moved"][0]["text"] == "Boats leave early."
    assert [e["text"] for e in result["inserted"]] == [["Nobody feeds them."]]
    assert result["deleted"] == []


# Text 1 "the quick brown fox jumps over the lazy dog", text 2 "the quick
# red fox jumps over the dog": only "fox jumps over the" is a run of 3.
WORDS_SHORT_RUNS = ([(1, 1), (2, 2), (4, 4), (5, 5), (6, 6), (7, 7), (9, 8)],
                    [["brown"], ["lazy"]], [["red"]])
WORDS_RUNS_OF_3 = ([(4, 4), (5, 5), (6, 6), (7, 7)],
                   [["the", "quick", "brown"], ["lazy", "dog"]], [["the", "quick", "red"], ["dog"]])


@pytest.mark.parametrize("options, expected", [
    ([], WORDS_RUNS_OF_3),
    (["--min-run", "3"], WORDS_RUNS_OF_3),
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
    result = blockalign()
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
    result = blockalign("--blocks", "units", "--count-evaluations")
    assert result.returncode == 0 and result.stderr == ""
    out = result.stdout
    assert "(19 non-blank lines, 16 blocks)" in out and ", by lines, one line per block\n" in out
    assert "\n  nodes expanded        16\n  candidate pairings    16\n" in out
    assert "\n  candidates evaluated  104\n" in out


def test_words_are_reported_by_their_runs():
    result = blockalign("--unit", "words")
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
        outcome = alignment.run(built, module=cost, count=True)
    assert outcome.candidates == outcome.priced == len(calls) == outcome.after_expansions
    assert outcome.selections > outcome.nodes_expanded  # some node was expanded twice
    assert cost.logging.__name__ == "logging"  # the module's own logging is back


@pytest.mark.parametrize("count", [False, True], ids=["normal", "counted"])
def test_only_a_counted_search_binds_the_modules_logging(cost, count):
    built = inputs.build(units.cut("1", samples.FIRST), units.cut("2", samples.SECOND))
    seen = []
    with fct_cout_watched(cost, lambda args: seen.append(cost.logging)):
        outcome = alignment.run(built, module=cost, count=count)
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
    result = blockalign("--html", page)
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
    assert b"Paired blocks" in stdout and b"building" not in stdout

    quiet = blockalign()
    assert quiet.returncode == 0 and quiet.stderr == ""


# The front end with a search that takes its time (the module never calls
# back while it runs): the progress line must still move, and Ctrl-C stop it.
SLOW_SEARCH = """
import sys, time
from blockalign import alignment, cli

class SlowModule:
    @staticmethod
    def deplacements_pond_Astar(*arguments):
        time.sleep(60)
        raise SystemExit("the search was not interrupted")

alignment.load_module = SlowModule
sys.exit(cli.main(sys.argv[1:]))
"""


@pytest.mark.parametrize("options", [[], ["--count-evaluations"]], ids=["normal", "counted"])
@one_at_a_time
def test_a_long_search_shows_its_time_and_ctrl_c_stops_it(options):
    status, seen, stdout = on_terminal([sys.executable, "-c", SLOW_SEARCH, *options],
                                       interrupt_after=rb"searching, [1-9]\.\d s")
    assert status == 130 and stdout == b""
    shown = re.findall(rb"blockalign: searching, (\d+\.\d) s", seen)
    assert [float(t) for t in shown[:3]] == sorted(float(t) for t in shown[:3])
    assert len(shown) >= 5  # redrawn while the search runs
    # The line is wiped before the message, which stands on a line of its own.
    wiped = seen.rindex(b"\r" + b" " * len(b"blockalign: searching, 1.0 s"))
    assert seen[wiped:].strip() == b"blockalign: interrupted"


# ---------------------------------------------------------------- bad input

def _as_nobody():
    os.setgid(65534)
    os.setuid(65534)


BAD_CONTENT = {
    "binary.txt": (b"text\0more\n", "binary content (NUL byte at offset 4), not text"),
    "latin1.txt": (b"caf\xe9\n", "not UTF-8 text (byte 0xe9 at offset 3)"),
    "empty.txt": (b"", "empty text"),
    "blank.txt": (b"  \n\n\t\n", "no text, only white space"),
}


@pytest.mark.parametrize("case", [
    "missing", "directory", "unreadable", "binary.txt", "latin1.txt", "empty.txt", "blank.txt",
    "stdin-binary", "stdin-empty", "stdin-closed",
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


def test_texts_with_no_block_in_common(tmp_path):
    one, two = tmp_path / "one.txt", tmp_path / "two.txt"
    one.write_text("alpha\nbeta\n", encoding="utf-8")
    two.write_text("gamma\n", encoding="utf-8")
    result = blockalign(one, two)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"blockalign: error: {one} and {two}: no line in common\n"
    words = blockalign("--unit", "words", one, two)
    assert words.stderr.endswith(": no word in common\n")


def test_texts_with_words_in_common_but_no_run_of_them(tmp_path):
    one, two = tmp_path / "one.txt", tmp_path / "two.txt"
    one.write_text("alpha beta gamma delta\n", encoding="utf-8")
    two.write_text("alpha beta and gamma delta\n", encoding="utf-8")
    result = blockalign("--unit", "words", one, two)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"blockalign: error: {one} and {two}: no run of 3 words in common\n"
    assert report("--unit", "words", "--min-run", "2", one, two)["summary"]["minimum_run"] == 2


@pytest.mark.parametrize("target, problem", [
    ("missing-dir/page.html", "cannot write the page (no such directory)"),
    (".", "cannot write the page (is a directory)"),
])
def test_a_page_that_cannot_be_written(tmp_path, target, problem):
    result = blockalign("--html", target, cwd=str(tmp_path))
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"blockalign: error: {target}: {problem}\n"


@pytest.mark.parametrize("args", [["only-one.txt"], ["--weights", "1,2"], ["--unit", "pages"],
                                  ["--blocks", "pages"], ["--min-run", "0"], ["--min-run", "two"],
                                  ["-", "-"]])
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
