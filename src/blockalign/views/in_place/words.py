"""The in-place view by words and by sentences: text 2's lines, each whole on
a line of the view, with text 1's units set in where they stood.

The layout starts from text 2's lines, not from the changes: every line of
text 2 in a hunk is one line of the view, its runs that are not paired in
marks (or colour) line by line.  Text 1's units that are not paired lie in
the gaps between paired units; a gap's words are set in by the lines of
text 1 they stood on:

- those on the line of the paired unit before them go after its partner, on
  its line (before text 2's own new words there, as `[-old-]{+new+}`);
- those on the line of the paired unit after them go in front of its
  partner's line's new words, or of the partner itself;
- text 1's lines between, which hold nothing paired, stand on lines of their
  own, as written, after text 2's line before the gap (and after as many
  blank lines there as text 1 had before them); one such line, deleted,
  right before a line of text 2 that is all new goes in front of it, as a
  line replaced reads;
- when text 2 puts no line break in the gap, or text 1 none, all of the
  gap's words go in at one place.

Words set into a line are joined by single spaces, whatever stood between
them in text 1, line breaks included.  No line is shown that is in neither
text: text 1's blank lines are left out.  A CR that ends a line is not
printed, and any other one is a space, as are vertical tabs and form feeds,
which would move a terminal's cursor."""

import bisect
import re
from typing import List, NamedTuple

import numpy

from ...alignment.model import DELETED, INSERTED
from .layout import RESET, View, hunk_groups, tag_name

WORD = re.compile(r"\S+")
WORD_MARKS = {DELETED: ("[-", "-]"), INSERTED: ("{+", "+}")}
# White space that moves a terminal's cursor: shown as spaces.
_CURSOR_MOVES = str.maketrans("\r\v\f", "   ")


def readable(text):
    """Lines of `text` as the view prints them: no CR at a line's end
    (before its LF, or at the end of the text), the other CRs, vertical tabs
    and form feeds as spaces."""
    if "\r" in text:
        text = text.replace("\r\n", "\n")
        text = text[:-1] if text.endswith("\r") else text
    return text.translate(_CURSOR_MOVES)


class Piece(NamedTuple):
    """The part of one run of text 1 on one of its lines: from its first
    word's start to its last word's end in the source."""

    line: int
    run: int
    start: int
    end: int


class SetIn(NamedTuple):
    """Text 1's words set into a line of text 2: `text` (with its spaces)
    goes in at `offset` of text 2's source; they stood on text 1's lines
    `first1` to `last1`."""

    offset: int
    text: str
    first1: int
    last1: int


class Block(NamedTuple):
    """Text 1's lines that hold nothing paired, one row each, shown after
    text 2's line `after` (0: before the first)."""

    after: int
    rows: List[str]
    first1: int
    last1: int


# How set-in words meet text 2's: in front of a new word's mark (no space),
# in front of a paired word (a space after), after a paired word (a space
# before).
BEFORE_MARK, BEFORE_WORD, AFTER_WORD = range(3)


class WordView(View):
    """By words or sentences: text 2's lines, text 1's units set in where
    they stood."""

    def marks(self, side, index):
        """The opening and closing of run `index`'s marks (or colour), its
        tag in the opening."""
        tag = int(side.tags[index])
        prefix = f"{tag_name(tag)}: " if tag else ""
        if self.settings.colour:
            return side.colour(index) + prefix, RESET
        opening, closing = WORD_MARKS[side.change]
        return opening + prefix, closing

    def marked(self, side, index, first, end):
        """Units [first, end) of text 2's run `index` as written, each line's
        part in marks (or colour), a moved run's tag in front of each."""
        units = side.text.units
        written = side.text.source[units.span(first)[0]:units.span(end - 1)[1]]
        opening, closing = self.marks(side, index)
        parts = []
        for part in written.split("\n"):
            core = part.strip()
            if core:
                lead = part[:len(part) - len(part.lstrip())]
                part = f"{lead}{opening}{core}{closing}{part[len(lead) + len(core):]}"
            parts.append(part)
        return "\n".join(parts)

    def pieces(self, first, end):
        """Text 1's units [first, end), none paired, as Pieces in text order."""
        units, source = self.text1.units, self.text1.source
        found = []
        for index, start, stop in self.side1.runs(first, end):
            line = units.line(start)
            at = units.span(start)[0]
            for number, part in enumerate(source[at:units.span(stop - 1)[1]].split("\n"), line):
                core = part.strip()
                if core:
                    lead = at + len(part) - len(part.lstrip())
                    found.append(Piece(number, index, lead, lead + len(core)))
                at += len(part) + 1
        return found

    def shown1(self, pieces):
        """Pieces of text 1 set into a line: their words joined by single
        spaces, a run's in one mark."""
        source = self.text1.source
        out, run, words = [], None, []
        for piece in pieces:
            if piece.run != run and words:
                out.append(self.mark1(run, " ".join(words)))
                words = []
            run = piece.run
            words += source[piece.start:piece.end].split()
        if words:
            out.append(self.mark1(run, " ".join(words)))
        return " ".join(out)

    def mark1(self, run, written):
        opening, closing = self.marks(self.side1, run)
        return f"{opening}{written}{closing}"

    def set_in(self, position, pieces):
        offset, meeting = position
        shown = self.shown1(pieces)
        text = (shown if meeting == BEFORE_MARK else
                shown + " " if meeting == BEFORE_WORD else " " + shown)
        return SetIn(offset, text, pieces[0].line, pieces[-1].line)

    def block(self, after, pieces):
        """Text 1's lines of `pieces` as rows of their own, each as written,
        its runs' parts in marks."""
        t1 = self.text1
        rows, row, line = [], [], None
        for piece in pieces:
            if piece.line != line:
                if row:
                    rows.append("".join(row).translate(_CURSOR_MOVES))
                line, at, row = piece.line, t1.line_start(piece.line), []
            row += [t1.source[at:piece.start],
                    self.mark1(piece.run, t1.source[piece.start:piece.end])]
            at = piece.end
        rows.append("".join(row).translate(_CURSOR_MOVES))
        return Block(after, rows, pieces[0].line, pieces[-1].line)

    def laid_out(self):
        """Text 1's units that are not paired, gap by gap, as SetIns (by
        offset) and Blocks (by line)."""
        t1, t2 = self.text1, self.text2
        units1, units2 = t1.units, t2.units
        lines2 = self.side2.lines
        count1, count2 = len(units1), len(units2)
        set_ins, blocks = [], []
        for gap in numpy.flatnonzero(numpy.diff(self.paired1) > 1).tolist():
            a, a_next = int(self.paired1[gap]), int(self.paired1[gap + 1])
            b, b_next = int(self.paired2[gap]), int(self.paired2[gap + 1])
            pieces = self.pieces(a + 1, a_next)
            if not pieces:
                continue
            line_a = units1.last_line(a) if a >= 0 else 0
            line_a_next = units1.line(a_next) if a_next < count1 else t1.line_count + 1
            line_b = units2.last_line(b) if b >= 0 else 0
            line_b_next = units2.line(b_next) if b_next < count2 else t2.line_count + 1

            def after_b():
                """Right after b, or in front of text 2's new word after it
                on its line."""
                if b + 1 < b_next and lines2[b + 1] == line_b:
                    return units2.span(b + 1)[0], BEFORE_MARK
                return units2.span(b)[1], AFTER_WORD

            def before_b_next():
                """In front of b_next's line's new words, or of b_next."""
                lead = b + 1 + int(numpy.searchsorted(lines2[b + 1:b_next], line_b_next))
                if lead < b_next:
                    return units2.span(lead)[0], BEFORE_MARK
                return units2.span(b_next)[0], BEFORE_WORD

            if b >= 0 and b_next < count2 and line_b == line_b_next:
                # Text 2 has no line break here: the gap goes in at one place.
                position = after_b()
                if position[1] != BEFORE_MARK:
                    position = units2.span(b_next)[0], BEFORE_WORD
                set_ins.append(self.set_in(position, pieces))
                continue
            if line_a == line_a_next:
                # Text 1 has none: beside text 2's new words after b, if
                # any, else in front of b_next's line.
                position = after_b()
                if position[1] != BEFORE_MARK:
                    position = before_b_next()
                set_ins.append(self.set_in(position, pieces))
                continue
            lines = [piece.line for piece in pieces]
            tail = bisect.bisect_right(lines, line_a)
            head = bisect.bisect_left(lines, line_a_next, tail)
            if tail < head:
                # Text 1's lines between, after a free line break of text 2
                # (one that no unit of text 2 spans) from b's line on.
                after, unit = line_b, b + 1
                while unit < b_next and lines2[unit] <= after:
                    after = max(after, units2.last_line(unit))
                    unit += 1
                if after < line_b_next:
                    next_used = int(lines2[unit]) if unit < b_next else line_b_next
                    after += min(lines[tail] - line_a - 1, next_used - after - 1)  # blank lines
                    block = pieces[tail:head]
                    # A line deleted right before a line inserted: one line
                    # of the view, [-old-]{+new+}, as a line replaced reads.
                    start = (self.new_line(after + 1, b, b_next)
                             if after + 1 < line_b_next and lines[tail] == lines[head - 1]
                             and not self.side1.tags[[piece.run for piece in block]].any()
                             else None)
                    if start is None:
                        blocks.append(self.block(after, block))
                    else:
                        set_ins.append(self.set_in((start, BEFORE_MARK), block))
                else:  # no line break free: with those on a's line
                    tail = head
            if tail:
                set_ins.append(self.set_in(after_b(), pieces[:tail]))
            if head < len(pieces):
                set_ins.append(self.set_in(before_b_next(), pieces[head:]))
        set_ins.sort(key=lambda found: found.offset)
        return set_ins, blocks

    def new_line(self, number, b, b_next):
        """Where text 2's line `number`, between units b and b_next, starts,
        if all of it is inserted (none of it moved or spanned into)."""
        units2, lines2 = self.text2.units, self.side2.lines
        first = b + 1 + int(numpy.searchsorted(lines2[b + 1:b_next], number))
        if first == b_next or lines2[first] != number:
            return None
        if first > b + 1 and units2.last_line(first - 1) >= number:
            return None
        run = int(numpy.searchsorted(self.side2.ends, first, side="right"))
        end = first + int(numpy.searchsorted(lines2[first:b_next], number, side="right"))
        if self.side2.tags[run] or self.side2.ends[run] < end:
            return None
        return units2.span(first)[0]

    def hunks(self):
        t2 = self.text2
        count = t2.line_count
        self.set_ins, self.blocks = self.laid_out()
        self.set_in_offsets = numpy.array([found.offset for found in self.set_ins],
                                          dtype=numpy.int64)
        self.block_afters = numpy.array([found.after for found in self.blocks], dtype=numpy.int64)
        # The changes' places: 2n for text 2's line n, 2n + 1 for a block
        # after it.
        spans = [(t2.line_at(offset),) * 2 for offset in self.set_in_offsets.tolist()]
        spans += [(t2.units.line(start), t2.units.last_line(end - 1))
                  for start, end in zip(self.side2.starts.tolist(), self.side2.ends.tolist())]
        marks = numpy.zeros(count + 2, dtype=numpy.int64)
        if spans:
            firsts, lasts = zip(*spans)
            numpy.add.at(marks, list(firsts), 1)
            numpy.add.at(marks, [last + 1 for last in lasts], -1)
        changed = numpy.flatnonzero(numpy.cumsum(marks)[:count + 1] > 0)
        places = numpy.sort(numpy.concatenate((2 * changed, 2 * self.block_afters + 1)))
        if not len(places):
            return []
        firsts, lasts = (places + 1) // 2, places // 2  # of text 2's lines, per change
        context = self.settings.context
        self.starts2 = t2.units.start_array().astype(numpy.int64)  # searched many times
        self.paired_starts = self.starts2[self.second]
        hunks = []
        for first, last in hunk_groups(firsts[1:] - lasts[:-1] - 1, context):
            start = max(1, int(firsts[first]) - context)
            end = min(count, int(lasts[last]) + context)
            low, high = t2.line_start(start), t2.line_start(end + 1)
            # Whatever stands at the very end of text 2 is on its last line.
            reach = high + 1 if end == count else high
            set_ins = range(*numpy.searchsorted(self.set_in_offsets, [low, reach]).tolist())
            blocks = range(*numpy.searchsorted(self.block_afters, [start - 1, end + 1]).tolist())
            hunks.append([self.header(*self.lines1(low, high, reach, set_ins, blocks),
                                      start, end - start + 1),
                          *self.rows(start, end, low, high, reach, set_ins, blocks)])
        return hunks

    def rows(self, start, end, low, high, reach, set_ins, blocks):
        """Text 2's lines `start` to `end` (from offset `low` to `high`), its
        runs in marks and text 1's words set in, and the blocks among them."""
        t2, side = self.text2, self.side2
        # Text 2's runs, cut where text 1's words are set in.
        cuts = numpy.searchsorted(self.starts2,
                                  self.set_in_offsets[set_ins.start:set_ins.stop]).tolist()
        events = [(self.set_ins[k].offset, 0, k) for k in set_ins]
        for index, a, b in side.runs(*numpy.searchsorted(self.starts2, [low, reach]).tolist()):
            bounds = [a, *cuts[bisect.bisect_right(cuts, a):bisect.bisect_left(cuts, b)], b]
            events += [(t2.units.span(a)[0], 1, (index, a, b)) for a, b in zip(bounds, bounds[1:])]
        events.sort(key=lambda event: event[:2])
        out, cursor = [], low
        for offset, kind, what in events:
            out.append(t2.source[cursor:offset])
            cursor = offset
            if kind == 0:
                out.append(self.set_ins[what].text)
            else:
                out.append(self.marked(side, *what))
                cursor = t2.units.span(what[2] - 1)[1]
        out.append(t2.source[cursor:high])
        rows = readable("".join(out)).split("\n") if start <= end else []
        if t2.source[high - 1:high] == "\n" and start <= end:
            rows.pop()
        for k in reversed(blocks):
            at = self.blocks[k].after - start + 1
            rows[at:at] = self.blocks[k].rows
        return rows

    def lines1(self, low, high, reach, set_ins, blocks):
        """(first line, count) of text 1 in the hunk of text 2 from `low` to
        `high`: from the first to the last line of text 1's words shown
        there, paired or set in.  A paired sentence that the hunk shows in
        part counts the lines of its partner's words that are shown."""
        units = self.text1.units
        paired = range(*numpy.searchsorted(self.paired_starts, [low, reach]).tolist())
        if paired.start and self.text2.units.span(int(self.second[paired.start - 1]))[1] > low:
            paired = range(paired.start - 1, paired.stop)  # a unit from a line before
        firsts, lasts = [], []
        if paired:
            first2, first1 = int(self.second[paired[0]]), int(self.first[paired[0]])
            firsts.append(units.line(first1) if self.text2.units.span(first2)[0] >= low
                          else self.partner_line(first2, first1, low, True))
            last2, last1 = int(self.second[paired[-1]]), int(self.first[paired[-1]])
            lasts.append(units.last_line(last1) if self.text2.units.span(last2)[1] <= high
                         else self.partner_line(last2, last1, high, False))
        for found in [*(self.set_ins[k] for k in set_ins), *(self.blocks[k] for k in blocks)]:
            firsts.append(found.first1)
            lasts.append(found.last1)
        if firsts:
            return min(firsts), max(lasts) - min(firsts) + 1
        # An empty range: after text 1's last unit shown before it.
        before = [units.last_line(int(self.first[paired.start - 1]))] if paired.start else []
        if set_ins.start:
            before.append(self.set_ins[set_ins.start - 1].last1)
        if blocks.start:
            before.append(self.blocks[blocks.start - 1].last1)
        return max(before, default=0) + 1, 0

    def partner_line(self, unit2, unit1, offset, after):
        """The line of text 1 of the word of `unit1` that stands where the
        first word of its partner `unit2` after `offset` does (or the last
        before it)."""
        start2, _ = self.text2.units.span(unit2)
        shown = len(self.text2.source[start2:offset].split())
        start1, end1 = self.text1.units.span(unit1)
        words = list(WORD.finditer(self.text1.source, start1, end1))
        return self.text1.units._line(words[shown if after else shown - 1].start())
