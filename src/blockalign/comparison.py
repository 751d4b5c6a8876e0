"""One comparison of two texts: the command's options and the keyword
arguments of compare() they stand for, the comparison itself, and the
writing of its page.  The command (cli) and the batch both build on it."""

import argparse
import codecs
import os
import sys
import tempfile
import time

from . import __version__, alignment, html, inputs, report, runs, samples, units
from .progress import Progress
from .units import InputError

# The shortest run that makes a block, by unit, measured on revisions of real
# documents (see docs/method.md): shorter runs of words pair stray common words
# and multiply the candidate pairings; longer ones leave out short phrases
# that revisions keep.
DEFAULT_MINIMUM_RUN = {"lines": 1, "sentences": 1, "words": 3}


def _weights(value):
    parts = value.split(",")
    try:
        weights = tuple(float(p) for p in parts)
    except ValueError:
        weights = ()
    if len(weights) != 3:
        raise argparse.ArgumentTypeError(f"expected three numbers X,Y,Z, got {value!r}")
    return weights


def _at_least_one(expected):
    """An argument type: a whole number, 1 or more, else "expected ..., got ..."."""
    def whole_number(value):
        try:
            number = int(value)
        except ValueError:
            number = 0
        if number < 1:
            raise argparse.ArgumentTypeError(f"expected {expected}, got {value!r}")
        return number

    return whole_number


def parser():
    p = argparse.ArgumentParser(
        prog="blockalign",
        description="Compare two texts block by block: a block is a run of units (lines, "
        "sentences or words, white space normalised) that both texts hold, the longest "
        "runs chosen first. Reports the blocks paired in order, the blocks that moved, "
        "and the text inserted and deleted. Without files, compares two built-in sample "
        "revisions.",
    )
    p.add_argument("files", nargs="*", metavar="FILE",
                   help="text 1 and text 2 (UTF-8; '-' for standard input, as one of "
                   "them); none for the built-in sample; two directories to compare every "
                   "pair of files with the same relative path")
    p.add_argument("--unit", choices=units.UNIT_KINDS, default="lines",
                   help="what a block is made of (default: lines)")
    p.add_argument("--blocks", choices=("runs", "units"), default="runs",
                   help="runs: a block is a run of units that both texts hold (default); "
                   "units: every unit that occurs in both texts is a block of its own")
    p.add_argument("--min-run", metavar="N",
                   type=_at_least_one("a whole number of units, 1 or more"),
                   help="the shortest run that makes a block (default: %s)" % ", ".join(
                       f"{n} for {kind}" for kind, n in DEFAULT_MINIMUM_RUN.items()))
    p.add_argument("--weights", type=_weights, default=inputs.DEFAULT_COEFF, metavar="X,Y,Z",
                   help="weights of the scores f_x, f_y and f_z of the cost "
                   "(default: %s)" % ",".join(f"{c:g}" for c in inputs.DEFAULT_COEFF))
    p.add_argument("--basic", action="store_true",
                   help="price candidates with the search's basic cost (moved text plus "
                   "what can no longer be paired) instead of fct_cout (MO false)")
    p.add_argument("--count-evaluations", action="store_true",
                   help="count the candidates evaluated and the selections from the search's "
                   "messages; slower, as the search then runs its general path")
    p.add_argument("--json", action="store_true", help="print the alignment and summary as JSON")
    p.add_argument("--html", metavar="PAGE", help="also write a side-by-side HTML page to PAGE "
                   "(for many pairs: a directory, one page per pair and index.html)")
    p.add_argument("--list", metavar="PAIRS", help="compare the pairs of paths listed in PAIRS, "
                   "one tab-separated pair a line ('-' for standard input)")
    p.add_argument("--exclude", action="append", default=[], metavar="PATTERN",
                   help="for two directories: leave out the files and directories whose "
                        "name matches the shell pattern PATTERN, as diff -x does (repeatable)")
    p.add_argument("-j", "--jobs", type=_at_least_one("a positive whole number"), metavar="N",
                   help="for many pairs: N comparisons at once (default: every core)")
    p.add_argument("--dask", metavar="SCHEDULER_ADDRESS",
                   help="for many pairs: run the comparisons on a Dask distributed cluster")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


STANDARD_INPUT = "-"


def _load(path, kind, standard_input):
    if standard_input and path == STANDARD_INPUT:
        if sys.stdin is None:
            raise InputError(path, "cannot be read (standard input is closed)")
        try:
            data = sys.stdin.buffer.read()
        except OSError as error:
            raise InputError(path, f"cannot be read ({error.strerror or error})") from None
        return units.cut(path, units.decode(path, data), kind)
    return units.load(path, kind)


def _load_texts(files, kind, standard_input=False):
    if not files:
        return (units.cut(samples.FIRST_NAME, samples.FIRST, kind),
                units.cut(samples.SECOND_NAME, samples.SECOND, kind))
    return _load(files[0], kind, standard_input), _load(files[1], kind, standard_input)


def write_page(path, content):
    directory = os.path.dirname(os.path.abspath(path))
    try:
        if os.path.isdir(path):
            raise IsADirectoryError(path)
        fd, temporary = tempfile.mkstemp(prefix=".blockalign-", suffix=".html", dir=directory)
    except FileNotFoundError:
        raise InputError(path, "cannot write the page (no such directory)") from None
    except IsADirectoryError:
        raise InputError(path, "cannot write the page (is a directory)") from None
    except OSError as error:
        raise InputError(path, f"cannot write the page ({error.strerror or error})") from None
    try:
        # A file name that is not valid UTF-8 shows as escapes.
        with os.fdopen(fd, "w", encoding="utf-8", errors=SHOWN_AS_ESCAPES) as handle:
            handle.write(content)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if not isinstance(error, OSError):
            raise
        raise InputError(path, f"cannot write the page ({error.strerror or error})") from None


def compare_options(args):
    """The keyword arguments of compare() that the command-line options set."""
    return {"kind": args.unit, "coeff": args.weights, "mo": not args.basic,
            "blocks": args.blocks, "min_run": args.min_run,
            "count_evaluations": args.count_evaluations}


def compare(files, kind="lines", coeff=inputs.DEFAULT_COEFF, mo=True, progress=None,
            html_path=None, *, blocks="runs", min_run=None, count_evaluations=False,
            standard_input=False):
    """Runs the whole comparison; returns (alignment, summary, page or None).

    `blocks` is "runs" or "units"; `min_run` the shortest run (default: the
    unit's own); `count_evaluations` counts the search's messages; with
    `standard_input`, a file named "-" is read from standard input."""
    progress = progress or Progress(active=False)
    timings = {}
    started = time.perf_counter()
    text1, text2 = _load_texts(files, kind, standard_input)
    timings["read"] = time.perf_counter() - started

    started = time.perf_counter()
    if blocks == "runs":
        progress.finding_runs()
        minimum = min_run if min_run is not None else DEFAULT_MINIMUM_RUN[kind]
        found = runs.run_blocks(text1.units.texts, text2.units.texts, kind, minimum)
    elif blocks == "units":
        found = None
    else:
        raise ValueError(f"unknown blocks {blocks!r}")
    timings["blocks"] = time.perf_counter() - started

    started = time.perf_counter()
    try:
        search_inputs = inputs.build(text1, text2, coeff=coeff, mo=mo, progress=progress.building,
                                     blocks=found)
    finally:
        progress.clear()
    timings["inputs"] = time.perf_counter() - started

    with progress.search():
        outcome = alignment.run(search_inputs, on_selection=progress.searching,
                                count=count_evaluations)
    timings["search"] = outcome.seconds

    started = time.perf_counter()
    aligned = report.align(text1, text2, search_inputs, outcome.chain)
    summary = report.Summary(
        cost=outcome.cost,
        goal=outcome.best,
        mo=search_inputs.MO,
        coeff=search_inputs.coeff,
        nodes_expanded=outcome.nodes_expanded,
        selections=outcome.selections,
        candidates_evaluated=outcome.candidates,
        candidate_pairings=search_inputs.candidate_count,
        timings=timings,
        html=html_path,
        minimum_run=search_inputs.minimum_run,
    )
    content = html.page(aligned, summary) if html_path else None
    timings["report"] = time.perf_counter() - started
    return aligned, summary, content


def _shown_as_escapes(error):
    """Encoding error handler: a byte of a file name that is not valid UTF-8
    (decoded as a lone surrogate) shows as \\xNN, any other lone surrogate
    as \\uNNNN."""
    if not isinstance(error, UnicodeEncodeError):
        raise error
    shown = [f"\\x{code - 0xDC00:02x}" if 0xDC80 <= code <= 0xDCFF else f"\\u{code:04x}"
             for code in map(ord, error.object[error.start:error.end])]
    return "".join(shown), error.end


SHOWN_AS_ESCAPES = "blockalign.escapes"
codecs.register_error(SHOWN_AS_ESCAPES, _shown_as_escapes)
