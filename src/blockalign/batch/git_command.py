"""`git blockalign` (the command `git-blockalign`): every file that differs
between two git revisions, or between a revision (or the index) and the work
tree, compared as the batch compares pairs.

git also runs it as its external diff (`diff.external`, or a driver's
`diff.<driver>.command`), with a file's seven arguments, or nine for a
rename; it then prints that one comparison.
"""

import os
import re
import sys

from .. import __version__, cli, options
from ..progress import Progress
from ..reading import units
from ..reading.units import InputError
from . import command, git
from .work import Modes

PROG = "git blockalign"

# git's arguments to an external diff: path old-file old-hex old-mode
# new-file new-hex new-mode, then new-path and a message for a rename; a
# missing side is /dev/null with "." for its hex and mode.
_HEX = re.compile(r"\.|[0-9a-f]{40}|[0-9a-f]{64}")
_MODE = re.compile(r"\.|[0-7]{6}")


def parser():
    p = options.ArgumentParser(
        prog=PROG, usage=f"{PROG} [OPTIONS] [REV1 [REV2]] [-- PATH...]",
        description="Compare every file that differs between two git revisions, as "
        "blockalign compares two texts: with one revision, that revision against the work "
        "tree; with none, the index against the work tree, as git diff takes them. Renamed "
        "files are compared with their old selves, added and deleted files with an empty "
        "text. git also runs it as its external diff (diff.external).")
    p.add_argument("revisions", nargs="*", metavar="REV",
                   help="none, one or two revisions (A..B and A...B as git diff takes them)")
    p.add_argument("--cached", "--staged", action="store_true",
                   help="compare the index, not the work tree, with the revision (default: "
                   "HEAD), as git diff --cached does")
    options.add_comparison_options(p)
    options.add_batch_options(p)
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def _decide_colour(args):
    """`--color=auto` as git decides it for its own diffs, NO_COLOR aside: in
    git's pager, where git runs an external diff, and by git's settings."""
    if args.color == "auto" and not (args.json or args.format == "summary"):
        terminal = sys.stdout.isatty()
        wanted = not os.environ.get("NO_COLOR") and git.colour_wanted(terminal)
        args.color = "always" if wanted else "never"


def _external_diff_fields(argv):
    """git's arguments at the end of `argv`, when git runs us as its external
    diff; None otherwise.  They are taken off before the options are parsed,
    since the repository's paths may look like options."""
    for count in (9, 7):
        fields = argv[-count:]
        if (len(fields) == count and all(map(_HEX.fullmatch, fields[2:6:3]))
                and all(map(_MODE.fullmatch, fields[3:7:3]))):
            return fields
    return None


def _external_diff(args, fields, usage_error):
    """One file of git's diff: the old and new sides in the files git wrote
    (or the work tree's), named as git names them (a/PATH, b/PATH), under
    git's mode lines; a file whose type changed is shown deleted, then
    added, as git shows it.  A file whose diff driver has a textconv command
    is compared as that command's output, as `git diff` compares it."""
    if args.jobs is not None or args.dask is not None or args.html or args.cached:
        usage_error("-j, --dask, --html and --cached apply to revisions, "
                    "not to git's external diff")
    path, old_file, old_hex, old_mode, new_file, new_hex, new_mode, *renamed = fields
    old = None if old_mode == "." else git.Side(old_mode, old_hex, path)
    new = None if new_mode == "." else git.Side(new_mode, new_hex, renamed[0] if renamed else path)
    try:
        commands = git.textconv_commands()
        textconv = git.converters(sorted({side.path for side in (old, new) if side is not None
                                          and side.kind == git.REGULAR}), commands)
        texts = []
        for side, file, prefix in zip((old, new), (old_file, new_file), ("a/", "b/")):
            if side is None:
                texts.append((git.ABSENT, b""))
                continue
            command = textconv.get(side.path) if side.kind == git.REGULAR else None
            # git wrote the side to `file`, which the converter reads itself.
            texts.append((prefix + side.path, units.read_data(file)[1] if command is None
                          else git.converted(command, side.path, file=file)))
    except InputError as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return cli.EXIT_BAD_INPUT
    _decide_colour(args)
    # (texts, modes) of each comparison shown.
    if old is not None and new is not None and old.kind != new.kind:
        nothing = (git.ABSENT, b"")
        comparisons = [([texts[0], nothing], Modes(old.mode, None)),
                       ([nothing, texts[1]], Modes(None, new.mode))]
    else:
        comparisons = [(texts, Modes(old and old.mode, new and new.mode))]
    # git's pager holds the terminal: no progress line.  Binary files are a
    # line, as git's own diff gives them.
    return max(cli.compare_and_print(args, compared, prog=PROG, progress=Progress(active=False),
                                     binary_listed=True, modes=modes)
               for compared, modes in comparisons)


def main(argv=None):
    cli.print_any_name()
    argv = sys.argv[1:] if argv is None else list(argv)
    options = parser()
    fields = _external_diff_fields(argv)
    if fields is not None:
        args = options.parse_args(argv[:-len(fields)])
        if args.revisions:
            options.error("unexpected arguments before git's external diff arguments")
        return _external_diff(args, fields, options.error)

    separated = "--" in argv
    paths = []
    if separated:  # as git takes it: everything after "--" is a path
        at = argv.index("--")
        argv, paths = argv[:at], argv[at + 1:]
    args = options.parse_intermixed_args(argv)

    def check(revisions):
        most = 1 if args.cached else 2
        if len(revisions) > most or (args.cached and ".." in "".join(revisions)):
            options.error("give at most one revision with --cached" if args.cached
                          else "give at most two revisions")

    if separated:
        check(args.revisions)
    _decide_colour(args)

    def gather():
        git.check_repository()
        revisions = args.revisions
        if not separated:
            revisions, found = git.split_arguments(revisions)
            paths.extend(found)
            check(revisions)
        return git.source(revisions, paths, blobs, cached=args.cached)

    with git.Blobs() as blobs:
        return command.run(args, options.error, gather, prog=PROG)


if __name__ == "__main__":
    sys.exit(main())
