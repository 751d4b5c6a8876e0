"""The in-place view (`--format diff`, the default text output): the changes
where they happened, in the order of text 2, as a unified diff shows them.

By lines the view is a unified diff: `--- NAME` and `+++ NAME`, then hunks
headed `@@ -start,count +start,count @@`, the counts being each text's own
lines as `diff -u` counts them, and every line of text 1 or text 2 marked
` ` (paired), `-` (deleted, or moved away) or `+` (inserted, or moved here).
A paired line shows as text 2 writes it.  Blank lines, which no unit holds,
are lines too: where both texts have some between the same two paired
lines, as many as both have are context, the others deleted or inserted.
A moved run is `-` lines at its old place and `+` lines at its new one,
each place led by a note that says which lines and where to or from:
`\\ M1: the 4 lines below moved to lines 3-6`, `\\ M1: the 4 lines below
moved here from lines 15-18`.  A note starts with `\\ `, as diff's own
"\\ No newline at end of file", which no reader of diffs takes for a line
of a text.

By words and by sentences the view shows the lines of text 2, unmarked,
with the changes inline as `git diff --word-diff=plain` writes them:
`[-deleted-]{+inserted+}`, a moved run `[-M1: ...-]` at its old place and
`{+M1: ...+}` at its new one, the tag on each of its lines.  Text 1's units
go where they stood between the paired units, with text 1's own spaces and
line breaks between them; a mark never holds a line break.  Context is counted in lines of text 2, and
a hunk's header gives those lines and the lines of text 1 its units come
from.

With colour, as git colours a diff: file lines bold, hunk headers cyan,
deleted red, inserted green, moved text in colours of its own that change
from one moved run to the next adjacent one (git's `--color-moved=zebra`),
the colours replacing the marks of words and sentences.

The view ends with one line: the units paired, moved, deleted and inserted,
and the cost, or why the search was skipped.
"""

import bisect
from dataclasses import dataclass

import numpy

from ..alignment.model import DELETED, INSERTED, Alignment, Summary, column_arrays, moved_tags

RESET = "\033[m"
# git's colours: color.diff.meta, .frag, then .old and .new, each plain,
# moved and moved's alternative (oldMoved, oldMovedAlternative, ...).
FILE, HUNK = "\033[1m", "\033[36m"
_COLOURS = {DELETED: ("\033[31m", "\033[1;35m", "\033[1;34m"),
            INSERTED: ("\033[32m", "\033[1;36m", "\033[1;33m")}
_WORD_MARKS = {DELETED: ("[-", "-]"), INSERTED: ("{+", "+}")}


@dataclass(frozen=True)
class Settings:
    """What the view is asked for: `context` lines around each change, and
    colour (decided by the command, for its standard output)."""

    context: int = 3
    colour: bool = False


class _Side:
    """One text, its units' lines, and its units that are not paired, in
    runs: a moved run, or units deleted (text 1) or inserted (text 2) one
    after the other.  The runs' columns: the first unit, the unit after the
    last, the tag (0 when not moved) and whether the run takes the moved
    colours' alternative."""

    def __init__(self, text, statuses, tags, change):
        self.text = text
        self.lines = text.units.line_array()
        self.change = change
        labels = tags.copy()
        labels[statuses.mask(change)] = -1
        begins = numpy.ones(len(labels), dtype=bool)
        begins[1:] = labels[1:] != labels[:-1]
        starts = numpy.flatnonzero(begins)
        ends = numpy.concatenate((starts[1:], [len(labels)]))[:len(starts)]
        kept = labels[starts] != 0
        self.starts, self.ends = starts[kept], ends[kept].astype(numpy.int64)
        self.tags = numpy.maximum(labels[self.starts], 0)
        # As git's zebra: a moved run right after another (no unit between)
        # takes the other colour.
        moved = self.tags > 0
        follows = numpy.zeros(len(self.starts), dtype=bool)
        follows[1:] = (self.starts[1:] == self.ends[:-1]) & moved[1:] & moved[:-1]
        self.alternate = []
        for after in follows.tolist():
            self.alternate.append(after and not self.alternate[-1])
        self.by_tag = {tag: index for index, tag in enumerate(self.tags.tolist()) if tag}

    def runs(self, first, end):
        """The runs that hold units of [first, end), as (index, first unit,
        end unit) clipped to it."""
        for index in range(int(numpy.searchsorted(self.ends, first, side="right")),
                           int(numpy.searchsorted(self.starts, end))):
            start, stop = max(first, int(self.starts[index])), min(end, int(self.ends[index]))
            if start < stop:
                yield index, start, stop

    def colour(self, index):
        plain, moved, alternative = _COLOURS[self.change]
        if not self.tags[index]:
            return plain
        return alternative if self.alternate[index] else moved

    def run_lines(self, tag):
        """Where the moved run `tag` stands: "line N" or "lines N-M"."""
        index = self.by_tag[tag]
        first = self.text.units.line(int(self.starts[index]))
        last = self.text.units.last_line(int(self.ends[index]) - 1)
        return f"line {first}" if first == last else f"lines {first}-{last}"


def _tag(tag):
    return f"M{tag}"


def _range(start, count):
    """A hunk header's range as diff -u writes it: an empty one names the
    line before it, a single line only its number."""
    if count == 1:
        return str(start)
    return f"{start - 1 if count == 0 else start},{count}"


def _groups(gaps, context):
    """The changes of each hunk, as (first, last) indices: `gaps` are the
    unchanged lines between one change and the next, and two changes share a
    hunk unless more than twice the context parts them."""
    cuts = (numpy.flatnonzero(numpy.asarray(gaps, dtype=numpy.int64) > 2 * context) + 1).tolist()
    bounds = [0, *cuts, len(gaps) + 1]
    return [(a, b - 1) for a, b in zip(bounds, bounds[1:])]


class _View:
    def __init__(self, alignment: Alignment, settings: Settings):
        self.settings = settings
        self.text1, self.text2 = alignment.text1, alignment.text2
        self.first, self.second = column_arrays(alignment.pairs)
        tags1, tags2 = moved_tags(alignment)
        self.side1 = _Side(self.text1, alignment.status1, tags1, DELETED)
        self.side2 = _Side(self.text2, alignment.status2, tags2, INSERTED)
        # The paired units with a unit before and after either text: the
        # gap g lies between entries g and g + 1.
        self.paired1 = numpy.concatenate(([-1], self.first, [len(self.text1.units)]))
        self.paired2 = numpy.concatenate(([-1], self.second, [len(self.text2.units)]))

    def painted(self, text, colour):
        return f"{colour}{text}{RESET}" if self.settings.colour and colour else text

    def header(self, start1, count1, start2, count2):
        return self.painted(f"@@ -{_range(start1, count1)} +{_range(start2, count2)} @@", HUNK)


class _LineView(_View):
    """By lines: the lines between two paired lines are the `-` lines of
    text 1 and the `+` lines of text 2, but for blank lines both texts have
    there (context): those at the start and at the end, and all of them in
    order when both have as many, so that paragraphs rewritten in place stay
    side by side."""

    def blank_lines(self, side, first, last):
        """Lines `first` to `last` that hold no unit."""
        held = set(side.lines[slice(*numpy.searchsorted(side.lines, [first, last + 1]).tolist())]
                   .tolist())
        return [number for number in range(first, last + 1) if number not in held]

    def changes(self):
        """The changes in order, as ((first line of each text), unchanged
        lines before, rows, text 2's line after), and the unchanged lines
        after the last."""
        t1, t2 = self.text1, self.text2
        lines1 = numpy.concatenate(([0], self.side1.lines[self.first], [t1.line_count + 1]))
        lines2 = numpy.concatenate(([0], self.side2.lines[self.second], [t2.line_count + 1]))
        changed = numpy.flatnonzero((numpy.diff(self.paired1) > 1) | (numpy.diff(self.paired2) > 1)
                                    | (numpy.diff(lines1) != numpy.diff(lines2)))
        changes = []
        done = 1  # text 1's line after the last change
        for gap in changed.tolist():
            first1, last1 = int(lines1[gap]) + 1, int(lines1[gap + 1]) - 1
            first2, last2 = int(lines2[gap]) + 1, int(lines2[gap + 1]) - 1
            blank1 = self.blank_lines(self.side1, first1, last1)
            blank2 = self.blank_lines(self.side2, first2, last2)
            lead = 0
            while (lead < min(len(blank1), len(blank2)) and blank1[lead] == first1 + lead
                   and blank2[lead] == first2 + lead):
                lead += 1
            trail = 0
            while (trail < min(len(blank1), len(blank2)) - lead
                   and blank1[-1 - trail] == last1 - trail and blank2[-1 - trail] == last2 - trail):
                trail += 1
            kept = list(zip(blank1[:lead], blank2[:lead]))
            middle1, middle2 = blank1[lead:len(blank1) - trail], blank2[lead:len(blank2) - trail]
            if len(middle1) == len(middle2):
                kept += zip(middle1, middle2)
            kept += zip(blank1[len(blank1) - trail:], blank2[len(blank2) - trail:])
            at1, at2 = first1, first2
            for end1, end2 in [*kept, (last1 + 1, last2 + 1)]:
                if end1 > at1 or end2 > at2:
                    rows = (self.side_rows(self.side1, self.side2, "-", "moved to", at1, end1 - 1)
                            + self.side_rows(self.side2, self.side1, "+", "moved here from",
                                             at2, end2 - 1))
                    changes.append(((at1, at2), at1 - done, rows, end2))
                    done = end1
                at1, at2 = end1 + 1, end2 + 1
        return changes, t1.line_count + 1 - done

    def hunks(self):
        changes, after = self.changes()
        if not changes:
            return []
        context = self.settings.context
        hunks = []
        for first, last in _groups([change[1] for change in changes[1:]], context):
            (start1, start2), before, _, _ = changes[first]
            shown = min(before, context)
            start1, start2 = start1 - shown, start2 - shown
            rows = self.context_rows(start2, shown)
            for index in range(first, last + 1):
                (_, first2), before, block, _ = changes[index]
                if index > first:
                    rows += self.context_rows(first2 - before, before)
                rows += block
            following = changes[last + 1][1] if last + 1 < len(changes) else after
            rows += self.context_rows(changes[last][3], min(following, context))
            count1 = sum(row[0] in " -" for row in rows)
            count2 = sum(row[0] in " +" for row in rows)
            hunks.append([self.header(start1, count1, start2, count2),
                          *(self.painted(marker + line, colour) for marker, line, colour in rows)])
        return hunks

    def context_rows(self, start2, count):
        return [(" ", self.text2.line(number), None) for number in range(start2, start2 + count)]

    def side_rows(self, side, other, marker, moved, start, end):
        """Lines `start` to `end` of one side, none of them paired, marked."""
        line = side.text.line
        plain = _COLOURS[side.change][0]
        rows = []
        at = start
        for index, first_unit, end_unit in side.runs(
                *numpy.searchsorted(side.lines, [start, end + 1]).tolist()):
            first, last = int(side.lines[first_unit]), int(side.lines[end_unit - 1])
            rows += [(marker, line(number), plain) for number in range(at, first)]
            colour = side.colour(index)
            tag = int(side.tags[index])
            if tag:
                below = "the line below" if first == last else f"the {last - first + 1} lines below"
                rows.append(("\\", f" {_tag(tag)}: {below} {moved} {other.run_lines(tag)}",
                             colour))
            rows += [(marker, line(number), colour) for number in range(first, last + 1)]
            at = last + 1
        rows += [(marker, line(number), plain) for number in range(at, end + 1)]
        return rows


class _WordView(_View):
    """By words or sentences: text 2's lines, text 1's units set in where
    they stood."""

    def marked(self, side, index, first, end):
        """Units [first, end) of run `index` as written, each line's part in
        marks (or colour), a moved run's tag in front of each."""
        units = side.text.units
        written = side.text.source[units.span(first)[0]:units.span(end - 1)[1]]
        tag = int(side.tags[index])
        prefix = f"{_tag(tag)}: " if tag else ""
        opening, closing = ((side.colour(index), RESET) if self.settings.colour
                            else _WORD_MARKS[side.change])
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
        for first, last in _groups(numpy.diff(changed) - 1, context):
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


def changes(alignment: Alignment, settings: Settings = Settings()) -> str:
    """The file lines and the hunks, or "" when nothing changed."""
    view = (_LineView if alignment.text1.kind == "lines" else _WordView)(alignment, settings)
    hunks = view.hunks()
    if not hunks:
        return ""
    out = [view.painted(f"--- {alignment.text1.name}", FILE),
           view.painted(f"+++ {alignment.text2.name}", FILE)]
    for hunk in hunks:
        out += hunk
    return "\n".join(out) + "\n"


def summary_line(alignment: Alignment, summary: Summary) -> str:
    counts = (f"{len(alignment.pairs)} paired, {len(alignment.moved)} moved, "
              f"{len(alignment.deleted)} deleted, {len(alignment.inserted)} inserted "
              f"{alignment.text1.kind}")
    held = (f", {summary.held_out} pairings of frequent blocks held out" if summary.held_out
            else "")
    if summary.cost is None:
        return f"{counts}; search skipped: {summary.skipped}{held}\n"
    return f"{counts}; cost {summary.cost:.6g}{held}\n"


def render(alignment: Alignment, summary: Summary, settings: Settings = Settings()) -> str:
    return changes(alignment, settings) + summary_line(alignment, summary)
