"""What both layouts of the in-place view share: git's colours, each text's
runs of units that are not paired, the hunks' headers and how changes are
grouped into hunks."""

from dataclasses import dataclass

import numpy

from ...alignment.model import DELETED, INSERTED, Alignment, column_arrays, moved_tags

RESET = "\033[m"
# git's colours: color.diff.meta, .frag, then .old and .new, each plain,
# moved and moved's alternative (oldMoved, oldMovedAlternative, ...).
FILE, HUNK = "\033[1m", "\033[36m"
COLOURS = {DELETED: ("\033[31m", "\033[1;35m", "\033[1;34m"),
           INSERTED: ("\033[32m", "\033[1;36m", "\033[1;33m")}


@dataclass(frozen=True)
class Settings:
    """What the view is asked for: `context` lines around each change, and
    colour (decided by the command, for its standard output)."""

    context: int = 3
    colour: bool = False


class Side:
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
        plain, moved, alternative = COLOURS[self.change]
        if not self.tags[index]:
            return plain
        return alternative if self.alternate[index] else moved

    def run_lines(self, tag):
        """Where the moved run `tag` stands: "line N" or "lines N-M"."""
        index = self.by_tag[tag]
        first = self.text.units.line(int(self.starts[index]))
        last = self.text.units.last_line(int(self.ends[index]) - 1)
        return f"line {first}" if first == last else f"lines {first}-{last}"


def tag_name(tag):
    return f"M{tag}"


def hunk_range(start, count):
    """A hunk header's range as diff -u writes it: an empty one names the
    line before it, a single line only its number."""
    if count == 1:
        return str(start)
    return f"{start - 1 if count == 0 else start},{count}"


def hunk_groups(gaps, context):
    """The changes of each hunk, as (first, last) indices: `gaps` are the
    unchanged lines between one change and the next, and two changes share a
    hunk unless more than twice the context parts them."""
    cuts = (numpy.flatnonzero(numpy.asarray(gaps, dtype=numpy.int64) > 2 * context) + 1).tolist()
    bounds = [0, *cuts, len(gaps) + 1]
    return [(a, b - 1) for a, b in zip(bounds, bounds[1:])]


class View:
    def __init__(self, alignment: Alignment, settings: Settings):
        self.settings = settings
        self.text1, self.text2 = alignment.text1, alignment.text2
        self.first, self.second = column_arrays(alignment.pairs)
        tags1, tags2 = moved_tags(alignment)
        self.side1 = Side(self.text1, alignment.status1, tags1, DELETED)
        self.side2 = Side(self.text2, alignment.status2, tags2, INSERTED)
        # The paired units with a unit before and after either text: the
        # gap g lies between entries g and g + 1.
        self.paired1 = numpy.concatenate(([-1], self.first, [len(self.text1.units)]))
        self.paired2 = numpy.concatenate(([-1], self.second, [len(self.text2.units)]))

    def painted(self, text, colour):
        return f"{colour}{text}{RESET}" if self.settings.colour and colour else text

    def header(self, start1, count1, start2, count2):
        return self.painted(f"@@ -{hunk_range(start1, count1)} +{hunk_range(start2, count2)} @@", HUNK)


