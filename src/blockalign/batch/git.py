"""git revisions as a source of pairs: the files that differ between two
revisions, or between a revision (or the index) and the work tree, as
`git diff -M` finds them, renamed files paired with their old selves.

git runs in the current directory, so that it finds the repository as it
does for any command (GIT_DIR and GIT_WORK_TREE included), never through a
shell, with the paths after `--`.  Blobs are read through one long-running
`git cat-file --batch`; the work tree's files from the work tree.
"""

import os
import re
import subprocess
from dataclasses import dataclass
from typing import List

from ..reading import units
from ..reading.units import InputError
from .command import Source
from .work import Pair

# How git names the missing side of an added or deleted file.
ABSENT = "/dev/null"
_ABSENT_MODE = "000000"
_SYMLINK_MODE = "120000"
_GITLINK_MODE = "160000"  # a submodule's commit, not a file of this repository
_NO_OBJECT = re.compile(r"0+")  # the work tree's side, not hashed by git
_RANGE = re.compile(r"\.\.\.?")  # A..B and A...B


def _problem(process):
    """git's own message for a failed command, without its "fatal: "."""
    lines = process.stderr.decode(errors="replace").strip().splitlines()
    message = lines[0] if lines else f"exit status {process.returncode}"
    return re.sub(r"^(fatal|error): ", "", message)


def git(*arguments) -> bytes:
    """git's standard output for `arguments`, or InputError with its message."""
    try:
        process = subprocess.run(["git", *arguments], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as error:
        raise InputError("git", f"cannot be run ({error.strerror or error})") from None
    if process.returncode:
        raise InputError(f"git {arguments[0]}", _problem(process))
    return process.stdout


def check_repository():
    """InputError with git's message outside a repository, where `git diff`
    would take two paths for a comparison outside git."""
    git("rev-parse", "--git-dir")


def colour_wanted(terminal) -> bool:
    """Whether git colours its own diffs here (color.diff, else color.ui),
    standard output being a terminal or not (git's pager counts as one)."""
    try:
        return git("config", "--get-colorbool", "color.diff",
                   "true" if terminal else "false").strip() == b"true"
    except InputError:
        return False


class Blobs:
    """Blobs read through one `git cat-file --batch`, started at the first
    read: an object name a line on its standard input, `<oid> <type>
    <size>` and the bytes back.  In a session of its own, so that Ctrl-C,
    which the batch handles, does not end it under the batch."""

    def __init__(self):
        self._process = None

    def read(self, oids) -> List[bytes]:
        """The blobs `oids`, asked for in one request: a round trip a pair
        rather than one a blob."""
        if not oids:
            return []
        if self._process is None:
            try:
                self._process = subprocess.Popen(
                    ["git", "cat-file", "--batch"], stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, start_new_session=True)
            except OSError as error:
                raise InputError("git", f"cannot be run ({error.strerror or error})") from None
        try:
            self._process.stdin.write(b"".join(oid.encode("ascii") + b"\n" for oid in oids))
            self._process.stdin.flush()
            blobs = [self._answer() for _ in oids]  # every answer read, to stay in step
        except (OSError, ValueError, EOFError):  # git cat-file is gone
            blobs = [None] * len(oids)
        for oid, blob in zip(oids, blobs):
            if blob is None:
                raise InputError(oid, "git cat-file cannot read this blob")
        return blobs

    def _answer(self):
        """The bytes of the next blob answered, or None for an object missing
        or not a blob."""
        header = self._process.stdout.readline().split()
        if len(header) != 3:
            if not header:
                raise EOFError
            return None  # "<oid> missing"
        size = int(header[2])
        data = self._process.stdout.read(size + 1)  # the bytes, then a line break
        if len(data) != size + 1:
            raise EOFError
        return data[:size] if header[1] == b"blob" else None

    def close(self):
        if self._process is not None:
            self._process.stdin.close()
            try:
                self._process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process.stdout.close()
            self._process = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


@dataclass(frozen=True)
class Change:
    """A line of `git diff --raw`: a file's two sides."""
    status: str  # A, D, M, T, R (renamed) or C (copied)
    old_mode: str
    new_mode: str
    old_oid: str
    new_oid: str
    old_path: str
    new_path: str


def changes(diff_arguments, paths) -> List[Change]:
    """The files that `git diff -M diff_arguments -- paths` finds changed,
    in git's order, paths relative to the top of the work tree.  Submodules
    are left out, and so are the unmerged entries, which git follows with
    the file of the side being merged into."""
    raw = git("diff", "--raw", "-z", "-M", "--no-abbrev", "--no-relative", "--no-ext-diff",
              *diff_arguments, "--", *paths)
    fields = raw.split(b"\0")
    found, position = [], 0
    while position < len(fields) and fields[position]:
        old_mode, new_mode, old_oid, new_oid, status = \
            fields[position].decode("ascii").lstrip(":").split()
        status = status[0]  # R and C carry a similarity score
        count = 2 if status in "RC" else 1
        names = [os.fsdecode(name) for name in fields[position + 1:position + 1 + count]]
        position += 1 + count
        if status == "U" or _GITLINK_MODE in (old_mode, new_mode):
            continue
        found.append(Change(status, old_mode, new_mode, old_oid, new_oid, names[0], names[-1]))
    return found


def _work_tree_file(top, path, mode) -> bytes:
    """A file of the work tree as git takes it: a symbolic link is the path
    it holds."""
    full = os.path.join(top, path)
    if mode != _SYMLINK_MODE:
        return units.read_data(full)[1]
    try:
        return os.fsencode(os.readlink(full))
    except OSError as error:
        raise InputError(full, f"cannot be read ({error.strerror or error})") from None


# The sides that are not revisions.
INDEX, WORK_TREE = ":", ""


@dataclass
class Sides:
    """What a `git blockalign` compares: each side a revision, INDEX or
    WORK_TREE, and the arguments of `git diff` that compare them."""
    old: str
    new: str
    diff_arguments: List[str]

    def _name(self, side, path):
        return path if side == WORK_TREE else f"{'' if side == INDEX else side}:{path}"

    def names(self, change):
        """(old, new) as the reports name them: REV:PATH, :PATH for the
        index, PATH for the work tree, /dev/null for a missing side."""
        return (ABSENT if change.status == "A" else self._name(self.old, change.old_path),
                ABSENT if change.status == "D" else self._name(self.new, change.new_path))


def _is_revision(argument):
    for side in _RANGE.split(argument, maxsplit=1):
        try:
            if side:
                git("rev-parse", "--verify", "--quiet", f"{side}^{{tree}}")
        except InputError:
            return False
    return True


def split_arguments(arguments):
    """(revisions, paths) of arguments given without `--`, as git tells them
    apart: the revisions first, then paths that exist in the work tree."""
    count = 0
    while count < len(arguments) and _is_revision(arguments[count]):
        count += 1
    for path in arguments[count:]:
        if not os.path.lexists(path):
            raise InputError(path, "unknown revision or path not in the working tree "
                                   "(use '--' to separate paths from revisions)")
    return arguments[:count], arguments[count:]


def sides(revisions, cached=False) -> Sides:
    """The sides of none, one or two revisions, as `git diff` takes them:
    none, the index against the work tree; one, that revision against the
    work tree, or the two ends of A..B, or the merge base of A...B and B.
    `cached` puts the index in the work tree's place, HEAD in the place of
    a missing revision."""
    if len(revisions) == 2:
        return Sides(*revisions, revisions)
    if not revisions:
        return Sides("HEAD", INDEX, ["--cached"]) if cached else Sides(INDEX, WORK_TREE, [])
    [revision] = revisions
    symmetric = "..." in revision
    if not symmetric and ".." not in revision:
        return Sides(revision, INDEX, ["--cached", revision]) if cached else \
            Sides(revision, WORK_TREE, [revision])
    old, new = (side or "HEAD" for side in _RANGE.split(revision, maxsplit=1))
    if symmetric:
        base = git("merge-base", old, new).decode().strip()
        old = git("rev-parse", "--short", base).decode().strip()
    return Sides(old, new, [old, new])


def source(revisions, paths, blobs: Blobs, cached=False) -> Source:
    """The batch's pairs for `git blockalign [--cached] REVISIONS -- PATHS`,
    their texts read through `blobs` as each pair's task is handed out."""
    compared = sides(revisions, cached)
    found = changes(compared.diff_arguments, paths)
    top = None
    if compared.new == WORK_TREE and found:
        top = os.fsdecode(git("rev-parse", "--show-toplevel").rstrip(b"\n"))

    def texts(index):
        change = found[index]
        sides = ((change.old_mode, change.old_oid, change.old_path),
                 (change.new_mode, change.new_oid, change.new_path))
        stored = iter(blobs.read([oid for mode, oid, _ in sides if mode != _ABSENT_MODE
                                  and not _NO_OBJECT.fullmatch(oid)]))
        return tuple(b"" if mode == _ABSENT_MODE else _work_tree_file(top, path, mode)
                     if _NO_OBJECT.fullmatch(oid) else next(stored) for mode, oid, path in sides)

    pairs = []
    for change in found:
        label = (f"{change.old_path} -> {change.new_path}" if change.status in "RC"
                 else change.new_path)
        pairs.append(Pair(*compared.names(change), label))
    return Source(pairs, texts=texts)
