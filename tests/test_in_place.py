"""The in-place view (`--format diff`, the default text output): expected
views of small revisions, the context and colour options, and random
revisions read back from the view, unit by unit and line by line."""

import re
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from conftest import ROOT, on_terminal, subprocess_env
from blockalign import comparison
from blockalign.alignment import model
from blockalign.views import in_place


def blockalign(*args, env=None, **options):
    return subprocess.run([sys.executable, "-m", "blockalign", *map(str, args)],
                          env={**subprocess_env(), **(env or {})}, cwd=str(ROOT),
                          capture_output=True, text=True, timeout=120, **options)


# A paragraph moved (by lines "Boats ...", whose second line was reworded),
# and a word changed inside a line.
OLD = """Harbour rules

Boats moor at the east quay after dark.
Visitors pay the mooring fee at the office.

Fuel is sold from seven until noon.
Keep the fuel berth clear at all times.

The office closes at nine in the evening.
"""
NEW = """Harbour rules

Fuel is sold from seven until noon.
Keep the fuel berth clear at all times.

Boats moor at the east quay after dark.
Visitors pay the mooring fee at the harbour office.

The office closes at ten in the evening.
"""

BY_LINES = r"""@@ -1,9 +1,9 @@
 Harbour rules
 
\ M1: the line below moved to line 6
-Boats moor at the east quay after dark.
-Visitors pay the mooring fee at the office.
-
 Fuel is sold from seven until noon.
 Keep the fuel berth clear at all times.
 
-The office closes at nine in the evening.
\ M1: the line below moved here from line 3
+Boats moor at the east quay after dark.
+Visitors pay the mooring fee at the harbour office.
+
+The office closes at ten in the evening.
3 paired, 1 moved, 2 deleted, 2 inserted lines; cost 2.44699
"""

# git's colours, escapes written as <...>: <1> bold, <31> red, <32> green,
# <36> cyan, <1;35> and <1;36> bold magenta and cyan (moved), <> reset.
BY_LINES_IN_COLOUR = r"""<36>@@ -1,9 +1,9 @@<>
 Harbour rules
 
<1;35>\ M1: the line below moved to line 6<>
<1;35>-Boats moor at the east quay after dark.<>
<31>-Visitors pay the mooring fee at the office.<>
<31>-<>
 Fuel is sold from seven until noon.
 Keep the fuel berth clear at all times.
 
<31>-The office closes at nine in the evening.<>
<1;36>\ M1: the line below moved here from line 3<>
<1;36>+Boats moor at the east quay after dark.<>
<32>+Visitors pay the mooring fee at the harbour office.<>
<32>+<>
<32>+The office closes at ten in the evening.<>
3 paired, 1 moved, 2 deleted, 2 inserted lines; cost 2.44699
"""

# By words, the words between runs of three that both texts hold in order
# are paired too ("Harbour rules", "office."): only "harbour" is new.
BY_WORDS = """@@ -1,9 +1,9 @@
Harbour rules

{+M1: Fuel is sold from seven until noon.+}
{+M1: Keep the fuel berth clear at all times.+}

Boats moor at the east quay after dark.
Visitors pay the mooring fee at the {+harbour+} office.

[-M1: Fuel is sold from seven until noon.-]
[-M1: Keep the fuel berth clear at all times.-]
The office closes at [-nine-]{+ten+} in the evening.
25 paired, 15 moved, 1 deleted, 2 inserted words; cost 3.04274
"""

BY_WORDS_IN_COLOUR = """<36>@@ -1,9 +1,9 @@<>
Harbour rules

<1;36>M1: Fuel is sold from seven until noon.<>
<1;36>M1: Keep the fuel berth clear at all times.<>

Boats moor at the east quay after dark.
Visitors pay the mooring fee at the <32>harbour<> office.

<1;35>M1: Fuel is sold from seven until noon.<>
<1;35>M1: Keep the fuel berth clear at all times.<>
The office closes at <31>nine<><32>ten<> in the evening.
25 paired, 15 moved, 1 deleted, 2 inserted words; cost 3.04274
"""


@pytest.fixture(scope="module")
def revision(tmp_path_factory):
    base = tmp_path_factory.mktemp("revision")
    (base / "old.txt").write_text(OLD, encoding="utf-8")
    (base / "new.txt").write_text(NEW, encoding="utf-8")
    return base / "old.txt", base / "new.txt"


def escapes_shown(text):
    return re.sub(r"\033\[([0-9;]*)m", r"<\1>", text)


def file_lines(old, new, colour=False):
    bold, reset = ("<1>", "<>") if colour else ("", "")
    return f"{bold}--- {old}{reset}\n{bold}+++ {new}{reset}\n"


@pytest.mark.parametrize("unit, colour, expected", [
    ("lines", False, BY_LINES), ("lines", True, BY_LINES_IN_COLOUR),
    ("words", False, BY_WORDS), ("words", True, BY_WORDS_IN_COLOUR),
], ids=["lines", "lines-colour", "words", "words-colour"])
def test_a_revision_by_lines_and_by_words(revision, unit, colour, expected):
    result = blockalign("--unit", unit, "--color", "always" if colour else "never", *revision)
    assert (result.returncode, result.stderr) == (0, "")
    assert escapes_shown(result.stdout) == file_lines(*revision, colour) + expected


# -U 0 and -U 1: the first change (lines 3-5 of text 1) and the second
# (line 9 of text 1, lines 6-9 of text 2) are three lines apart.
@pytest.mark.parametrize("context, hunks", [
    (0, ["@@ -3,3 +2,0 @@", "@@ -9 +6,4 @@"]),
    (1, ["@@ -2,5 +2,2 @@", "@@ -8,2 +5,5 @@"]),
    (2, ["@@ -1,9 +1,9 @@"]),
])
def test_context_lines_split_the_hunks_as_diff_does(revision, context, hunks):
    view = blockalign("-U", context, *revision).stdout
    assert re.findall(r"^@@.*", view, flags=re.M) == hunks
    assert blockalign("--context", context, *revision).stdout == view
    shown = view.splitlines()
    if context == 0:
        assert shown[3:7] == [r"\ M1: the line below moved to line 6", "-Boats moor at the east quay after dark.",
                              "-Visitors pay the mooring fee at the office.", "-"]
    if context == 1:
        assert shown[3] == " " and shown[8] == " Fuel is sold from seven until noon."
        assert shown[10] == " "


def test_words_context_is_counted_in_lines_of_text_2(revision):
    view = blockalign("--unit", "words", "-U", 0, *revision).stdout
    assert view.split("\n@@")[1:] == [
        " -1,0 +3,2 @@\n{+M1: Fuel is sold from seven until noon.+}\n"
        "{+M1: Keep the fuel berth clear at all times.+}",
        " -4 +7 @@\nVisitors pay the mooring fee at the {+harbour+} office.",
        " -6,4 +9 @@\n[-M1: Fuel is sold from seven until noon.-]\n"
        "[-M1: Keep the fuel berth clear at all times.-]\n"
        "The office closes at [-nine-]{+ten+} in the evening.\n"
        "25 paired, 15 moved, 1 deleted, 2 inserted words; cost 3.04274\n"]


def test_blank_lines_are_lines_of_the_diff(tmp_path):
    # One more blank line after the title, one fewer at the end, and a
    # paragraph rewritten in place, which keeps its blank line as context.
    one, two = tmp_path / "one.txt", tmp_path / "two.txt"
    one.write_text("title\n\nintro\nold one\n\nold two\nsame\n\n\n", encoding="utf-8")
    two.write_text("title\n\n\nintro\nnew one\n\nnew two\nsame\n\n", encoding="utf-8")
    view = blockalign("-U", 0, one, two).stdout
    assert view.split("\n", 2)[2] == (
        "@@ -2,0 +3 @@\n"
        "+\n"
        "@@ -4 +5 @@\n"
        "-old one\n"
        "+new one\n"
        "@@ -6 +7 @@\n"
        "-old two\n"
        "+new two\n"
        "@@ -9 +9,0 @@\n"
        "-\n"
        "3 paired, 0 moved, 2 deleted, 2 inserted lines; cost 2\n")


def test_deleted_words_stand_on_the_line_they_shared_with_a_kept_word(tmp_path):
    # Text 1's words on the line of the kept words after them are set in
    # front of that line in text 2, before text 2's own new words there; those
    # on the line of the kept words before them stay on that line.
    one, two = tmp_path / "one.txt", tmp_path / "two.txt"
    one.write_text("the harbour light\nold lamp the east quay\n", encoding="utf-8")
    two.write_text("the harbour light\n\nnew lamp the east quay\n", encoding="utf-8")
    view = blockalign("--unit", "words", "-U", 0, one, two).stdout
    assert view.split("\n", 2)[2] == (
        "@@ -2 +3 @@\n"
        "[-old-]{+new+} lamp the east quay\n"
        "7 paired, 0 moved, 1 deleted, 1 inserted words; cost 2\n")
    one.write_text("the harbour light old\nlamp the east quay\n", encoding="utf-8")
    view = blockalign("--unit", "words", "-U", 0, one, two).stdout
    assert view.split("\n", 2)[2] == (
        "@@ -1 +1 @@\n"
        "the harbour light [-old-]\n"
        "@@ -2 +3 @@\n"
        "{+new+} lamp the east quay\n"
        "7 paired, 0 moved, 1 deleted, 1 inserted words; cost 2\n")


def test_the_summary_line_says_why_the_search_was_skipped():
    aligned, summary, _ = comparison.compare([])
    line = in_place.summary_line(aligned, model.Summary(
        **{**summary.__dict__, "cost": None, "goal": None, "skipped": "no line in common"}))
    assert line == "12 paired, 4 moved, 3 deleted, 5 inserted lines; search skipped: no line in common\n"


def test_the_listing_stays_as_format_summary():
    listing = blockalign("--format", "summary").stdout
    assert listing.startswith("Comparing sample:watch-notes-v1.txt (19 non-blank lines")
    assert "\nMoved blocks: 4 lines in 1 run\n" in listing


# ---------------------------------------------------------------- colour

def on_a_terminal(args, env):
    """What the command shows with standard output on a pseudo-terminal."""
    return on_terminal([sys.executable, "-m", "blockalign", *args], stream="stdout",
                       env=env)[1].decode()


@pytest.mark.parametrize("terminal, option, env, coloured", [
    (True, [], {"TERM": "xterm"}, True),
    (True, [], {"TERM": "xterm", "NO_COLOR": "1"}, False),
    (True, [], {"TERM": "xterm", "NO_COLOR": ""}, True),  # set but empty: not asked
    (True, [], {"TERM": "dumb"}, False),
    (True, ["--color=never"], {"TERM": "xterm"}, False),
    (False, [], {"TERM": "xterm"}, False),
    (False, ["--color=always"], {"TERM": "dumb", "NO_COLOR": "1"}, True),
    # git runs external diffs and subcommands with their output to its pager.
    (False, [], {"TERM": "xterm", "GIT_PAGER_IN_USE": "true"}, True),
    (False, [], {"TERM": "xterm", "GIT_PAGER_IN_USE": "false"}, False),
    (False, [], {"TERM": "xterm", "GIT_PAGER_IN_USE": "1", "NO_COLOR": "yes"}, False),
], ids=["terminal", "NO_COLOR", "NO_COLOR-empty", "dumb-terminal", "never", "pipe",
        "always", "git-pager", "git-pager-false", "git-pager-NO_COLOR"])
def test_colour_follows_the_terminal_git_and_no_color(monkeypatch, terminal, option, env,
                                                      coloured):
    for name in ("NO_COLOR", "GIT_PAGER_IN_USE", "TERM"):
        monkeypatch.delenv(name, raising=False)
    shown = (on_a_terminal(option, env) if terminal
             else blockalign(*option, env=env).stdout)
    assert ("\033[" in shown) is coloured
    assert "@@ -1,5 +1,10 @@" in shown and "Hand over to the morning watch" in shown


# ---------------------------------------------------------------- many pairs

@pytest.fixture(scope="module")
def trees(tmp_path_factory):
    base = tmp_path_factory.mktemp("trees")
    old, new = base / "old", base / "new"
    for root, text in ((old, OLD), (new, NEW)):
        (root / "docs" / "deep").mkdir(parents=True)
        (root / "docs" / "rules.txt").write_text(text, encoding="utf-8")
        (root / "same.txt").write_text("kept as it was\n", encoding="utf-8")
        (root / "z.txt").write_text(text.replace("nine", "eight"), encoding="utf-8")
    (old / "docs" / "deep" / "gone.txt").write_text("gone\n", encoding="utf-8")
    (new / "docs-new").mkdir()
    (new / "a-new.txt").write_text("new\n", encoding="utf-8")
    return old, new


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_tree_gives_the_view_of_each_changed_pair_under_its_header(trees, jobs):
    old, new = trees
    result = blockalign(old, new, "-j", jobs, "-U", 0, "--color", "always")
    assert (result.returncode, result.stderr) == (0, "")
    out = escapes_shown(result.stdout)
    single = escapes_shown(blockalign("-U", 0, "--color", "always", old / "z.txt",
                                      new / "z.txt").stdout)
    # In the order of diff -r: "Only in" where the walk meets the entry,
    # nothing for the pair that did not change.
    parts = re.split(r"^(<1>blockalign .*<>|Only in .*)\n", out, flags=re.M)
    assert parts[0] == ""
    assert parts[1::2] == [
        f"Only in {new}: a-new.txt",
        f"Only in {old}/docs/deep: gone.txt",
        f"<1>blockalign {old}/docs/rules.txt {new}/docs/rules.txt<>",
        f"Only in {new}: docs-new",
        f"<1>blockalign {old}/z.txt {new}/z.txt<>"]
    rules, last = parts[6], parts[10]
    assert rules.startswith(f"<1>--- {old}/docs/rules.txt<>\n<1>+++ {new}/docs/rules.txt<>\n"
                            "<36>@@ -3,3 +2,0 @@<>\n")
    assert last.startswith(single)
    assert last[len(single):].startswith(
        f"Totals: 3 pairs, 3 compared, 0 failed, 1 only in {old}, 2 only in {new}\n")


def test_a_tree_as_format_summary_is_the_listing(trees):
    old, new = trees
    lines = blockalign(old, new, "--format", "summary").stdout.splitlines()
    assert lines[:3] == [f"Only in {old}: docs/deep/gone.txt", f"Only in {new}: a-new.txt",
                         f"Only in {new}: docs-new/"]
    assert [line.split(":")[0] for line in lines[3:6]] == ["docs/rules.txt", "same.txt", "z.txt"]


# ---------------------------------------------------------------- random revisions

WORDS = "tide boat quay lamp rope night watch storm. dock. keeper".split()
LINE = st.one_of(st.lists(st.sampled_from(WORDS), min_size=1, max_size=5).map(" ".join),
                 st.sampled_from(["", "  ", "\r", "tide\r", "\tboat", "lamp\rrope"]))


@st.composite
def revisions(draw):
    """Two texts: lines of a few words, some blank, and a revision of them
    with passages moved, deleted, inserted and reworded, lines indented,
    blank lines added and line ends turned from LF to CRLF and back."""
    lines = draw(st.lists(LINE, max_size=20))
    revised = list(lines)
    for _ in range(draw(st.integers(0, 5))):
        at = draw(st.integers(0, len(revised)))
        length = draw(st.integers(1, 4))
        action = draw(st.sampled_from("mdirse"))
        if action == "m":
            passage = revised[at:at + length]
            del revised[at:at + length]
            to = draw(st.integers(0, len(revised)))
            revised[to:to] = passage
        elif action == "d":
            del revised[at:at + length]
        elif action == "i":
            revised[at:at] = draw(st.lists(LINE, min_size=1, max_size=length))
        elif revised and action == "r":
            at = min(at, len(revised) - 1)
            revised[at] = revised[at] + " " + draw(st.sampled_from(WORDS))
        elif revised and action == "s":
            at = min(at, len(revised) - 1)
            revised[at] = "  " + revised[at] + " "
        elif revised:  # a line end changed: CRLF for LF, or LF for CRLF
            at = min(at, len(revised) - 1)
            revised[at] = (revised[at][:-1] if revised[at].endswith("\r")
                           else revised[at] + "\r")
    ends = draw(st.lists(st.booleans(), min_size=2, max_size=2))
    return tuple("\n".join(text) + "\n" * end for text, end in zip((lines, revised), ends))


def compared(texts, unit, **options):
    """The alignment and summary of two texts."""
    sources = [(name, text.encode("utf-8")) for name, text in zip(("1.txt", "2.txt"), texts)]
    return comparison.compare(sources, kind=unit, **options)[:2]


HEADER = re.compile(r"@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")


def hunks_of(view):
    """[(first line of text 1, its count, of text 2, its count, rows)] of a
    view's hunks, the first lines as numbers of lines, not diff's "line
    before" of an empty range."""
    found = []
    for row in view.split("\n")[2:-1]:
        header = HEADER.fullmatch(row)
        if header:
            start1, count1, start2, count2 = (int(n) if n is not None else 1
                                              for n in header.groups())
            found.append((start1 + (count1 == 0), count1, start2 + (count2 == 0), count2, []))
        else:
            found[-1][4].append(row)
    return found


def statuses(aligned):
    tags1, tags2 = model.moved_tags(aligned)
    return ((aligned.status1, tags1.tolist()), (aligned.status2, tags2.tolist()))


def check_line_hunks(aligned, view):
    """Each hunk holds the lines its header names, in order, each marked as
    its unit's status says, moved ones after a note naming their run and
    where it went; returns the rows that are changes."""
    t1, t2 = aligned.text1, aligned.text2
    (status1, tags1), (status2, tags2) = statuses(aligned)
    unit_at = [{text.units.line(u): u for u in range(len(text.units))} for text in (t1, t2)]
    changes, end1, end2 = [], 0, 0
    for start1, count1, start2, count2, rows in hunks_of(view):
        assert start1 > end1 and start2 > end2  # in order, apart
        line1, line2 = start1, start2
        note = [None, None]  # the tag a side's next unit must have
        run = [None, None]  # the moved run a side is in
        last = None  # the text and line of the row before
        for row in rows:
            marker, shown = row[0], row[1:]
            if row == "\\ No newline at end of file":
                for text, number in last:
                    assert number == text.line_count and not text.written_line(number).endswith("\n")
                continue
            if marker == "\\":
                found = re.fullmatch(r" M(\d+): the (?:line|(\d+) lines) below moved "
                                     r"(to|here from) (?:line (\d+)|lines (\d+)-(\d+))", shown)
                side, tag = 0 if found[3] == "to" else 1, int(found[1])
                note[side] = tag
                # The lines below: units of the run at both ends, none of another.
                text, line = (t1, line1) if side == 0 else (t2, line2)
                below = range(line, line + int(found[2] or 1))
                tagged = [(tags1, tags2)[side][unit_at[side][n]] if n in unit_at[side] else None
                          for n in below]
                assert tagged[0] == tagged[-1] == tag and set(tagged) <= {tag, None}
                # Where the run stands in the other text.
                other, other_tags = (t2, tags2) if side == 0 else (t1, tags1)
                units = [u for u, t in enumerate(other_tags) if t == tag]
                where = (other.units.line(units[0]), other.units.last_line(units[-1]))
                assert where == ((int(found[4]),) * 2 if found[4] else
                                 (int(found[5]), int(found[6])))
                continue
            sides = [side for side, mark in ((0, "-"), (1, "+")) if marker in (mark, " ")]
            assert marker in " -+" and sides
            last = []
            for side in sides:
                text, line = (t1, line1) if side == 0 else (t2, line2)
                last.append((text, line))
                status, tags = (status1, tags1) if side == 0 else (status2, tags2)
                written = text.line(line)
                # A line's bytes, its CR included: context lines are the same in both.
                assert shown == text.written_line(line).removesuffix("\n")
                unit = unit_at[side].get(line)
                if unit is None:
                    assert not written.strip()
                elif marker == " ":
                    assert status[unit] == model.PAIRED
                elif status[unit] == model.MOVED:
                    if note[side] is not None:
                        assert tags[unit] == note[side] and (unit == 0 or tags[unit - 1] != tags[unit])
                        run[side] = note[side]
                    assert tags[unit] == run[side]
                    note[side] = None
                else:
                    assert status[unit] == (model.DELETED if side == 0 else model.INSERTED)
                    assert note[side] is None
                    run[side] = None
            if marker == " ":
                assert unit_at[0].get(line1) is None or unit_at[1].get(line2) is not None
            else:
                changes.append((line1, line2, row))
            line1 += 0 in sides
            line2 += 1 in sides
        assert (line1 - start1, line2 - start2) == (count1, count2)
        end1, end2 = line1 - 1, line2 - 1
    return changes


WORD_MARKS = re.compile(r"\[-(?:M(\d+): )?(.*?)-\]|\{\+(?:M(\d+): )?(.*?)\+\}")


def words_read(view):
    """What a word view shows of each text, word by word: (word, kept or
    not, tag)."""
    shown = ([], [])
    for hunk in hunks_of(view):
        body = "\n".join(hunk[4])
        at = 0
        for mark in WORD_MARKS.finditer(body):
            for word in body[at:mark.start()].split():
                for side in shown:
                    side.append((word, True, 0))
            tag1, words1, tag2, words2 = mark.groups()
            side, tag, words = (0, tag1, words1) if words1 is not None else (1, tag2, words2)
            shown[side].extend((word, False, int(tag or 0)) for word in words.split())
            at = mark.end()
        for word in body[at:].split():
            for side in shown:
                side.append((word, True, 0))
    return shown


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(texts=revisions(), unit=st.sampled_from(["lines", "words", "sentences"]),
       context=st.integers(0, 3), min_run=st.integers(1, 3))
def test_the_view_shows_every_unit_of_both_texts_once(texts, unit, context, min_run):
    aligned, _ = compared(texts, unit, min_run=min_run)
    everything = in_place.changes(aligned, in_place.Settings(context=10 ** 6))
    some = in_place.changes(aligned, in_place.Settings(context=context))
    coloured = in_place.changes(aligned, in_place.Settings(context=context, colour=True))
    changed = len(aligned.moved) + len(aligned.deleted) + len(aligned.inserted)
    if unit == "lines":
        if not everything:
            assert not changed and texts[0] == texts[1]
            return
        # All of both texts in one hunk, and the changes in the hunks of any context.
        [(start1, count1, start2, count2, _)] = hunks_of(everything)
        assert (start1, count1, start2, count2) == (
            1, aligned.text1.line_count, 1, aligned.text2.line_count)
        assert check_line_hunks(aligned, some) == check_line_hunks(aligned, everything)
        assert re.sub(r"\033\[[0-9;]*m", "", coloured) == some
        return
    if not everything:
        assert not changed
        return
    [(_, _, start2, count2, _)] = hunks_of(everything)
    assert (start2, count2) == (1, aligned.text2.line_count)
    (status1, tags1), (status2, tags2) = statuses(aligned)
    for text, status, tags, shown in zip((aligned.text1, aligned.text2), (status1, status2),
                                         (tags1, tags2), words_read(everything)):
        assert shown == [(word, status[u] == model.PAIRED, tags[u])
                         for u, unit_text in enumerate(text.units.texts)
                         for word in unit_text.split()]
    # Every change is in the hunks of any context, which follow each other.
    assert [side for side in map(lambda s: [w for w in s if not w[1]], words_read(some))] == \
        [[w for w in s if not w[1]] for s in words_read(everything)]
    starts = [hunk[2] for hunk in hunks_of(some)]
    ends = [hunk[2] + hunk[3] for hunk in hunks_of(some)]
    assert all(end < start for end, start in zip(ends, starts[1:]))
    plain = re.sub(r"\[-|-\]|\{\+|\+\}", "", some)
    assert re.sub(r"\033\[[0-9;]*m", "", coloured) == plain


# ---------------------------------------------------------------- --exit-code

def test_exit_code_says_whether_the_texts_differ(tmp_path, revision):
    spaced, blank = tmp_path / "spaced.txt", tmp_path / "blank.txt"
    spaced.write_text(OLD.replace("the office.", "the  office."), encoding="utf-8")
    blank.write_text(OLD + "\n", encoding="utf-8")
    assert blockalign(revision[0], spaced).returncode == 0
    assert blockalign("--exit-code", revision[0], spaced).returncode == 1
    assert blockalign("--exit-code", "-b", revision[0], spaced).returncode == 0
    assert blockalign("--exit-code", revision[0], blank).returncode == 1  # a blank line added
    assert blockalign("--exit-code", revision[0], revision[0]).returncode == 0
    assert blockalign(*revision).returncode == 0
    for form in (["--format", "summary"], ["--json"], []):
        assert blockalign("--exit-code", *form, *revision).returncode == 1
    assert blockalign("--exit-code", revision[0], tmp_path / "missing.txt").returncode == 2


def test_exit_code_of_many_pairs(tmp_path, trees):
    old, new = trees
    assert blockalign("--exit-code", old, new).returncode == 1  # changed, and only on one side
    assert blockalign(old, new).returncode == 0
    for side in ("one", "two"):
        (tmp_path / side).mkdir()
        (tmp_path / side / "same.txt").write_text("kept as it was\n", encoding="utf-8")
    one, two = tmp_path / "one", tmp_path / "two"
    assert blockalign("--exit-code", one, two).returncode == 0
    (two / "more.txt").write_text("more\n", encoding="utf-8")
    assert blockalign("--exit-code", one, two).returncode == 1
    (one / "more.txt").mkdir()  # a pair that fails: a directory facing a file
    assert blockalign("--exit-code", one, two).returncode == 2
