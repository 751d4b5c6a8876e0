"""The in-place view by lines: a unified diff of both texts' lines, which
`patch` and `git apply` take once the move notes are left out.

A line is its bytes up to and with its LF: a CR before the LF is part of it,
and a last line without LF is followed by `\\ No newline at end of file`,
as `diff` writes it.  `-` lines are text 1's, `+` lines text 2's, and the
context lines are lines both texts have there, the same as the alignment's
white-space rule compares lines (byte for byte by default), shown as text 1
writes them, as `diff` and git show them."""

from typing import List, NamedTuple, Optional

import numpy

from ...reading.units import same_lines
from .layout import COLOURS, View, hunk_groups, tag_name

NO_NEWLINE = "\\ No newline at end of file"


class Row(NamedTuple):
    """One line of a hunk: a line of a text, or a note about the lines below."""

    marker: str  # " ", "-" or "+"; "\\" for a note
    text: str  # the line as written, without its LF; a note's words
    colour: Optional[str] = None
    ends_line: bool = True  # False for a text's last line when it has no LF


class Change(NamedTuple):
    """Lines of both texts that are not the same, between two runs of lines
    that are: text 1's lines [start1, end1) and text 2's [start2, end2)."""

    start1: int
    start2: int
    end1: int
    end2: int
    before: int  # the unchanged lines between the change before and this one
    rows: List[Row]


class LineView(View):
    """By lines: the lines between two paired lines are the `-` lines of
    text 1 and the `+` lines of text 2, but for blank lines both texts have
    there (context): those at the start and at the end, and all of them in
    order when both have as many, so that paragraphs rewritten in place stay
    side by side."""

    def __init__(self, alignment, settings):
        super().__init__(alignment, settings)
        self.whitespace = alignment.whitespace
        # The lines of the paired units, with a line before and after either
        # text: gap g lies between entries g and g + 1.
        self.anchors1 = numpy.concatenate(([0], self.side1.lines[self.first],
                                           [self.text1.line_count + 1]))
        self.anchors2 = numpy.concatenate(([0], self.side2.lines[self.second],
                                           [self.text2.line_count + 1]))

    def blank_lines(self, side, first, last):
        """Lines `first` to `last` that hold no unit."""
        held = set(side.lines[slice(*numpy.searchsorted(side.lines, [first, last + 1]).tolist())]
                   .tolist())
        return [number for number in range(first, last + 1) if number not in held]

    def same(self, number1, number2, count=1):
        return same_lines(self.text1, number1, self.text2, number2, count, self.whitespace)

    def changed_gaps(self):
        """The gaps between paired lines that hold a change: a unit that is
        not paired, blank lines that differ in number, or blank lines that
        are not the same."""
        steps1, steps2 = numpy.diff(self.anchors1), numpy.diff(self.anchors2)
        changed = ((numpy.diff(self.paired1) > 1) | (numpy.diff(self.paired2) > 1)
                   | (steps1 != steps2))
        # Where only blank lines stand between paired lines, as many on
        # both sides, their bytes decide.  Whole stretches between changes
        # are compared at once, gap by gap only where they differ.
        blank = numpy.flatnonzero(~changed & (steps1 > 1))
        if not len(blank):
            return numpy.flatnonzero(changed)
        if self.whitespace.exact:
            # A stretch runs from the paired line after a change to the one
            # before the next (the texts' ends for the first and the last).
            bounds = [-1, *numpy.flatnonzero(changed).tolist(), len(changed)]
            suspects = []
            for before, after in zip(bounds, bounds[1:]):
                if after - before < 2:
                    continue
                first1 = max(1, int(self.anchors1[before + 1]))
                first2 = max(1, int(self.anchors2[before + 1]))
                count = min(self.text1.line_count, int(self.anchors1[after])) - first1 + 1
                if not self.same(first1, first2, count):
                    low, high = numpy.searchsorted(blank, [before + 1, after])
                    suspects.extend(blank[low:high].tolist())
        else:
            suspects = blank.tolist()
        for gap in suspects:
            first1, first2 = int(self.anchors1[gap]) + 1, int(self.anchors2[gap]) + 1
            if not self.same(first1, first2, int(self.anchors1[gap + 1]) - first1):
                changed[gap] = True
        return numpy.flatnonzero(changed)

    def kept_blank_lines(self, first1, last1, first2, last2):
        """The blank lines of a gap that stay context, as pairs of line
        numbers: those that both texts have at its start and at its end, and
        the others in order when both have as many, all the same."""
        blank1 = self.blank_lines(self.side1, first1, last1)
        blank2 = self.blank_lines(self.side2, first2, last2)
        shorter = min(len(blank1), len(blank2))
        lead = 0
        while (lead < shorter and blank1[lead] == first1 + lead
               and blank2[lead] == first2 + lead and self.same(blank1[lead], blank2[lead])):
            lead += 1
        trail = 0
        while (trail < shorter - lead and blank1[-1 - trail] == last1 - trail
               and blank2[-1 - trail] == last2 - trail
               and self.same(blank1[-1 - trail], blank2[-1 - trail])):
            trail += 1
        kept = list(zip(blank1[:lead], blank2[:lead]))
        middle1, middle2 = blank1[lead:len(blank1) - trail], blank2[lead:len(blank2) - trail]
        if len(middle1) == len(middle2) and all(map(self.same, middle1, middle2)):
            kept += zip(middle1, middle2)
        kept += zip(blank1[len(blank1) - trail:], blank2[len(blank2) - trail:])
        return kept

    def changes(self):
        """The changes in order, and the unchanged lines after the last."""
        changes = []
        done = 1  # text 1's line after the last change
        for gap in self.changed_gaps().tolist():
            first1, last1 = int(self.anchors1[gap]) + 1, int(self.anchors1[gap + 1]) - 1
            first2, last2 = int(self.anchors2[gap]) + 1, int(self.anchors2[gap + 1]) - 1
            at1, at2 = first1, first2
            for end1, end2 in [*self.kept_blank_lines(first1, last1, first2, last2),
                               (last1 + 1, last2 + 1)]:
                if end1 > at1 or end2 > at2:
                    rows = (self.side_rows(self.side1, self.side2, "-", "moved to", at1, end1 - 1)
                            + self.side_rows(self.side2, self.side1, "+", "moved here from",
                                             at2, end2 - 1))
                    changes.append(Change(at1, at2, end1, end2, at1 - done, rows))
                    done = end1
                at1, at2 = end1 + 1, end2 + 1
        return changes, self.text1.line_count + 1 - done

    def hunks(self):
        changes, after = self.changes()
        if not changes:
            return []
        context = self.settings.context
        hunks = []
        for first, last in hunk_groups([change.before for change in changes[1:]], context):
            shown = min(changes[first].before, context)
            start1, start2 = changes[first].start1 - shown, changes[first].start2 - shown
            rows = self.context_rows(start1, shown)
            for index in range(first, last + 1):
                change = changes[index]
                if index > first:
                    rows += self.context_rows(change.start1 - change.before, change.before)
                rows += change.rows
            following = changes[last + 1].before if last + 1 < len(changes) else after
            rows += self.context_rows(changes[last].end1, min(following, context))
            count1 = sum(row.marker in " -" for row in rows)
            count2 = sum(row.marker in " +" for row in rows)
            hunks.append([self.header(start1, count1, start2, count2),
                          *self.written(rows)])
        return hunks

    def written(self, rows):
        """The rows as lines of the view.  With colour, a CR at the end of a
        line stays outside the colour, as git writes it."""
        for row in rows:
            text = row.marker + row.text
            if self.settings.colour and row.colour and text.endswith("\r"):
                yield self.painted(text[:-1], row.colour) + "\r"
            else:
                yield self.painted(text, row.colour)
            if not row.ends_line:
                yield NO_NEWLINE

    def line_row(self, text, marker, number, colour):
        line = text.written_line(number)
        if line.endswith("\n"):
            return Row(marker, line[:-1], colour)
        return Row(marker, line, colour, ends_line=False)

    def context_rows(self, start1, count):
        return [self.line_row(self.text1, " ", number, None)
                for number in range(start1, start1 + count)]

    def side_rows(self, side, other, marker, moved, start, end):
        """Lines `start` to `end` of one side, none of them paired, marked."""
        text = side.text
        plain = COLOURS[side.change][0]
        rows = []
        at = start
        for index, first_unit, end_unit in side.runs(
                *numpy.searchsorted(side.lines, [start, end + 1]).tolist()):
            first, last = int(side.lines[first_unit]), int(side.lines[end_unit - 1])
            rows += [self.line_row(text, marker, number, plain) for number in range(at, first)]
            colour = side.colour(index)
            tag = int(side.tags[index])
            if tag:
                below = "the line below" if first == last else f"the {last - first + 1} lines below"
                rows.append(Row("\\", f" {tag_name(tag)}: {below} {moved} {other.run_lines(tag)}",
                                colour))
            rows += [self.line_row(text, marker, number, colour)
                     for number in range(first, last + 1)]
            at = last + 1
        rows += [self.line_row(text, marker, number, plain) for number in range(at, end + 1)]
        return rows
