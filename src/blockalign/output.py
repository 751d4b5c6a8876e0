"""What the command writes: pages written whole or not at all, standard
output that outlives a reader gone away or a write that fails, and file
names that are not valid UTF-8 shown as escapes."""

import codecs
import errno
import os
import sys
import tempfile

from .reading.units import InputError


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


def write_page(path, content):
    """Writes `content`, a str or an iterable of str written as they come
    (a page made as it is written), to `path`: the whole page, or none and
    an InputError naming what stopped it."""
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
            if isinstance(content, str):
                handle.write(content)
            else:
                for part in content:
                    handle.write(part)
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


def _git_true(value):
    """A value git reads as true (git's own pager sets GIT_PAGER_IN_USE=true)."""
    value = value.strip().lower()
    if value in ("true", "yes", "on"):
        return True
    try:
        return int(value) != 0
    except ValueError:
        return False


def colour_wanted(choice):
    """Whether `--color=choice` colours standard output: always, never, or
    auto as git and grep decide it, when standard output is a terminal or
    git's pager (git runs external diffs and subcommands with their output
    to it), the terminal is not dumb, and NO_COLOR is unset or empty
    (no-color.org)."""
    if choice != "auto":
        return choice == "always"
    if os.environ.get("NO_COLOR") or os.environ.get("TERM", "dumb") == "dumb":
        return False
    try:
        terminal = sys.stdout.isatty()
    except (AttributeError, ValueError):
        terminal = False
    return terminal or _git_true(os.environ.get("GIT_PAGER_IN_USE", ""))


# What went wrong writing standard output (its strerror), until reported;
# and the stream whose output goes nowhere since.
_failure = None
_discarded = None


def _discard_output():
    """Standard output goes to /dev/null from here, what the stream holds
    included: nothing is written again, and the interpreter's last flush
    (or a worker's, forked with a copy of the stream) finds nothing to fail
    on."""
    global _discarded
    _discarded = sys.stdout
    try:
        fd = sys.stdout.fileno()
    except (AttributeError, ValueError, OSError):
        return
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, fd)
    os.close(devnull)
    try:
        sys.stdout.flush()
    except (OSError, ValueError):
        pass


def guarded(write, *arguments):
    """Calls `write` (which writes to standard output) and flushes, so that
    what it wrote is out at once.  A reader that went away (`| head`) is not
    an error of ours: the rest goes nowhere.  Any other error (a full disk,
    a standard output that is closed) is noted, for the command to report
    in one line at its end (report_failure), and the rest goes nowhere too,
    so that the command goes on to what it writes elsewhere (pages)."""
    global _failure
    if sys.stdout is None:  # closed when the command started
        _failure = _failure or os.strerror(errno.EBADF)
        return
    if sys.stdout is _discarded:
        return
    try:
        write(*arguments)
        sys.stdout.flush()
    except BrokenPipeError:
        _discard_output()
    except OSError as error:
        _failure = _failure or error.strerror or str(error)
        _discard_output()


def write_out(text):
    guarded(sys.stdout.write if sys.stdout is not None else None, text)


def output_lost():
    """Whether standard output goes nowhere (its reader went away, or it
    failed): what is left to write can be left unmade."""
    return sys.stdout is None or sys.stdout is _discarded


def report_failure(prog, status):
    """The command's status once its output is written: an error writing
    standard output is one line on standard error and status 2 (unless the
    command was interrupted, which says so itself)."""
    global _failure
    failure, _failure = _failure, None
    if failure is None or status == 130:
        return status
    print(f"{prog}: error: writing the output: {failure}", file=sys.stderr)
    return 2


def finish(prog, status):
    """Flushes standard output, then report_failure()."""
    if sys.stdout is not None:
        guarded(lambda: None)
    return report_failure(prog, status)
