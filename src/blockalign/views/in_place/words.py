"""The in-place view by words and by sentences: text 2's lines, with text
1's units set in where they stood."""

import bisect

import numpy

from ...alignment.model import DELETED, INSERTED
from .layout import RESET, View, hunk_groups, tag_name

WORD_MARKS = {DELETED: ("[-", "-]"), INSERTED: ("{+", "+}")}


class WordView(View):
    """By words or sentences: text 2's lines, text 1's units set in where
    they stood."""

    def marked(self, side, index, first, end):
        """Units [first, end) of run `index` as written, each line's part in
        marks (or colour), a moved run's tag in front of each."""
        units = side.text.units
        written = side.text.source[units.span(first)[0]:units.span(end - 1)[1]]
        tag = int(side.tags[index])
        prefix = f"{tag_name(tag)}: " if tag else ""
        opening, closing = ((side.colour(index), RESET) if self.settings.colour
                            else WORD_MARKS[side.change])
        parts = []
        for part in written.split("\n"):
            core = part.strip()
            if core:
                lead = part[:len(part) - len(part.lstrip())]
                part = f"{lead}{opening}{prefix}{core}{closing}{part[len(lead) + len(core):]}"
            parts.append(part)
        return "\n".join(parts)

    def shown1(self, first, end):
        """Text 1's units [first, end), none of them paired, in their runs'
        marks, with text 1's own spaces and line breaks between runs."""
        out, last = [], None
        for index, start, stop in self.side1.runs(first, end):
            if last is not None:
                out.append(self.separator1(last, start))
            out.append(self.marked(self.side1, index, start, stop))
            last = stop - 1
        return "".join(out)

    def separator1(self, before, after):
        """Text 1's spaces between unit `before` and unit `after`."""
        units = self.text1.units
        return self.text1.source[units.span(before)[1]:units.span(after)[0]]

    def insertions(self):
        """Text 1's units that are not paired, set into text 2 gap by gap, as
        (offset in text 2, order at that offset, the text set in, the first
        and last unit of text 1 it shows).  Those on the line of the paired
        unit before them stay on its line in text 2, beside text 2's units
        there; those on the line of the paired unit after them go in front of
        text 2's units on its partner's line; those on lines of their own
        follow the line before."""
        t1, t2 = self.text1, self.text2
        units2 = t2.units
        found = []
        for gap in numpy.flatnonzero(numpy.diff(self.paired1) > 1).tolist():
            a, a_next = int(self.paired1[gap]), int(self.paired1[gap + 1])
            b, b_next = int(self.paired2[gap]), int(self.paired2[gap + 1])
            first, end = a + 1, a_next
            if b < 0:  # before text 2's first paired unit: no line to keep to
                if b_next > 0:  # in front of text 2's units there
                    offset, shown = units2.span(0)[0], self.shown1(first, end)
                elif b_next < len(units2):
                    offset = units2.span(b_next)[0]
                    shown = self.shown1(first, end) + self.separator1(end - 1, a_next)
                else:  # text 2 has no unit at all
                    offset, shown = len(t2.source), self.shown1(first, end)
                    shown = (shown + "\n" if t2.source.endswith("\n") or not t2.source
                             else " " + shown)
                found.append((offset, 0, shown, first, end - 1))
                continue
            line_a, line_b = t1.units.last_line(a), units2.last_line(b)
            split = first + int(numpy.searchsorted(self.side1.lines[first:end], line_a, "right"))
            head2 = b + 1 + int(numpy.searchsorted(self.side2.lines[b + 1:b_next], line_b, "right"))
            if split > first:  # on a's line
                if head2 > b + 1:  # in front of text 2's units on b's line
                    offset, shown = units2.span(b + 1)[0], self.shown1(first, split)
                elif (split == end and b_next == b + 1 and b_next < len(units2)
                      and units2.line(b_next) == line_b):  # between b and the next, as git
                    offset = units2.span(b_next)[0]
                    shown = self.shown1(first, split) + self.separator1(split - 1, a_next)
                else:  # at the end of b
                    offset = units2.span(b)[1]
                    shown = self.separator1(a, first) + self.shown1(first, split)
                found.append((offset, 0, shown, first, split - 1))
            # Those on the line of the paired unit after them go in front of
            # text 2's units on its partner's line, where that line is not b's.
            tail = end
            if a_next < len(t1.units) and units2.line(b_next) != line_b:
                line_next = t1.units.line(a_next)
                tail = split + int(numpy.searchsorted(self.side1.lines[split:end], line_next))
            if split < tail:  # after b's line and text 2's units on it
                offset = units2.span(head2 - 1)[1]
                shown = self.separator1(split - 1, split) + self.shown1(split, tail)
                found.append((offset, 1, shown, split, tail - 1))
            if tail < end:
                line_next2 = units2.line(b_next)
                lead2 = head2 + int(numpy.searchsorted(self.side2.lines[head2:b_next], line_next2))
                offset = units2.span(lead2)[0]
                shown = self.shown1(tail, end)
                if lead2 == b_next:  # right before the paired unit, not text 2's own
                    shown += self.separator1(end - 1, a_next)
                found.append((offset, 0, shown, tail, end - 1))
        found.sort(key=lambda insertion: insertion[:2])
        return found

    def hunks(self):
        t2 = self.text2
        count = t2.line_count
        self.inserted = self.insertions()
        spans = [(t2.line_at(offset),) * 2 for offset, *_ in self.inserted]
        spans += [(t2.units.line(start), t2.units.last_line(end - 1))
                  for start, end in zip(self.side2.starts.tolist(), self.side2.ends.tolist())]
        if not spans:
            return []
        marks = numpy.zeros(count + 2, dtype=numpy.int64)
        firsts, lasts = zip(*spans)
        numpy.add.at(marks, list(firsts), 1)
        numpy.add.at(marks, [last + 1 for last in lasts], -1)
        changed = numpy.flatnonzero(numpy.cumsum(marks)[:count + 1] > 0)
        context = self.settings.context
        self.starts2 = t2.units.start_array().astype(numpy.int64)  # searched many times
        self.paired_starts = self.starts2[self.second]
        self.offsets = numpy.array([offset for offset, *_ in self.inserted], dtype=numpy.int64)
        hunks = []
        for first, last in hunk_groups(numpy.diff(changed) - 1, context):
            start = max(1, int(changed[first]) - context)
            end = min(count, int(changed[last]) + context)
            low, high = t2.line_start(start), t2.line_start(end + 1)
            # Whatever stands at the very end of text 2 is on its last line.
            reach = high + 1 if end == count else high
            inserted = range(*numpy.searchsorted(self.offsets, [low, reach]).tolist())
            hunks.append([self.header(*self.lines1(low, reach, inserted), start, end - start + 1),
                          *self.shown2(low, high, reach, inserted)])
        return hunks

    def shown2(self, low, high, reach, inserted):
        """Text 2's lines from offset `low` to `high`, its runs in marks and
        text 1's units set in."""
        t2, side = self.text2, self.side2
        # Text 2's runs, cut where text 1's units are set in.
        cuts = numpy.searchsorted(self.starts2, self.offsets[inserted.start:inserted.stop]).tolist()
        events = [(self.inserted[k][0], 0, k) for k in inserted]
        for index, a, b in side.runs(*numpy.searchsorted(self.starts2, [low, reach]).tolist()):
            bounds = [a, *cuts[bisect.bisect_right(cuts, a):bisect.bisect_left(cuts, b)], b]
            events += [(t2.units.span(a)[0], 1, (index, a, b)) for a, b in zip(bounds, bounds[1:])]
        events.sort(key=lambda event: event[:2])
        out, cursor = [], low
        for offset, kind, what in events:
            out.append(t2.source[cursor:offset])
            cursor = offset
            if kind == 0:
                out.append(self.inserted[what][2])
            else:
                out.append(self.marked(side, *what))
                cursor = t2.units.span(what[2] - 1)[1]
        out.append(t2.source[cursor:high])
        lines = "".join(out).split("\n")
        if lines[-1] == "":
            lines.pop()
        return lines

    def lines1(self, low, reach, inserted):
        """(first line, count) of text 1 in the hunk of text 2 from `low` to
        `reach`: the lines of text 1's units shown there, paired or set in."""
        units = self.text1.units
        paired = range(*numpy.searchsorted(self.paired_starts, [low, reach]).tolist())
        shown = [int(self.first[k]) for k in ((paired[0], paired[-1]) if paired else ())]
        shown += [unit for k in inserted for unit in self.inserted[k][3:]]
        if shown:
            start = units.line(min(shown))
            return start, units.last_line(max(shown)) - start + 1
        # An empty range: after text 1's last unit shown before it.
        before = ([int(self.first[paired.start - 1])] if paired.start else []) + (
            [self.inserted[inserted.start - 1][4]] if inserted.start else [])
        return (units.last_line(max(before)) if before else 0) + 1, 0


