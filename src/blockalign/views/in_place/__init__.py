"""The in-place view (`--format diff`, the default text output): the changes
where they happened, in the order of text 2, as a unified diff shows them.

By lines the view is a unified diff: `--- NAME` and `+++ NAME` (each name
as git writes it, see `quoting.in_header`), then hunks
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
`{+M1: ...+}` at its new one, the tag on each of its lines.  Each line of
text 2 is one line of the view, whole; text 1's units go in where they
stood, by the lines of text 1 they stood on, its lines that hold nothing
paired on lines of their own; a mark never holds a line break.  Context is
counted in lines of text 2, and a hunk's header gives those lines and the
lines of text 1 its words come from.

With colour, as git colours a diff: file lines bold, hunk headers cyan,
deleted red, inserted green, moved text in colours of its own that change
from one moved run to the next adjacent one (git's `--color-moved=zebra`),
the colours replacing the marks of words and sentences.

The view ends with one line: the units paired, moved, deleted and inserted,
and the cost, or why the search was skipped.
"""

from ... import quoting
from ...alignment.model import Alignment, Summary
from .layout import FILE, RESET, Settings  # noqa: F401  (for the command, the batch, the tests)
from .lines import LineView
from .words import WordView


def changes(alignment: Alignment, settings: Settings = Settings()) -> str:
    """The file lines and the hunks, or "" when nothing changed."""
    view = (LineView if alignment.text1.kind == "lines" else WordView)(alignment, settings)
    hunks = view.hunks()
    if not hunks:
        return ""
    out = [view.painted(f"--- {quoting.in_header(alignment.text1.name)}", FILE),
           view.painted(f"+++ {quoting.in_header(alignment.text2.name)}", FILE)]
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
