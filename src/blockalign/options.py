"""The command's options, and the keyword arguments of compare() they stand for."""

import argparse
import math
import sys

from . import __version__, output
from .alignment.align import DEFAULT_MIN_MOVE
from .blocks import inputs
from .reading import units

# The shortest run that makes a block, by unit, measured on revisions of real
# documents (see docs/method.md): shorter runs of words pair stray common words
# and multiply the candidate pairings; longer ones leave out short phrases
# that revisions keep.
DEFAULT_MINIMUM_RUN = {"lines": 1, "sentences": 1, "words": 3}


class ArgumentParser(argparse.ArgumentParser):
    """argparse's parser, whose help and version are written as the command
    writes standard output: an error writing them is the command's one line
    (output.guarded), not a traceback."""

    def _print_message(self, message, file=None):
        if message and file is sys.stdout:  # None where standard output is closed
            output.write_out(message)
        else:
            super()._print_message(message, file)


def _weights(value):
    parts = value.split(",")
    try:
        weights = tuple(float(p) for p in parts)
    except ValueError:
        weights = ()
    if len(weights) != 3 or not all(map(math.isfinite, weights)):
        raise argparse.ArgumentTypeError(f"expected three finite numbers X,Y,Z, got {value!r}")
    return weights


def _at_least(least, expected):
    """An argument type: a whole number, `least` or more, else "expected ..., got ..."."""
    def whole_number(value):
        try:
            number = int(value)
        except ValueError:
            number = least - 1
        if number < least:
            raise argparse.ArgumentTypeError(f"expected {expected}, got {value!r}")
        return number

    return whole_number


def _encoding(name):
    try:
        "".encode(name)  # a text encoding, unlike base64 (which lookup() knows too)
    except (LookupError, UnicodeError):
        raise argparse.ArgumentTypeError(
            f"expected a text encoding that Python knows (such as latin-1, cp1252, utf-16), "
            f"got {name!r}") from None
    return name


def parser():
    p = ArgumentParser(
        prog="blockalign",
        description="Compare two texts block by block: a block is a run of units (lines, "
        "sentences or words, white space normalised) that both texts hold, the longest "
        "runs chosen first. Reports the blocks paired in order, the blocks that moved, "
        "and the text inserted and deleted. Without files, compares two built-in sample "
        "revisions.",
    )
    p.add_argument("files", nargs="*", metavar="FILE",
                   help="text 1 and text 2 ('-' for standard input, as one of them); none "
                   "for the built-in sample; two directories to compare every pair of files "
                   "with the same relative path")
    add_comparison_options(p)
    p.add_argument("--list", metavar="PAIRS", help="compare the pairs of paths listed in PAIRS, "
                   "one tab-separated pair a line ('-' for standard input)")
    p.add_argument("--exclude", action="append", default=[], metavar="PATTERN",
                   help="for two directories: leave out the files and directories whose "
                        "name matches the shell pattern PATTERN, as diff -x does (repeatable)")
    add_batch_options(p)
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def add_comparison_options(p):
    """How two texts are compared and reported: the options of one comparison
    that every command shares."""
    p.add_argument("--unit", choices=units.UNIT_KINDS, default="lines",
                   help="what a block is made of (default: lines)")
    p.add_argument("--encoding", metavar="NAME", type=_encoding,
                   help="the encoding of texts without a byte-order mark: any that Python "
                   "knows (default: UTF-8); a mark for UTF-8, UTF-16 or UTF-32 is always "
                   "honoured")
    p.add_argument("--blocks", choices=("runs", "units"), default="runs",
                   help="runs: a block is a run of units that both texts hold (default); "
                   "units: every unit that occurs in both texts is a block of its own")
    p.add_argument("--min-run", metavar="N",
                   type=_at_least(1, "a whole number of units, 1 or more"),
                   help="the shortest run that makes a block (default: %s)" % ", ".join(
                       f"{n} for {kind}" for kind, n in DEFAULT_MINIMUM_RUN.items()))
    p.add_argument("--min-move", metavar="CHARS", default=DEFAULT_MIN_MOVE,
                   type=_at_least(0, "a whole number, 0 or more"),
                   help="report a moved run only if it holds at least CHARS letters or digits; "
                   "shorter ones are deleted and inserted, or paired where they stand in order "
                   "(default: %(default)s; 0: every move)")
    p.add_argument("--weights", type=_weights, default=inputs.DEFAULT_COEFF, metavar="X,Y,Z",
                   help="weights of the scores f_x, f_y and f_z of the cost "
                   "(default: %s)" % ",".join(f"{c:g}" for c in inputs.DEFAULT_COEFF))
    p.add_argument("--basic", action="store_true",
                   help="price candidates with the search's basic cost (moved text plus "
                   "what can no longer be paired) instead of fct_cout (MO false)")
    p.add_argument("--count-evaluations", action="store_true",
                   help="count the candidates evaluated and the selections from the search's "
                   "messages; slower, as the search then runs its general path")
    spaces = p.add_argument_group(
        "white space", "by lines, how lines compare (the view, the counts and --exit-code "
        "follow it; blocks are found with white space normalised whatever it is): byte for "
        "byte by default, line end included, as diff and git compare them")
    spaces.add_argument("-w", "--ignore-all-space", action="store_true",
                        help="ignore white space when comparing lines")
    spaces.add_argument("-b", "--ignore-space-change", action="store_true",
                        help="ignore changes in the amount of white space, and white space "
                        "at the end of a line")
    spaces.add_argument("--ignore-space-at-eol", action="store_true",
                        help="ignore changes in white space at the end of a line")
    spaces.add_argument("--ignore-cr-at-eol", action="store_true",
                        help="ignore a carriage return at the end of a line")
    p.add_argument("--format", choices=("diff", "summary"), default="diff",
                   help="the text output: diff, the changes in place as a unified diff shows "
                   "them, by lines, or inline by words and sentences (default); summary, the "
                   "paired, moved, deleted and inserted runs listed apart, with the search's "
                   "figures")
    p.add_argument("-U", "--context", type=_at_least(0, "a whole number of lines, 0 or more"),
                   default=3, metavar="N",
                   help="lines of context around each change in the diff (default: 3)")
    p.add_argument("--color", choices=("auto", "always", "never"), default="auto",
                   help="colour the diff: auto (default) when standard output is a terminal "
                   "(or git's pager) and NO_COLOR is not set")
    p.add_argument("--exit-code", action="store_true",
                   help="exit with status 1 when the texts differ (a unit moved, deleted or "
                   "inserted; for many pairs, in any pair, or a file on one side only) and 0 "
                   "when they do not, as git diff --exit-code; trouble stays 2")
    p.add_argument("--json", action="store_true", help="print the alignment and summary as JSON")
    p.add_argument("--html", metavar="PAGE", help="also write a side-by-side HTML page to PAGE "
                   "(for many pairs: a directory, one page per pair and index.html)")


def add_batch_options(p):
    """How many pairs are compared at once."""
    p.add_argument("-j", "--jobs", type=_at_least(1, "a positive whole number"), metavar="N",
                   help="for many pairs: N comparisons at once (default: as many as the "
                   "pairs can use, up to every core)")
    p.add_argument("--dask", metavar="SCHEDULER_ADDRESS",
                   help="for many pairs: run the comparisons on a Dask distributed cluster")


def compare_options(args):
    """The keyword arguments of compare() that the command-line options set."""
    return {"kind": args.unit, "coeff": args.weights, "mo": not args.basic,
            "blocks": args.blocks, "min_run": args.min_run,
            "count_evaluations": args.count_evaluations, "encoding": args.encoding,
            "min_move": args.min_move, "whitespace": whitespace(args)}


def whitespace(args):
    """How lines compare, from the white-space options."""
    return units.Whitespace(all_space=args.ignore_all_space,
                            space_change=args.ignore_space_change,
                            space_at_eol=args.ignore_space_at_eol,
                            cr_at_eol=args.ignore_cr_at_eol)
