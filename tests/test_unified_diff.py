"""The view by lines is a unified diff: GNU patch and git apply turn text 1
into text 2 with it, byte for byte (line ends, white space, byte-order
marks), and white space counts as diff and git count it unless an option
says otherwise."""

import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from conftest import ROOT, subprocess_env
from diff_clients import BOM, CASES, GIT_ENV, applied, clients_missing
from blockalign import comparison
from blockalign.alignment import model
from blockalign.reading import units
from blockalign.views import in_place

pytestmark = pytest.mark.skipif(bool(clients_missing()), reason="GNU patch or git missing")

def view_of(text1, text2, context=3, whitespace=units.EXACT):
    aligned, summary, _ = comparison.compare([("old.txt", text1), ("new.txt", text2)],
                                             whitespace=whitespace)
    view = in_place.render(aligned, summary, in_place.Settings(context=context))
    return aligned, view.encode("utf-8")


@pytest.mark.parametrize("context", [0, 1, 3])
@pytest.mark.parametrize("name, text1, text2", CASES, ids=[case[0] for case in CASES])
def test_patch_and_git_apply_make_text_2_from_the_view(name, text1, text2, context):
    aligned, view = view_of(text1, text2, context)
    for client, outcome in applied(text1, view).items():
        assert outcome.result == text2, (client, outcome.problem, view)
    assert model.differs(aligned) == (text1 != text2)


def test_line_ends_and_white_space_are_shown_as_the_bytes_stand():
    _, view = view_of(b"one\r\ntwo\nthree", b"one\ntwo\nthree", context=2)
    assert view.split(b"\n")[2:-2] == [b"@@ -1,3 +1,3 @@", b"-one\r", b"+one", b" two",
                                       b" three", b"\\ No newline at end of file"]
    _, view = view_of(b"one\ntwo", b"one\ntwo\n", context=0)
    assert view.split(b"\n")[2:-2] == [b"@@ -2 +2 @@", b"-two", b"\\ No newline at end of file",
                                       b"+two"]


WHITESPACE_OPTIONS = {
    "-w": units.Whitespace(all_space=True),
    "-b": units.Whitespace(space_change=True),
    "--ignore-space-at-eol": units.Whitespace(space_at_eol=True),
    "--ignore-cr-at-eol": units.Whitespace(cr_at_eol=True),
}


@pytest.mark.parametrize("option", ["", *WHITESPACE_OPTIONS])
def test_the_texts_differ_when_git_diff_says_they_do(tmp_path, option):
    whitespace = WHITESPACE_OPTIONS.get(option, units.EXACT)
    for name, text1, text2 in CASES:
        (tmp_path / "1").write_bytes(text1)
        (tmp_path / "2").write_bytes(text2)
        git = subprocess.run(["git", "diff", "--no-index", "--quiet", *([option] * bool(option)),
                              "1", "2"], cwd=tmp_path, env=GIT_ENV)
        aligned, view = view_of(text1, text2, whitespace=whitespace)
        assert model.differs(aligned) == (git.returncode == 1), (name, view)
        assert view.startswith(b"--- ") == (git.returncode == 1), (name, view)


def test_ignored_white_space_shows_text_1_in_the_context():
    _, view = view_of(b"  one\r\ntwo\nthree\n", b"one\ntwo\nTHREE\n", context=2,
                      whitespace=units.Whitespace(all_space=True))
    assert view.split(b"\n")[2:-2] == [b"@@ -1,3 +1,3 @@", b"   one\r", b" two", b"-three",
                                       b"+THREE"]


def blockalign(*args):
    return subprocess.run([sys.executable, "-m", "blockalign", "--color=never", *map(str, args)],
                          env=subprocess_env(), cwd=str(ROOT), capture_output=True, timeout=120)


def test_white_space_is_a_change_unless_an_option_leaves_it_out(tmp_path):
    one, two = tmp_path / "one.txt", tmp_path / "two.txt"
    one.write_bytes(b"a  line\n\n\tanother\r\n")
    two.write_bytes(b"a line\n\nanother  \n")
    shown = blockalign("--exit-code", one, two)
    assert shown.returncode == 1
    assert shown.stdout.endswith(b"@@ -1,3 +1,3 @@\n-a  line\n+a line\n \n-\tanother\r\n"
                                 b"+another  \n0 paired, 0 moved, 2 deleted, 2 inserted lines; "
                                 b"cost 2\n")
    for options in (["-w"], ["--unit", "words", "--min-run", "1"]):
        same = blockalign("--exit-code", *options, one, two)
        assert same.returncode == 0, same.stdout
        assert not same.stdout.startswith(b"---")
    # -b leaves the amount of white space and the line's end aside, not a tab
    # where there was none.
    assert blockalign("--exit-code", "-b", one, two).stdout.count(b"\n-") == 1


LINES = st.sampled_from([b"tide boat", b"quay lamp rope", b"night watch", b"storm.", b"",
                         b"  ", b"\t", b"dock keeper", b"tide boat \t", b"\tnight watch",
                         b"a\rb", b"\xc3\xa9t\xc3\xa9"])


@st.composite
def byte_revisions(draw):
    """Two texts of a few lines with any line ends (LF, CRLF, none at the
    end, a mark in front), the second a revision of the first: passages
    moved, deleted, inserted, re-indented, and line ends changed."""
    def ended(line):
        return line + draw(st.sampled_from([b"\n", b"\n", b"\r\n"]))

    lines = [ended(line) for line in draw(st.lists(LINES, max_size=14))]
    revised = list(lines)
    for _ in range(draw(st.integers(0, 5))):
        at = draw(st.integers(0, len(revised)))
        length = draw(st.integers(1, 4))
        action = draw(st.sampled_from("mdies"))
        if action == "m":
            passage = revised[at:at + length]
            del revised[at:at + length]
            to = draw(st.integers(0, len(revised)))
            revised[to:to] = passage
        elif action == "d":
            del revised[at:at + length]
        elif action == "i":
            revised[at:at] = [ended(line) for line in draw(st.lists(LINES, min_size=1,
                                                                     max_size=length))]
        elif revised and action == "e":
            at = min(at, len(revised) - 1)
            line = revised[at]
            revised[at] = line[:-2] + b"\n" if line.endswith(b"\r\n") else line[:-1] + b"\r\n"
        elif revised:
            at = min(at, len(revised) - 1)
            revised[at] = b"  " + revised[at]
    texts = []
    for text in (lines, revised):
        joined = b"".join(text)
        if draw(st.booleans()):
            joined = joined.rstrip(b"\r\n")  # no line end at the end
        texts.append(BOM + joined if draw(st.integers(0, 5)) == 0 else joined)
    return tuple(texts)


def git_apply_misplaces(text1, view):
    """Whether the view holds a hunk without context that git apply may put
    a line too early: one that deletes text 1's last line, which has no LF,
    right after a line that is the same but for its LF.  git apply then
    matches the line with its LF there (it does so with `diff -U0`'s and
    `git diff -U0`'s own output for the same texts)."""
    lines = text1.split(b"\n")
    last = len(lines)
    header = f"@@ -{last} +".encode()
    return (not text1.endswith(b"\n") and last > 1 and lines[-2] == lines[-1]
            and any(row.startswith(header) for row in view.split(b"\n")))


def test_git_apply_misplaces_such_a_hunk_of_diff_itself(tmp_path):
    text1, text2 = b"tide boat\ntide boat", BOM + b"tide boat\ntide boat\n"
    (tmp_path / "file").write_bytes(text1)
    (tmp_path / "new").write_bytes(text2)
    theirs = subprocess.run(["diff", "-U0", "file", "new"], cwd=tmp_path,
                            capture_output=True).stdout
    _, ours = view_of(text1, text2, context=0)
    assert ours.split(b"\n")[2:-2] == theirs.split(b"\n")[2:-1]
    assert git_apply_misplaces(text1, ours)
    outcomes = applied(text1, ours)
    assert outcomes["patch"].result == text2 and outcomes["git apply"].result != text2


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(texts=byte_revisions(), context=st.sampled_from([0, 1, 3]))
def test_patch_and_git_apply_make_any_revision_from_the_view(texts, context):
    text1, text2 = texts
    aligned, view = view_of(text1, text2, context)
    for client, outcome in applied(text1, view).items():
        if client == "git apply" and context == 0 and git_apply_misplaces(text1, view):
            continue
        assert outcome.result == text2, (client, outcome.problem, view)
