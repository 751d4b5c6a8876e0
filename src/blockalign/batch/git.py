"""git revisions as a source of pairs: the files that differ between two
revisions, or between a revision (or the index) and the work tree, as
`git diff -M` finds them, renamed files paired with their old selves, and
each side's text as `git diff` compares it: a symbolic link is the path it
holds, a submodule the line `Subproject commit HASH`, a file whose `diff`
attribute names a driver with a `textconv` command that command's output.
A change of type (a file that became a symbolic link, say) is two pairs, the
old file deleted and the new one added, as git shows it.

git runs in the current directory, so that it finds the repository as it
does for any command (GIT_DIR and GIT_WORK_TREE included), never through a
shell, with the paths after `--`.  Blobs are read through one long-running
`git cat-file --batch`; the work tree's files from the work tree.
"""

import os
import re
import subprocess
import tempfile
from dataclasses import dataclass
from typing import Dict, List, Optional

from .. import quoting
from ..reading import units
from ..reading.units import InputError
from .command import Source
from .work import Modes, Pair

# How git names the missing side of an added or deleted file.
ABSENT = "/dev/null"
_ABSENT_MODE = "000000"
_SYMLINK_MODE = "120000"
# The file types of git's modes: a file (100644 or 100755), a submodule's
# commit, which is not an object of this repository.
REGULAR, _GITLINK = 0o100000, 0o160000
_NO_OBJECT = re.compile(r"0+")  # the work tree's side, not hashed by git
_RANGE = re.compile(r"\.\.\.?")  # A..B and A...B


def _problem(process):
    """git's own message for a failed command, without its "fatal: "."""
    lines = process.stderr.decode(errors="replace").strip().splitlines()
    message = lines[0] if lines else f"exit status {process.returncode}"
    return re.sub(r"^(fatal|error): ", "", message)


def git(*arguments, given=None, found_nothing=None, directory=None) -> bytes:
    """git's standard output for `arguments` (`given` on its standard input),
    run in `directory` (default: the current one), or InputError with its
    message.  `found_nothing` is the exit status by which the command says
    it found nothing (`git config` gives 1), which is then an empty output,
    not an error."""
    try:
        process = subprocess.run(["git", *arguments], input=given, cwd=directory,
                                 stdin=subprocess.DEVNULL if given is None else None,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as error:
        raise InputError("git", f"cannot be run ({error.strerror or error})") from None
    if process.returncode and process.returncode != found_nothing:
        raise InputError(f"git {arguments[0]}", _problem(process))
    return process.stdout if not process.returncode else b""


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
class Side:
    """One side of a change as git lists it: its mode, its object's name
    (all zeros for the work tree's file, which git does not hash) and its
    path from the top of the work tree."""
    mode: str
    oid: str
    path: str

    @property
    def in_work_tree(self):
        return _NO_OBJECT.fullmatch(self.oid) is not None

    @property
    def kind(self):
        """File, symbolic link or submodule (the mode's file type bits)."""
        return int(self.mode, 8) & 0o170000


@dataclass(frozen=True)
class Change:
    """A line of `git diff --raw`: a file's two sides, the missing side of an
    added or deleted file None."""
    status: str  # A, D, M, T (type changed), R (renamed) or C (copied)
    old: Optional[Side]
    new: Optional[Side]


def changes(diff_arguments, paths) -> List[Change]:
    """The files that `git diff -M diff_arguments -- paths` finds changed,
    in git's order, paths relative to the top of the work tree.  The
    unmerged entries are left out: git follows each with the file of the
    side being merged into."""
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
        if status == "U":
            continue
        found.append(Change(
            status, None if old_mode == _ABSENT_MODE else Side(old_mode, old_oid, names[0]),
            None if new_mode == _ABSENT_MODE else Side(new_mode, new_oid, names[-1])))
    return found


@dataclass(frozen=True)
class _Compared:
    """What one pair compares: a side of a change against the other, or
    against nothing (None)."""
    old: Optional[Side]
    new: Optional[Side]
    label: str

    @property
    def modes(self):
        return Modes(self.old and self.old.mode, self.new and self.new.mode)


def _compared(change: Change) -> List[_Compared]:
    """The pairs of a change: one, or for a change of type the old file
    deleted then the new one added, as `git diff` shows it."""
    old, new = change.old, change.new
    label = (f"{old.path} -> {new.path}" if change.status in "RC" else (new or old).path)
    if old is not None and new is not None and old.kind != new.kind:
        return [_Compared(old, None, label), _Compared(None, new, label)]
    return [_Compared(old, new, label)]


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


def _subproject_line(commit: bytes) -> bytes:
    """A submodule's text, as git diff shows it."""
    return b"Subproject commit " + commit + b"\n"


def _work_tree_submodule(path, diff_arguments) -> bytes:
    """A submodule of the work tree as git diff shows it: its checked-out
    commit, `-dirty` after it when it holds changes.  Which changes count
    depends on git's settings (diff.ignoreSubmodules, submodule.NAME.ignore),
    so git's own diff of that path says it (one more git process for each
    submodule of the work tree that git lists as changed)."""
    shown = git("diff", "--no-ext-diff", "--no-textconv", "--no-color", "--submodule=short",
                *diff_arguments, "--", f":(top,literal){path}")
    for line in shown.split(b"\n"):
        if line.startswith(b"+Subproject commit "):
            return line[1:] + b"\n"
    raise InputError(path, "git diff shows no commit for this submodule")


# ---------------------------------------------------------------- textconv

def textconv_commands() -> Dict[str, str]:
    """{driver: command} of the diff drivers that have a textconv command
    (`git config diff.NAME.textconv CMD`); an empty one sets none."""
    listed = git("config", "-z", "--get-regexp", r"^diff\..*\.textconv$", found_nothing=1)
    commands = {}
    for entry in filter(None, listed.split(b"\0")):
        key, _, command = entry.partition(b"\n")
        driver = os.fsdecode(key)[len("diff."):-len(".textconv")]
        if command.strip():
            commands[driver] = os.fsdecode(command)
        else:
            commands.pop(driver, None)  # the last setting holds
    return commands


def converters(paths, commands: Dict[str, str], top=None) -> Dict[str, str]:
    """{path: textconv command} of those of `paths` (from `top`, the top of
    the work tree, else the current directory) whose `diff` attribute names
    a driver of `commands`, as git reads the attributes (`git check-attr`)."""
    if not commands or not paths:
        return {}
    listed = git("check-attr", "-z", "--stdin", "diff", directory=top,
                 given=b"".join(os.fsencode(path) + b"\0" for path in paths))
    fields = listed.split(b"\0")
    found = {}
    for at in range(0, len(fields) - 2, 3):
        path, value = os.fsdecode(fields[at]), os.fsdecode(fields[at + 2])
        if value in commands:
            found[path] = commands[value]
    return found


def converted(command, path, data: Optional[bytes] = None, file=None, directory=None) -> bytes:
    """What the textconv `command` makes of a file's bytes, run as git runs
    it: by the shell, with the name of a file holding the bytes after it as
    an argument (`file`, else a temporary file named after `path`, which the
    shell never reads as part of the command)."""
    if file is None:
        # Named as git names it, ending with the file's own name, whose
        # extension some converters go by.
        handle, temporary = tempfile.mkstemp(prefix="blockalign-",
                                             suffix="_" + os.path.basename(path)[-80:])
        try:
            with os.fdopen(handle, "wb") as written:
                written.write(data)
            return converted(command, path, file=temporary, directory=directory)
        finally:
            os.unlink(temporary)
    try:
        process = subprocess.run(["/bin/sh", "-c", command + ' "$@"', command, file],
                                 cwd=directory, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as error:
        raise InputError(path, f"textconv cannot be run ({error.strerror or error})") from None
    if process.returncode:
        # Its words may quote the file: shown as a name is, never raw.
        said = process.stderr.decode(errors="replace").strip().splitlines()
        raise InputError(path, f"textconv '{quoting.shown(command)}' failed (exit status "
                               f"{process.returncode}"
                               f"{': ' + quoting.shown(said[-1]) if said else ''})")
    return process.stdout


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

    def names(self, compared: _Compared):
        """(old, new) as the reports name them: REV:PATH, :PATH for the
        index, PATH for the work tree, /dev/null for a missing side."""
        return (ABSENT if compared.old is None else self._name(self.old, compared.old.path),
                ABSENT if compared.new is None else self._name(self.new, compared.new.path))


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


def _top():
    """The top of the work tree, or None in a bare repository."""
    try:
        return os.fsdecode(git("rev-parse", "--show-toplevel").rstrip(b"\n")) or None
    except InputError:
        return None


def source(revisions, paths, blobs: Blobs, cached=False) -> Source:
    """The batch's pairs for `git blockalign [--cached] REVISIONS -- PATHS`,
    their texts read through `blobs` (and converted) as each pair's task is
    handed out."""
    compared_sides = sides(revisions, cached)
    found = [compared for change in changes(compared_sides.diff_arguments, paths)
             for compared in _compared(change)]
    commands = textconv_commands() if found else {}
    top = _top() if found and (compared_sides.new == WORK_TREE or commands) else None
    textconv = converters(sorted({side.path for compared in found
                                  for side in (compared.old, compared.new)
                                  if side is not None and side.kind == REGULAR}), commands, top)

    def text(side: Optional[Side], stored, in_work_tree=False):
        if side is None:
            return b""
        if side.kind == _GITLINK:
            # The work tree's submodule may hold changes, which git lists
            # with the hash of the commit it has checked out.
            return (_work_tree_submodule(side.path, compared_sides.diff_arguments)
                    if in_work_tree else _subproject_line(side.oid.encode("ascii")))
        data = _work_tree_file(top, side.path, side.mode) if side.in_work_tree else next(stored)
        command = textconv.get(side.path) if side.kind == REGULAR else None
        return data if command is None else converted(command, side.path, data,
                                                      directory=top)

    def texts(index):
        compared = found[index]
        sides_read = [side for side in (compared.old, compared.new) if side is not None
                      and side.kind != _GITLINK and not side.in_work_tree]
        stored = iter(blobs.read([side.oid for side in sides_read]))
        return (text(compared.old, stored),
                text(compared.new, stored, in_work_tree=compared_sides.new == WORK_TREE))

    pairs = [Pair(*compared_sides.names(compared), compared.label, modes=compared.modes)
             for compared in found]
    return Source(pairs, texts=texts)
