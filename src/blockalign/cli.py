"""The `blockalign` command: one comparison, or many pairs (batch.command)."""

import os
import sys
import time

from . import interrupts, output
from .alignment import model, search
from .comparison import STANDARD_INPUT, compare
from .options import compare_options, parser
from .progress import Progress
from .reading.units import BinaryContent, InputError
from .views import in_place, json_report, summary as summary_view

EXIT_OK, EXIT_FAILURE, EXIT_BAD_INPUT = 0, 1, 2
EXIT_DIFFERENT = 1  # with --exit-code, which leaves 1 to this alone


def print_any_name():
    """Lets the standard streams print file names that are not valid UTF-8,
    as escapes, where they would otherwise stop the command half-way through
    its output, or (under a C locale, whose streams take them back to their
    bytes) write those bytes raw."""
    for stream in (sys.stdout, sys.stderr):
        if (getattr(stream, "errors", None) in ("strict", "surrogateescape")
                and hasattr(stream, "reconfigure")):
            stream.reconfigure(errors=output.SHOWN_AS_ESCAPES)


def main(argv=None):
    """The command: returns its exit status.  Ctrl-C is one line and status
    130; an error writing standard output, one line and status 2."""
    print_any_name()
    try:
        status = _command(argv)
    except KeyboardInterrupt:
        return interrupts.interrupted("blockalign")
    return output.report_failure("blockalign", status)


def _command(argv):
    args = parser().parse_args(argv)
    if args.list is not None or (len(args.files) == 2 and all(map(os.path.isdir, args.files))):
        from .batch import command
        return command.main(args, parser().error)
    if len(args.files) not in (0, 2):
        parser().error("give two files (text 1 and text 2), or none for the built-in sample")
    if args.jobs is not None or args.dask is not None:
        parser().error("-j and --dask apply to many pairs: two directories or --list")
    if args.exclude:
        parser().error("--exclude applies to two directories")
    if args.files.count(STANDARD_INPUT) > 1:
        parser().error("standard input ('-') can be only one of the two texts")
    return compare_and_print(args, args.files)


def compare_and_print(args, files, prog="blockalign", progress=None, binary_listed=False,
                      modes=None):
    """One comparison of `files` (two paths, or (name, bytes) of texts read
    already) as the options `args` say, printed; returns the exit status.
    Binary files are an error, or with `binary_listed` a line as a batch
    lists them.  With `modes` (a `batch.work.Modes`, git's), the view is
    led by git's mode lines, and is only those when the texts are the same,
    as a batch shows a pair; the JSON has them too."""
    names = [file if isinstance(file, str) else file[0] for file in files]
    colour = output.colour_wanted(args.color)
    meta = "".join(f"{in_place.FILE}{line}{in_place.RESET}\n" if colour else f"{line}\n"
                   for line in (modes.lines() if modes is not None else []))
    try:
        aligned, summary, page = compare(files, **compare_options(args),
                                         progress=progress or Progress(), html_path=args.html,
                                         standard_input=True, page_parts=True)
        if page is not None:  # made as it is written, and timed so
            started = time.perf_counter()
            output.write_page(args.html, page)
            summary.timings["report"] += time.perf_counter() - started
    except BinaryContent as binary:
        if not binary_listed:
            print(f"{prog}: error: {binary}", file=sys.stderr)
            return EXIT_BAD_INPUT
        from .batch import work
        line = work.PairResult(*names, binary=work.BINARY_IDENTICAL if binary.same
                               else work.BINARY_DIFFER).binary_line() + "\n"
        if modes is not None:  # as a batch shows the pair
            line = ("" if args.json else meta) + ("" if binary.same else line)
        output.write_out(line)
        return EXIT_DIFFERENT if args.exit_code and not binary.same else EXIT_OK
    except InputError as error:
        print(f"{prog}: error: {error}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except search.SearchError as error:
        print(f"{prog}: error: {error}", file=sys.stderr)
        return EXIT_BAD_INPUT if args.exit_code else EXIT_FAILURE
    except KeyboardInterrupt:
        return interrupts.interrupted(prog)

    if args.json:  # written as it is made
        for part in json_report.report_parts(
                aligned, summary, indent=2, names=[*names, args.html or ""],
                leading=modes.json_fields() if modes is not None else None):
            if output.output_lost():
                break
            output.write_out(part)
        output.write_out("\n")
    elif args.format == "summary":
        output.write_out(summary_view.render(aligned, summary))
    elif modes is not None:
        changes = in_place.changes(aligned, in_place.Settings(args.context, colour))
        output.write_out(meta + (changes and changes + in_place.summary_line(aligned, summary)))
    else:
        output.write_out(in_place.render(aligned, summary, in_place.Settings(args.context, colour)))
    if args.exit_code and model.differs(aligned):
        return EXIT_DIFFERENT
    return EXIT_OK
