"""The in-place view by lines: a unified diff of both texts' lines."""

import numpy

from .layout import COLOURS, View, hunk_groups, tag_name


class LineView(View):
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
        for first, last in hunk_groups([change[1] for change in changes[1:]], context):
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
        plain = COLOURS[side.change][0]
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
                rows.append(("\\", f" {tag_name(tag)}: {below} {moved} {other.run_lines(tag)}",
                             colour))
            rows += [(marker, line(number), colour) for number in range(first, last + 1)]
            at = last + 1
        rows += [(marker, line(number), plain) for number in range(at, end + 1)]
        return rows


