"""The real readers of a unified diff: GNU patch and git apply, each given a
view by lines (its move notes left out) to turn text 1 into text 2.  The
tests and benchmarks/bench_real_clients.py share them."""

import os
import re
import shutil
import subprocess
import tempfile
from typing import NamedTuple, Optional

# The notes of moved runs: `\ M1: the 4 lines below moved to ...`.  Every
# other `\ ` line is diff's own "\ No newline at end of file".
MOVE_NOTE = re.compile(rb"^\\ M\d+: .*\n", re.MULTILINE)
GIT_ENV = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1", LC_ALL="C")


BOM = "\ufeff".encode()

# (name, text 1, text 2): what a diff must carry byte for byte.
CASES = [
    ("CRLF", b"one\r\ntwo\r\nthree\r\n", b"one\r\nTWO\r\nthree\r\n"),
    ("CRLF to LF", b"one\r\ntwo\r\nthree\r\n", b"one\ntwo\nthree\n"),
    ("mixed ends", b"one\r\ntwo\nthree\r\nfour\n", b"one\ntwo\r\nthree\r\nfour\n"),
    ("lone CR", b"alpha\rbeta\ngamma\n", b"alpha\rBETA\ngamma\rdelta\n"),
    ("CR inside a line", b"a\rb c\nd\n", b"a b c\nd\n"),
    ("no newline in text 1", b"one\ntwo", b"one\ntwo\n"),
    ("no newline in text 2", b"one\ntwo\n", b"one\ntwo"),
    ("no newline in either", b"one\ntwo", b"one\nTWO"),
    ("no newline, kept", b"one\ntwo\nthree", b"ONE\ntwo\nthree"),
    ("re-indented", b"def f():\n    return 1\n", b"def f():\n        return 1\n"),
    ("tab against spaces", b"if x:\n\tgo()\nend\n", b"if x:\n    go()\nend\n"),
    ("trailing white space", b"one \ntwo\n", b"one\ntwo\t\n"),
    ("blank line of spaces", b"one\n\ntwo\n", b"one\n   \ntwo\n"),
    ("mark added", b"one\ntwo\n", BOM + b"one\ntwo\n"),
    ("mark dropped", BOM + b"one\ntwo\n", b"one\ntwo\n"),
    ("mark kept", BOM + b"one\ntwo\n", BOM + b"one\nTWO\n"),
    ("empty to text", b"", b"one\ntwo\n"),
    ("text to empty", b"one\ntwo\n", b""),
    ("blank lines only", b"\n\n\n", b"\n\r\n\n\n"),
    ("a moved block with CRLF",
     b"Intro line here.\r\nThe first moved line of the block.\r\nThe second moved line too.\r\n"
     b"Middle stays in its place.\r\nAnother middle line stays.\r\nThe end of it all.\r\n",
     b"Intro line here.\r\nMiddle stays in its place.\r\nAnother middle line stays.\r\n"
     b"The first moved line of the block.\r\nThe second moved line too.\r\nThe end of it all.\r\n"),
]


class Applied(NamedTuple):
    """What a client made of text 1 with the diff: the bytes, or None and
    why it refused."""

    result: Optional[bytes]
    problem: str = ""


def without_move_notes(view: bytes) -> bytes:
    return MOVE_NOTE.sub(b"", view)


def _file_lines_renamed(diff: bytes, old: bytes, new: bytes) -> bytes:
    """The diff with its `---` and `+++` lines (its first two) naming
    `old` and `new`."""
    lines = diff.split(b"\n", 2)
    assert lines[0].startswith(b"--- ") and lines[1].startswith(b"+++ "), diff[:200]
    return b"--- " + old + b"\n+++ " + new + b"\n" + lines[2]


def _run(command, cwd, patch):
    return subprocess.run(command, cwd=cwd, input=patch, capture_output=True, env=GIT_ENV,
                          timeout=120)


def apply_with_patch(text1: bytes, diff: bytes) -> Applied:
    """GNU patch, no fuzz, on a copy of text 1."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "old"), "wb") as handle:
            handle.write(text1)
        done = _run(["patch", "--quiet", "--fuzz=0", "--no-backup-if-mismatch", "--force",
                     "--output=new", "old"], directory, _file_lines_renamed(diff, b"old", b"new"))
        if done.returncode != 0:
            return Applied(None, (done.stdout + done.stderr).decode(errors="replace"))
        with open(os.path.join(directory, "new"), "rb") as handle:
            return Applied(handle.read())


def apply_with_git(text1: bytes, diff: bytes) -> Applied:
    """git apply (outside any repository), hunks without context allowed."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "file"), "wb") as handle:
            handle.write(text1)
        done = _run(["git", "apply", "--unidiff-zero", "--whitespace=nowarn", "-"], directory,
                    _file_lines_renamed(diff, b"a/file", b"b/file"))
        if done.returncode != 0:
            return Applied(None, (done.stdout + done.stderr).decode(errors="replace"))
        with open(os.path.join(directory, "file"), "rb") as handle:
            return Applied(handle.read())


CLIENTS = {"patch": apply_with_patch, "git apply": apply_with_git}


def clients_missing():
    return [name for name, program in (("patch", "patch"), ("git apply", "git"))
            if shutil.which(program) is None]


def applied(text1: bytes, view: bytes):
    """{client: Applied} of a view by lines (its last line, the summary,
    included, as a reader would be given it).  A view without hunks changes
    nothing."""
    diff = without_move_notes(view)
    if not diff.startswith(b"--- "):
        return {name: Applied(text1) for name in CLIENTS}
    return {name: apply(text1, diff) for name, apply in CLIENTS.items()}
