"""One pair of a batch: `compare_pair` compares two files and returns a plain,
picklable result; the local pools, the Dask path and a user's own code all
call it.  A pair that cannot be compared gives a result carrying the
message that a single comparison would print, so that one bad pair never
stops the others; binary files are not compared but said to differ or
not, as `diff -r` says it."""

import functools
import os
import stat
from dataclasses import dataclass
from typing import List, NamedTuple, Optional, Tuple

from .. import comparison, options as command_options, output, quoting
from ..alignment import model, search
from ..reading.units import BinaryContent, InputError
from ..views import in_place, json_report

BINARY_DIFFER, BINARY_IDENTICAL = "differ", "identical"
BINARY_WORDS = {BINARY_DIFFER: "differ", BINARY_IDENTICAL: "are identical"}  # as diff says


@dataclass(frozen=True)
class Modes:
    """A file's git modes on each side of a change (`100644`, `100755`,
    `120000` for a symbolic link, `160000` for a submodule), None for the
    missing side of a file added or deleted."""
    old: Optional[str]
    new: Optional[str]

    def lines(self) -> List[str]:
        """What git writes of them under a file's header: nothing when the
        mode stayed the same."""
        if self.old is None:
            return [f"new file mode {self.new}"]
        if self.new is None:
            return [f"deleted file mode {self.old}"]
        if self.old != self.new:
            return [f"old mode {self.old}", f"new mode {self.new}"]
        return []

    def json_fields(self):
        return {"old_mode": self.old, "new_mode": self.new}


@dataclass(frozen=True)
class Pair:
    old: str
    new: str
    label: str  # how the reports name the pair: the relative path in a tree
    error: Optional[str] = None  # a fault found before comparing (a directory not listed)
    # The two texts' bytes when they travel with the task (git blobs, say):
    # then `old` and `new` only name them.
    texts: Optional[Tuple[bytes, bytes]] = None
    modes: Optional[Modes] = None  # git's modes of the two sides


class Figures(NamedTuple):
    """What a batch shows of a comparison: the units paired, moved, deleted
    and inserted, the cost (or why the search was skipped), the nodes
    expanded and the seconds; whether the texts differ (as the pair's
    white-space options compare them)."""
    unit: str
    paired: int
    moved: int
    deleted: int
    inserted: int
    differs: bool
    cost: Optional[float]
    skipped: Optional[str]
    nodes_expanded: int
    seconds: float


class Rendering(NamedTuple):
    """What a batch writes of each pair: its line of `--json`, its in-place
    view under a header naming both files (`view`), or else its line of
    `--format summary`."""
    json: bool = False
    view: Optional[in_place.Settings] = None


@dataclass
class PairResult:
    old: str
    new: str
    report: Optional[dict] = None  # json_report.to_json() of the comparison
    error: Optional[str] = None  # what a single comparison would print after "error: "
    page: Optional[str] = None  # the HTML page, when one was asked for
    # What a batch keeps of the report, made where the pair was compared so
    # that only these travel back: its figures, and the text that the batch
    # writes of it on standard output ("" for none), as its Rendering says.
    figures: Optional[Figures] = None
    text: Optional[str] = None
    # BINARY_DIFFER or BINARY_IDENTICAL for binary files, which are not compared.
    binary: Optional[str] = None
    modes: Optional[Modes] = None  # the pair's, for the JSON

    @property
    def compared(self):
        return self.error is None and self.binary is None

    @property
    def failed(self):
        return self.error is not None

    def binary_line(self):
        """What `diff -r` prints for binary files."""
        return (f"Binary files {quoting.shown(self.old)} and {quoting.shown(self.new)} "
                f"{BINARY_WORDS[self.binary]}")

    def json_object(self):
        """The object of `--json` plus both paths, or the paths and the error,
        or the paths and whether binary files differ; git's modes after the
        paths, for a pair that has them."""
        named = {"old": self.old, "new": self.new,
                 **(self.modes.json_fields() if self.modes is not None else {})}
        if self.error is not None:
            return {**named, "error": self.error}
        if self.binary is not None:
            return {**named, "binary": self.binary}
        return {**named, **self.report}


UNIT_FIGURES = ("paired", "moved", "deleted", "inserted")


def figures(aligned, summary) -> Figures:
    return Figures(aligned.text1.kind, len(aligned.pairs), len(aligned.moved),
                   len(aligned.deleted), len(aligned.inserted), model.differs(aligned),
                   summary.cost, summary.skipped, summary.nodes_expanded,
                   sum(summary.timings.values()))


def seconds_shown(value):
    return f"{value * 1000:.1f} ms" if value < 1.0 else f"{value:.2f} s"


def cost_shown(shown: Figures):
    if shown.skipped is not None:
        return f"search skipped: {shown.skipped}"
    return f"cost {shown.cost:.6g}"


@functools.lru_cache(maxsize=1)
def command_defaults():
    return tuple(command_options.compare_options(command_options.parser().parse_args([])).items())


def _refuse_special_file(path):
    # Opening a FIFO or a device for reading could wait for ever.
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return  # reading it reports the problem, as a single comparison does
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        raise InputError(os.fspath(path), "not a regular file")


def _named(source):
    return source[0] if isinstance(source, tuple) else source


def _compared(old, new, options, page_path, made):
    """`made(aligned, summary, page)` of the comparison of `old` and `new`
    (each a path, or (name, bytes) of a text already read), or the result of
    a pair that is binary or cannot be compared."""
    settings = dict(command_defaults())
    unknown = set(options or ()) - set(settings)
    if unknown:
        raise TypeError(f"compare_pair() options not of the command: {', '.join(sorted(unknown))}")
    settings.update(options or {})
    sources = (old, new)
    old, new = map(_named, sources)
    try:
        for source in sources:
            if not isinstance(source, tuple):
                _refuse_special_file(source)
        return made(*comparison.compare(sources, **settings, html_path=page_path))
    except BinaryContent as binary:
        return PairResult(old, new, binary=BINARY_IDENTICAL if binary.same else BINARY_DIFFER)
    except (InputError, search.SearchError) as error:
        return PairResult(old, new, error=str(error))
    except Exception as error:  # a fault of ours must not stop the other pairs
        return PairResult(old, new, error=f"{quoting.shown(old)} and {quoting.shown(new)}: "
                                          f"cannot be compared "
                                          f"({type(error).__name__}: {error})")


def compare_pair(old, new, options=None, page_path=None) -> PairResult:
    """Compares `old` and `new` as the command compares two files: each a
    path, or (name, bytes) of a text already read.

    `options` are keyword arguments of `comparison.compare` (the command's defaults
    for those left out).  With `page_path`, the result carries the HTML page
    that the report names by that path, for the caller to write.
    """
    def made(aligned, summary, page):
        return PairResult(_named(old), _named(new), report=json_report.to_json(aligned, summary),
                          page=page)

    return _compared(old, new, options, page_path, made)


def write_result_page(result: PairResult, path) -> PairResult:
    """Writes the page that `result` carries to `path` and drops it from the
    result.  A page that cannot be written fails its pair, with the message a
    single comparison prints."""
    try:
        output.write_page(path, result.page)
    except InputError as error:
        return PairResult(result.old, result.new, error=str(error))
    result.page = None
    return result


class Task(NamedTuple):
    """A pair of a batch, and how to compare it and what to make of it."""
    pair: Pair
    options: Optional[dict]
    page_path: Optional[str]
    rendering: Rendering = Rendering()


def with_page_written(task: Task, result: PairResult) -> PairResult:
    """`result` once the page it carries is written where `task` says; a
    pair whose page cannot be written is failed, and its text made again."""
    if result.page is None:
        return result
    written = write_result_page(result, task.page_path)
    if written.failed:
        written.text = pair_text(task.pair, written, task.rendering, task.page_path)
    return written


def _view_text(pair, result, view, changes):
    """A pair's in-place view under a header naming both files (and git's
    mode lines, for a pair that has them); binary files that differ, alone
    when their modes stayed, as diff -r lists them; nothing when nothing
    changed."""
    modes = pair.modes.lines() if pair.modes is not None else []
    binary = result.binary_line() + "\n" if result.binary == BINARY_DIFFER else ""
    if not (modes or changes):
        return binary
    header = [f"blockalign {quoting.shown(pair.old)} {quoting.shown(pair.new)}", *modes]
    if view.colour:
        header = [f"{in_place.FILE}{line}{in_place.RESET}" for line in header]
    return "".join(line + "\n" for line in header) + binary + changes


def pair_text(pair: Pair, result: PairResult, rendering: Rendering, page_path=None,
              changes="") -> str:
    """What the batch writes of a pair on standard output, as `rendering`
    says: for the view, `changes` are the pair's changes and its summary
    line ("" when nothing changed).  A failed pair writes nothing there
    (its error line goes to standard error) except in JSON."""
    if rendering.json:
        names = (pair.old, pair.new, page_path or "") if result.compared else None
        return json_report.json_text(result.json_object(), names=names) + "\n"
    if result.failed:
        return ""
    if rendering.view is not None:
        return _view_text(pair, result, rendering.view, changes)
    if result.binary is not None:
        return result.binary_line() + "\n"
    shown = result.figures
    return (f"{quoting.shown(pair.label)}: {shown.paired} paired, {shown.moved} moved, "
            f"{shown.deleted} deleted, {shown.inserted} inserted {shown.unit}; "
            f"{cost_shown(shown)}, {shown.nodes_expanded} nodes expanded, "
            f"{seconds_shown(shown.seconds)}\n")


def compare_item(pair: Pair, options, page_path, rendering: Rendering = Rendering()) -> PairResult:
    """One pair of a batch: the result without its report, which can be
    large, but with its figures and the text the batch writes of it."""
    if pair.error is not None:
        result = PairResult(pair.old, pair.new, error=pair.error, modes=pair.modes)
        result.text = pair_text(pair, result, rendering, page_path)
        return result

    def made(aligned, summary, page):
        result = PairResult(pair.old, pair.new, page=page, figures=figures(aligned, summary),
                            modes=pair.modes)
        changes = ""
        if rendering.json:
            result.report = json_report.to_json(aligned, summary)
        elif rendering.view is not None:
            changes = in_place.changes(aligned, rendering.view)
            changes = changes and changes + in_place.summary_line(aligned, summary)
        result.text = pair_text(pair, result, rendering, page_path, changes)
        result.report = None
        return result

    sources = ((pair.old, pair.new) if pair.texts is None
               else tuple(zip((pair.old, pair.new), pair.texts)))
    result = _compared(*sources, options, page_path, made)
    result.modes = pair.modes
    if result.text is None:  # binary, or failed
        result.text = pair_text(pair, result, rendering, page_path)
    return result
