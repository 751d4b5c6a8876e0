"""Ctrl-C at any moment of a command: one line on standard error,
`PROG: interrupted`, and status 130, never a traceback.

A command goes through three stages.  While it starts (the imports, which
take a tenth of a second), Ctrl-C ends it at once.  While it works, Ctrl-C
raises KeyboardInterrupt, which the command catches to clean up after
itself (a page half written, a batch's workers) before it reports.  Once
its work is done, Ctrl-C ends it at once again, so that the interpreter's
shutdown never meets one.  Where SIGINT was ignored when the command
started (a background job), it stays ignored.

Only the standard library's lightest modules are imported here: this runs
first."""

import atexit
import os
import signal
import sys
import threading

INTERRUPTED = 130

_prog = "blockalign"
_started = False  # by start(): the process is the command's own
_ignored = False  # SIGINT was ignored when the command started
_reported = False


def _report():
    """Writes the line: in the command's own process once, straight to the
    file (no stream, which the signal may have cut in the middle of a
    write, is touched); called as a function (cli.main in a program of its
    own), on sys.stderr each time."""
    global _reported
    if not _started:
        print(f"{_prog}: interrupted", file=sys.stderr)
    elif not _reported:
        _reported = True
        try:
            os.write(2, f"{_prog}: interrupted\n".encode("utf-8", "replace"))
        except OSError:
            pass


def _exit_at_once(signum, frame):
    _report()
    os._exit(INTERRUPTED)


def _handle(handler):
    if _started and not _ignored:
        signal.signal(signal.SIGINT, handler)


def _keep_standard_files():
    """Standard files closed when the command started are opened on
    /dev/null, so that no file the command opens takes their numbers (and a
    child's standard output, say, is not a text being read).  Python has
    set the stream of a closed one to None already; the output module
    reports standard output's."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            opened = os.open(os.devnull, os.O_RDWR)
            if opened != fd:
                os.dup2(opened, fd)
                os.close(opened)


def start(prog):
    """The command's first step: from here Ctrl-C ends it at once, with
    `prog`'s line.  The wrapper scripts start Python with SIGINT blocked,
    so that a Ctrl-C during the interpreter's own start waits for this."""
    global _prog, _started, _ignored
    _prog, _started = prog, True
    _ignored = signal.getsignal(signal.SIGINT) == signal.SIG_IGN
    _handle(_exit_at_once)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    _keep_standard_files()


def raising():
    """The command is set up: Ctrl-C raises KeyboardInterrupt."""
    _handle(signal.default_int_handler)


def interrupted(prog=None):
    """The command was interrupted: the line (once), and the status.  A
    second Ctrl-C, while the command cleans up, ends it at once."""
    global _prog
    _handle(_exit_at_once)
    if prog is not None:
        _prog = prog
    _report()
    return INTERRUPTED


def finish():
    """The command's work is done: Ctrl-C ends it at once while its
    threads end and the exit functions run, and is ignored afterwards, once
    the interpreter shuts down (whose last steps would give SIGINT back its
    default action, death by the signal)."""
    if not _started:
        return
    _handle(_exit_at_once)
    for thread in threading.enumerate():
        if thread is not threading.current_thread() and not thread.daemon:
            thread.join()
    atexit._run_exitfuncs()
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def run(prog, load):
    """Runs a command: `load()` imports it and gives its main(), which
    returns the exit status.  Standard output is flushed before the end
    (see output.finish)."""
    start(prog)
    main = load()
    from . import output  # imported by the command's own modules already

    raising()
    try:
        status = main()
    except KeyboardInterrupt:
        status = interrupted()
    except SystemExit as leaving:  # --help, --version, a usage error
        status = leaving.code
        if isinstance(status, str):
            print(status, file=sys.stderr)
            status = 1
    _handle(_exit_at_once)
    status = output.finish(prog, 0 if status is None else status)
    finish()
    return status
