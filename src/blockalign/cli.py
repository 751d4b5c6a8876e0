"""The `blockalign` command: one comparison, or many pairs (batch_command)."""

import os
import sys

from . import alignment, report
from .comparison import (SHOWN_AS_ESCAPES, STANDARD_INPUT, compare, compare_options, parser,
                         write_page)
from .progress import Progress
from .units import InputError

EXIT_OK, EXIT_FAILURE, EXIT_BAD_INPUT = 0, 1, 2


def _print_any_name():
    """Lets the standard streams print file names that are not valid UTF-8,
    as escapes, where they would otherwise stop the command half-way through
    its output."""
    for stream in (sys.stdout, sys.stderr):
        if getattr(stream, "errors", None) == "strict" and hasattr(stream, "reconfigure"):
            stream.reconfigure(errors=SHOWN_AS_ESCAPES)


def main(argv=None):
    _print_any_name()
    args = parser().parse_args(argv)
    if args.list is not None or (len(args.files) == 2 and all(map(os.path.isdir, args.files))):
        from . import batch_command
        return batch_command.main(args, parser().error)
    if len(args.files) not in (0, 2):
        parser().error("give two files (text 1 and text 2), or none for the built-in sample")
    if args.jobs is not None or args.dask is not None:
        parser().error("-j and --dask apply to many pairs: two directories or --list")
    if args.exclude:
        parser().error("--exclude applies to two directories")
    if args.files.count(STANDARD_INPUT) > 1:
        parser().error("standard input ('-') can be only one of the two texts")
    try:
        aligned, summary, page = compare(args.files, **compare_options(args),
                                         progress=Progress(), html_path=args.html,
                                         standard_input=True)
        if page is not None:
            write_page(args.html, page)
    except InputError as error:
        print(f"blockalign: error: {error}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except alignment.SearchError as error:
        print(f"blockalign: error: {error}", file=sys.stderr)
        return EXIT_FAILURE
    except KeyboardInterrupt:
        print("blockalign: interrupted", file=sys.stderr)
        return 130

    if args.json:
        output = report.json_text(report.to_json(aligned, summary), indent=2,
                                  names=[*args.files, args.html or ""]) + "\n"
    else:
        output = report.format_text(aligned, summary)
    try:
        sys.stdout.write(output)
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (e.g. `| head`): not an error of ours.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    return EXIT_OK
