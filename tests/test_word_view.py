"""The in-place view by words and by sentences: text 2's lines stand whole,
one line of the view each, with text 1's words set in where they stood;
text 1's lines that hold nothing paired stand on lines of their own; no line
is shown that is in neither text; the hunks' headers count what is shown."""

import re
from bisect import bisect_right
from typing import NamedTuple

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from blockalign import comparison
from blockalign.alignment import model
from blockalign.views import in_place


def compared(texts, unit, **options):
    sources = [(name, text.encode("utf-8")) for name, text in zip(("1.txt", "2.txt"), texts)]
    return comparison.compare(sources, kind=unit, **options)[0]


def view(texts, unit="words", context=0, **options):
    """The hunks of the view, without the file lines."""
    shown = in_place.changes(compared(texts, unit, **options), in_place.Settings(context=context))
    return shown.split("\n", 2)[2] if shown else ""


# ---------------------------------------------------------------- reading a view back

HEADER = re.compile(r"@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")
MARK1 = r"\[-(?:(?!-\]).)*-\]"
# Text 1's words set into a line: its runs' marks, joined by single spaces.
SET_IN = f"{MARK1}(?: {MARK1})*"
# A line of text 1 on its own: as written, its runs in marks.
BLOCK_ROW = re.compile(f"[ \t]*{MARK1}(?:[ \t]+{MARK1})*")
SEGMENTS = re.compile(f"(?P<set_in>{SET_IN})|\\{{\\+(?:M(?P<tag>\\d+): )?(?P<new>.*?)\\+\\}}")
TAGGED = re.compile(r"\[-(?:M(\d+): )?((?:(?!-\]).)*)-\]")
WORD = re.compile(r"\S+")


class Hunk(NamedTuple):
    start1: int  # the first line, or for an empty range the line before
    count1: int
    start2: int
    count2: int
    rows: list


def hunks_of(shown):
    found = []
    for row in shown.split("\n")[2:-1]:  # after the file lines
        header = HEADER.fullmatch(row)
        if header:
            start1, count1, start2, count2 = (int(n) if n is not None else 1
                                              for n in header.groups())
            found.append(Hunk(start1, count1, start2, count2, []))
        else:
            found[-1].rows.append(row)
    return found


def as_shown(line):
    """A line of text 2 as the view prints it: no CR before its line end,
    its other CRs (and vertical tabs, form feeds) as spaces."""
    line = line[:-1] if line.endswith("\r") else line
    return re.sub("[\r\v\f]", " ", line)


def text2_of(row):
    """What a row shows of text 2: without text 1's words and the space
    each set-in brought, marks of text 2's new words taken off."""
    row = re.sub(f" {SET_IN}(?=\\s*$)", "", row)  # after the last word
    row = re.sub(f"{SET_IN} (?=[^\\s{{])", "", row)  # in front of a paired word
    row = re.sub(f"{SET_IN}(?=\\{{\\+)", "", row)  # in front of a new word
    assert "[-" not in row, row
    return re.sub(r"\{\+(?:M\d+: )?(.*?)\+\}", r"\1", row)


class Token(NamedTuple):
    word: str
    line: int
    unit: int
    start: int  # in the source
    end: int


def tokens(text):
    """Every word of a text (in the source), its line and its unit."""
    starts = text.units.start_array()
    return [Token(m.group(), text.line_at(m.start()), bisect_right(starts, m.start()) - 1,
                  m.start(), m.end())
            for m in WORD.finditer(text.source)]


class Words:
    """Both texts' words, each paired word's partner, and each unit's tag."""

    def __init__(self, aligned):
        self.aligned = aligned
        self.words1, self.words2 = tokens(aligned.text1), tokens(aligned.text2)
        firsts = [{}, {}]
        for side, words in enumerate((self.words1, self.words2)):
            for index, word in enumerate(words):
                firsts[side].setdefault(word.unit, index)
        self.first_word1, self.first_word2 = firsts
        self.partner = dict(zip(aligned.pairs.second, aligned.pairs.first))
        self.tags1, self.tags2 = (tags.tolist() for tags in model.moved_tags(aligned))
        self.status1, self.status2 = aligned.status1, aligned.status2
        self.on_line2 = {}
        for index, word in enumerate(self.words2):
            self.on_line2.setdefault(word.line, []).append(index)

    def partner_word(self, index2):
        unit2 = self.words2[index2].unit
        return self.first_word1[self.partner[unit2]] + index2 - self.first_word2[unit2]

    def paired1(self, index1):
        return self.status1[self.words1[index1].unit] == model.PAIRED

    def label1(self, index1):
        """A word's run label: its tag, or 0 for a deleted word."""
        return self.tags1[self.words1[index1].unit]

    def block_row(self, line):
        """Text 1's line as a row of its own: as written, its runs' parts in
        marks with their tags."""
        indices = [k for k, word in enumerate(self.words1) if word.line == line]
        if not indices or any(self.paired1(k) for k in indices):
            return None
        source = self.aligned.text1.source
        row, at, start = [], self.aligned.text1.line_start(line), 0
        for end in range(1, len(indices) + 1):
            if end == len(indices) or self.label1(indices[end]) != self.label1(indices[start]):
                first, last = self.words1[indices[start]], self.words1[indices[end - 1]]
                tag = self.label1(indices[start])
                row += [source[at:first.start], "[-", f"M{tag}: " if tag else "",
                        source[first.start:last.end], "-]"]
                at, start = last.end, end
        return re.sub("[\r\v\f]", " ", "".join(row))


def check_hunks(aligned, shown):
    """Every hunk's rows are its text 2 lines, whole and in order, or lines
    of text 1 that hold nothing paired; its header counts them; text 1's
    words shown are those that stood there."""
    words = Words(aligned)
    text1, text2 = aligned.text1, aligned.text2
    block_rows = {}
    last_end2, last_shown1 = 0, -1
    for hunk in hunks_of(shown):
        first2 = hunk.start2 + (hunk.count2 == 0)
        assert first2 > last_end2  # in order, apart
        line2 = first2
        entries = []  # ("kept", word of text 1) or ("deleted", word, label)
        for row in hunk.rows:
            if BLOCK_ROW.fullmatch(row):
                # A line of text 1 on its own: one that holds nothing paired.
                matches = [line for line in range(1, text1.line_count + 1)
                           if block_rows.setdefault(line, words.block_row(line)) == row]
                assert matches, row
                entries += [("deleted", word, int(tag or 0))
                            for tag, part in TAGGED.findall(row) for word in part.split()]
                continue
            assert line2 < first2 + hunk.count2, row  # no line of neither text
            assert text2_of(row) == as_shown(text2.line(line2))
            # Its words, text 2's in order: paired ones plain, the others in
            # marks with their tags; text 1's set in.
            line_words = iter(words.on_line2.get(line2, []))
            at = 0
            for found in [*SEGMENTS.finditer(row), None]:
                plain = row[at:found.start() if found else len(row)]
                for word in plain.split():
                    index2 = next(line_words)
                    assert words.words2[index2].word == word
                    assert words.status2[words.words2[index2].unit] == model.PAIRED
                    entries.append(("kept", words.partner_word(index2)))
                if found is None:
                    break
                at = found.end()
                if found["set_in"]:
                    entries += [("deleted", word, int(tag or 0))
                                for tag, part in TAGGED.findall(found["set_in"])
                                for word in part.split()]
                else:
                    for word in found["new"].split():
                        index2 = next(line_words)
                        unit = words.words2[index2].unit
                        assert words.words2[index2].word == word
                        assert words.status2[unit] != model.PAIRED
                        assert words.tags2[unit] == int(found["tag"] or 0)
            assert next(line_words, None) is None
            line2 += 1
        assert line2 == first2 + hunk.count2
        last_end2 = line2 - 1
        shown1 = text1_words(words, entries, first2, last_shown1)
        assert not shown1 or shown1[0] > last_shown1  # each word of text 1 once, in order
        last_shown1 = shown1[-1] if shown1 else last_shown1
        lines1 = [words.words1[k].line for k in shown1]
        if lines1:
            assert (hunk.start1, hunk.count1) == (lines1[0], lines1[-1] - lines1[0] + 1)
        else:
            assert hunk.count1 == 0


def text1_words(words, entries, first2, last_shown1):
    """The words of text 1 that `entries` show, found from the paired words
    among them: text 1's words between two of them must all be shown, and
    those before the first (after the last) just before (after) it.  With
    none paired, they come after `last_shown1`, the last shown before."""
    kept = [k for k, entry in enumerate(entries) if entry[0] == "kept"]
    found = [None] * len(entries)
    for k in kept:
        found[k] = entries[k][1]
    if kept:
        for k in range(kept[0] - 1, -1, -1):
            found[k] = found[k + 1] - 1
        for k in range(kept[0] + 1, len(entries)):
            if found[k] is None:
                found[k] = found[k - 1] + 1
            assert found[k] == found[k - 1] + 1  # nothing of text 1 left out between
    elif entries:
        # Only text 1's words, all in the gap around text 2's line first2:
        # somewhere between the partners of the paired words around it.
        before = [i for i in range(len(words.words2))
                  if words.words2[i].line < first2
                  and words.status2[words.words2[i].unit] == model.PAIRED]
        low = max(words.partner_word(before[-1]) + 1 if before else 0, last_shown1 + 1)
        sought = [entry[1] for entry in entries]
        starts = [s for s in range(low, len(words.words1) - len(sought) + 1)
                  if [w.word for w in words.words1[s:s + len(sought)]] == sought]
        assert starts
        found = list(range(starts[0], starts[0] + len(sought)))
    for k, index in enumerate(found):
        entry = entries[k]
        assert 0 <= index < len(words.words1)
        if entry[0] == "deleted":
            assert (entry[1], entry[2]) == (words.words1[index].word, words.label1(index))
            assert not words.paired1(index)
    return found


# ---------------------------------------------------------------- random revisions

VOCABULARY = "tide boat quay lamp rope night watch storm. dock. keeper".split()
SEPARATORS = st.sampled_from([" "] * 8 + ["  ", "\t", " \r "])


@st.composite
def written(draw, lines):
    """Lines of words as written: words apart by a space (or two, a tab, a
    lone CR), some lines indented, some ending in CR LF."""
    out = []
    for words in lines:
        line = ""
        for k, word in enumerate(words):
            line += (draw(SEPARATORS) if k else draw(st.sampled_from(["", "", "", "  "]))) + word
        out.append(line + draw(st.sampled_from(["", "", "", "", " ", "\r"])))
    return out


@st.composite
def rewritten(draw):
    """Two texts: lines of words, some blank, and a revision of them whose
    lines are rewrapped, joined and split, with words deleted, inserted and
    moved, spans that cross line breaks among them."""
    lines = draw(st.lists(st.lists(st.sampled_from(VOCABULARY), max_size=6), max_size=12))
    revised = [list(line) for line in lines]

    def flat():
        return [(n, k) for n, line in enumerate(revised) for k in range(len(line) + 1)]

    for _ in range(draw(st.integers(0, 6))):
        action = draw(st.sampled_from("wjsdimbx"))
        if not revised:
            revised.append([])
        n = draw(st.integers(0, len(revised) - 1))
        if action == "w" and n + 1 < len(revised):  # rewrap: words over the break
            k = draw(st.integers(0, len(revised[n])))
            revised[n + 1][:0] = revised[n][k:]
            del revised[n][k:]
        elif action == "j" and n + 1 < len(revised):
            revised[n] += revised.pop(n + 1)
        elif action == "s":
            k = draw(st.integers(0, len(revised[n])))
            revised[n:n + 1] = [revised[n][:k], revised[n][k:]]
        elif action in "dm":  # a span of words, maybe over line breaks
            places = flat()
            a, b = sorted(draw(st.lists(st.sampled_from(places), min_size=2, max_size=2)))
            span = []
            for line in range(a[0], b[0] + 1):
                first = a[1] if line == a[0] else 0
                end = b[1] if line == b[0] else len(revised[line])
                span += revised[line][first:end]
                del revised[line][first:end]
            if action == "m" and span:
                to, k = draw(st.sampled_from(flat()))
                revised[to][k:k] = span
        elif action == "i":
            k = draw(st.integers(0, len(revised[n])))
            revised[n][k:k] = draw(st.lists(st.sampled_from(VOCABULARY), min_size=1, max_size=4))
        elif action == "b":
            revised.insert(n, [])
        else:
            del revised[n]
    texts = []
    for text in (lines, revised):
        end = draw(st.sampled_from(["\n", "\r\n", ""]))
        texts.append("\n".join(draw(written(text))) + (end if text else ""))
    return tuple(texts)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(texts=rewritten(), unit=st.sampled_from(["words", "sentences"]),
       context=st.integers(0, 3), min_run=st.integers(1, 3), min_move=st.sampled_from([0, 20]))
def test_text_2s_lines_stand_whole_and_the_headers_count_them(texts, unit, context, min_run,
                                                              min_move):
    aligned = compared(texts, unit, min_run=min_run, min_move=min_move)
    for shown in (in_place.changes(aligned, in_place.Settings(context=context)),
                  in_place.changes(aligned, in_place.Settings(context=10 ** 6))):
        check_hunks(aligned, shown)
    # All of text 2 in the view with context enough, one line each.
    everything = in_place.changes(aligned, in_place.Settings(context=10 ** 6))
    if everything:
        [hunk] = hunks_of(everything)
        assert (hunk.start2 + (hunk.count2 == 0), hunk.count2) == (1, aligned.text2.line_count)


# ---------------------------------------------------------------- layouts

LAYOUTS = [
    # Text 1's words set in by the lines they stood on: after the paired word
    # on their line, in front of the paired word after them on its line.
    ("a deletion over a line break",
     ("the harbour light old\nlamp on the east quay\n",
      "the harbour light\non the east quay\n"),
     "@@ -1,2 +1,2 @@\nthe harbour light [-old-]\n[-lamp-] on the east quay\n"),
    # git's word diff puts "{+difficult+}" on a line of its own here.
    ("a word changed at a line break that moved",
     ("it can be hard\nto look back\n", "it can\nbe difficult to look back\n"),
     "@@ -1,2 +2 @@\nbe [-hard-]{+difficult+} to look back\n"),
    ("lines joined, a word deleted at the join",
     ("one two three\nfour five\n", "one two four five\n"),
     "@@ -1,2 +1 @@\none two [-three-] four five\n"),
    # Set into a line, text 1's words are joined by single spaces, its line
    # breaks among them too.
    ("words deleted over a line break, text 2 joining the lines",
     ("one two three\nfour  five six\n", "one two six\n"),
     "@@ -1,2 +1 @@\none two [-three four five-] six\n"),
    ("a line split where a word was deleted",
     ("one two three four five\n", "one two\nfour five\n"),
     "@@ -1 +2 @@\n[-three-] four five\n"),
    ("a line split, new words at the split",
     ("one two three four five\n", "one two new\nfour five\n"),
     "@@ -1 +1 @@\none two [-three-]{+new+}\n"),
    # A line of text 1 with nothing paired stands on its own, after text 2's
    # line before and as many blank lines as text 1 had before it.
    ("a line deleted between paragraphs",
     ("one two\n\nold line here\n\nthree four\n", "one two\n\nthree four\n"),
     "@@ -3 +2,0 @@\n[-old line here-]\n"),
    ("a line deleted, text 2 joining around it",
     ("one two\nold line here\nthree four\n", "one two three four\n"),
     "@@ -1,3 +1 @@\none two [-old line here-] three four\n"),
    # A line deleted right before a line inserted: [-old-]{+new+}.
    ("a line replaced",
     ("one two\n[source,shell]\n----\n", "one two\n[source,console]\n----\n"),
     "@@ -2 +2 @@\n[-[source,shell]-]{+[source,console]+}\n"),
    ("a line replaced by two",
     ("one two\ngone line\nthree four\n", "one two\nfresh text\nmore here\nthree four\n"),
     "@@ -2 +2,2 @@\n[-gone line-]{+fresh text+}\n{+more here+}\n"),
    # Lines of text 1 replaced by others stand apart from them.
    ("two lines replaced by one",
     ("one two\ngone line\nlost words\nthree four\n", "one two\nfresh text\nthree four\n"),
     "@@ -2,2 +2 @@\n[-gone line-]\n[-lost words-]\n{+fresh text+}\n"),
    # On a line of its own, a line of text 1 is shown as written.
    ("a line of code deleted",
     ("fn main() {\n    let  x = 5;\n}\n", "fn main() {\n}\n"),
     "@@ -2 +1,0 @@\n    [-let  x = 5;-]\n"),
    ("the first line deleted", ("old words\none two\n", "one two\n"),
     "@@ -1 +0,0 @@\n[-old words-]\n"),
    ("the last line deleted, no line end", ("one two\nold words", "one two\n"),
     "@@ -2 +1,0 @@\n[-old words-]\n"),
    ("all of text 2 deleted", ("old words\n\n  more old\n", "\n"),
     "@@ -1,3 +0,0 @@\n[-old words-]\n  [-more old-]\n"),
    # The view is for reading: a CR before LF is not printed, a lone CR is a
    # space.
    ("CR LF and a lone CR",
     ("one two\r\nthree four\r\n", "one two\r\nthree\rfive four\r\n"),
     "@@ -2 +2 @@\nthree {+five+} four\n"),
]


@pytest.mark.parametrize("texts, expected", [case[1:] for case in LAYOUTS],
                         ids=[case[0] for case in LAYOUTS])
def test_layouts(texts, expected):
    shown = view(texts, min_run=1, min_move=0)
    assert shown == expected
    check_hunks(compared(texts, "words", min_run=1, min_move=0),
                in_place.changes(compared(texts, "words", min_run=1, min_move=0)))


def test_moved_words_keep_their_tags_on_each_line_and_stay_apart_from_new_lines():
    old = "a b c d e f g h i j\nmv one two\nk l m n o p q r s t\nu v w x y z aa bb cc dd\n"
    new = ("a b c d e f g h i j\nfresh words\nk l m n o p q r s t\nmv one\ntwo\n"
           "u v w x y z aa bb cc dd\n")
    assert view((old, new), context=0, min_run=1, min_move=0) == (
        "@@ -2 +2 @@\n[-M1: mv one two-]\n{+fresh words+}\n"
        "@@ -3,0 +4,2 @@\n{+M1: mv one+}\n{+M1: two+}\n")


def test_sentences_set_in_by_their_lines_and_counted_by_the_lines_shown():
    old = ("The lamp is lit at dusk. It burns\nall night. The keeper checks it.\n\n"
           "A second paragraph here.\n")
    new = ("The lamp is lit at dusk.\nThe keeper checks it at dawn.\n\n"
           "A second paragraph here.\n")
    shown = view((old, new), "sentences", min_run=1, min_move=0)
    assert shown == (
        "@@ -1,2 +1,2 @@\nThe lamp is lit at dusk. [-It burns-]\n"
        "[-all night. The keeper checks it.-]{+The keeper checks it at dawn.+}\n")
    aligned = compared((old, new), "sentences", min_run=1, min_move=0)
    check_hunks(aligned, in_place.changes(aligned))
