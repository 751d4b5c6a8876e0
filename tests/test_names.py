"""File names as git writes them, wherever the command writes a name for the
terminal: quoted with C escapes where they hold a control character, a
double quote or a backslash, never a character a terminal acts on as it is,
a tab after a name with a space in the ---/+++ lines, an undecodable byte
as \\xNN whatever the locale.  git itself is the reference for the quoting,
and GNU patch and git apply read the ---/+++ lines back."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import subprocess_env
from blockalign import quoting

# Each name the test files are given: (id, name as os.fsdecode gives it).
NAMES = [
    ("newline", "new\nline"),
    ("tab", "tab\there"),
    ("escape", "red\033[31m"),
    ("bidi", "bidi\u202etxt.exe"),
    ("double-quote", 'say "hi"'),
    ("backslash", "back\\slash"),
    ("space", "with space"),
    ("undecodable", os.fsdecode(b"caf\xe9")),
]
IDS = [case[0] for case in NAMES]


def _environment(**extra):
    """A C locale, where Python gives the standard streams surrogateescape
    (undecodable bytes back out as raw bytes), and a git that reads no
    configuration of the machine's."""
    env = {key: value for key, value in subprocess_env().items()
           if not key.startswith(("GIT_", "LC_", "PYTHONIOENCODING"))}
    env.update(LC_ALL="C", LANG="C", GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="A U Thor",
               GIT_AUTHOR_EMAIL="author@example.com", GIT_COMMITTER_NAME="A U Thor",
               GIT_COMMITTER_EMAIL="author@example.com", **extra)
    return env


def _run(*args, cwd=None, env=None):
    """(status, standard output, standard error) as bytes decoded strictly:
    a raw undecodable byte in either fails the test."""
    result = subprocess.run([str(a) for a in args], cwd=cwd, env=env or _environment(),
                            capture_output=True, timeout=300)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def _no_raw_controls(text):
    """What a terminal would act on: anything but line ends and the tabs of
    the ---/+++ lines, the format characters, an undecodable byte."""
    for line in text.split("\n"):
        line = line.removesuffix("\t")
        assert line.isprintable(), repr(line)


@pytest.fixture
def repository(tmp_path):
    """A throw-away repository holding a file under each name, changed in
    the work tree."""
    work = tmp_path / "repo"
    work.mkdir()
    env = _environment(HOME=str(tmp_path))

    def git(*args):
        return subprocess.run(["git", *args], cwd=work, env=env, check=True,
                              capture_output=True).stdout

    git("init", "-q", "-b", "main")
    for _, name in NAMES:
        (work / name).write_text("one\ntwo\nthree\n")
    git("add", "-A")
    git("commit", "-q", "-m", "names")
    for _, name in NAMES:
        (work / name).write_text("one\n2\nthree\n")
    return work, env, git


# ---------------------------------------------------------------- as git quotes them

def test_the_names_are_quoted_as_git_quotes_them(repository):
    """git's own headers name each file: `diff --git A B` as the messages
    and listings write a name, `--- A` as the ---/+++ lines do.  git with
    core.quotePath (its default) writes a non-ASCII byte in octal, a format
    character included; a name written for the reader keeps an undecodable
    byte as \\xNN, unquoted."""
    work, env, git = repository
    for _, name in NAMES:
        shown = os.fsdecode(git("-c", "core.quotePath=true", "diff", "--", name))
        header, lines = shown.split("\n", 1)
        old_line = next(line for line in lines.split("\n") if line.startswith("--- "))
        assert old_line == f"--- {quoting.in_header('a/' + name)}"
        if name == os.fsdecode(b"caf\xe9"):
            assert header == 'diff --git "a/caf\\351" "b/caf\\351"'
            assert quoting.shown("a/" + name) == "a/caf\\xe9"
        else:
            assert header == f"diff --git {quoting.shown('a/' + name)} " \
                             f"{quoting.shown('b/' + name)}"
    # And a name git writes as it is, non-ASCII letters and all, is left so.
    assert quoting.shown("a/café") == quoting.in_header("a/café") == "a/café"


@pytest.mark.parametrize("name, shown, in_header", [
    ("new\nline", '"new\\nline"', '"new\\nline"'),
    ("red\033[31m", '"red\\033[31m"', '"red\\033[31m"'),
    ("bidi\u202etxt.exe", '"bidi\\342\\200\\256txt.exe"', '"bidi\\342\\200\\256txt.exe"'),
    ("zero\u200bwidth", '"zero\\342\\200\\213width"', '"zero\\342\\200\\213width"'),
    ("c1\u009bcontrol", '"c1\\302\\233control"', '"c1\\302\\233control"'),
    ("with space", "with space", "with space\t"),
    (os.fsdecode(b"caf\xe9"), "caf\\xe9", '"caf\\351"'),
    (os.fsdecode(b"caf\xe9\n"), '"caf\\xe9\\n"', '"caf\\351\\n"'),
    ("plain/name.txt", "plain/name.txt", "plain/name.txt"),
], ids=["newline", "escape", "bidi", "zero-width", "c1-control", "space", "undecodable",
        "undecodable-and-newline", "plain"])
def test_what_no_terminal_gets_as_it_is(name, shown, in_header):
    """Past git's quoting: the characters a terminal acts on, or that hide
    what a name reads as, are escaped even where git, with core.quotePath
    off, would write them as they are."""
    assert (quoting.shown(name), quoting.in_header(name)) == (shown, in_header)


# ---------------------------------------------------------------- where names are written

def _trees(tmp_path, name):
    """old/ and new/, with NAME changed, NAME.bin binary on both sides and
    NAME.gone only in old."""
    old, new = tmp_path / "old", tmp_path / "new"
    for root, middle in ((old, "two"), (new, "2")):
        root.mkdir()
        (root / name).write_text(f"one\n{middle}\nthree\n")
        (root / (name + ".bin")).write_bytes(b"\0" + middle.encode())
    (old / (name + ".gone")).write_text("gone\n")
    return old, new


@pytest.mark.parametrize("name", [case[1] for case in NAMES], ids=IDS)
def test_every_name_the_command_writes_is_quoted(tmp_path, name):
    """The single comparison's ---/+++ lines and its listing, a tree batch's
    headers, "Only in" and "Binary files" lines, and the error messages,
    under a C locale."""
    old, new = _trees(tmp_path, name)
    command = [sys.executable, "-m", "blockalign"]
    first, second = f"{old}/{name}", f"{new}/{name}"

    status, out, err = _run(*command, first, second)
    assert (status, err) == (0, "")
    assert out.startswith(f"--- {quoting.in_header(first)}\n+++ {quoting.in_header(second)}\n")
    _no_raw_controls(out)

    status, out, err = _run(*command, "--format", "summary", first, second)
    assert status == 0 and out.startswith(
        f"Comparing {quoting.shown(first)} (3 non-blank lines, ")
    _no_raw_controls(out)

    status, out, err = _run(*command, old, new)
    assert (status, err) == (0, "")
    lines = out.split("\n")
    assert f"blockalign {quoting.shown(first)} {quoting.shown(second)}" in lines
    assert f"--- {quoting.in_header(first)}" in lines
    assert f"Binary files {quoting.shown(first + '.bin')} and " \
           f"{quoting.shown(second + '.bin')} differ" in lines
    assert f"Only in {old}: {quoting.shown(name + '.gone')}" in lines
    _no_raw_controls(out)

    missing = f"{tmp_path}/missing/{name}"
    status, out, err = _run(*command, first, missing)
    assert (status, out) == (2, "")
    assert err == f"blockalign: error: {quoting.shown(missing)}: no such file\n"


@pytest.mark.parametrize("name", [case[1] for case in NAMES], ids=IDS)
def test_git_blockalign_and_the_external_diff_quote_every_name(repository, name):
    work, env, git = repository
    command = [sys.executable, "-m", "blockalign.batch.git_command"]
    status, out, err = _run(*command, "HEAD", "--", name, cwd=work, env=env)
    assert (status, err) == (0, "")
    assert out.startswith(f"blockalign {quoting.shown('HEAD:' + name)} {quoting.shown(name)}\n"
                          f"--- {quoting.in_header('HEAD:' + name)}\n"
                          f"+++ {quoting.in_header(name)}\n")
    _no_raw_controls(out)

    external = f"{sys.executable} -m blockalign.batch.git_command"
    status, out, err = _run("git", "-c", f"diff.external={external}", "diff", "--", name,
                            cwd=work, env=env)
    assert (status, err) == (0, "")
    assert out.startswith(f"--- {quoting.in_header('a/' + name)}\n"
                          f"+++ {quoting.in_header('b/' + name)}\n")


# ---------------------------------------------------------------- read back by patch

@pytest.mark.parametrize("client", [["patch", "-p1", "--batch"], ["git", "apply", "-p1"]],
                         ids=["patch", "git-apply"])
@pytest.mark.parametrize("batch_run", [True, False], ids=["tree", "single"])
def test_patch_reads_the_names_back(tmp_path, client, batch_run):
    """The ---/+++ lines name the files that GNU patch and git apply then
    change: a name with a space (which patch ends at the first space, but
    for the tab after it), and names quoted with C escapes."""
    if shutil.which(client[0]) is None:
        pytest.skip(f"{client[0]} is not installed")
    names = ["with space.txt", 'new\nline "and" back\\slash', os.fsdecode(b"caf\xe9 \xff.txt")]
    a, b = tmp_path / "a", tmp_path / "b"
    for root, middle in ((a, "two"), (b, "2")):
        root.mkdir()
        for name in names:
            (root / name).write_text(f"one\n{middle}\nthree\n")
    if batch_run:
        views = [_run(sys.executable, "-m", "blockalign", "a", "b", cwd=tmp_path)]
    else:
        views = [_run(sys.executable, "-m", "blockalign", f"a/{name}", f"b/{name}",
                      cwd=tmp_path) for name in names]
    assert {status for status, _, _ in views} == {0}
    patched = tmp_path / "patched"
    shutil.copytree(a, patched)
    for _, view, _ in views:
        result = subprocess.run(client, input=view.encode(), cwd=patched, capture_output=True,
                                env=_environment(), timeout=60)
        assert result.returncode == 0, result.stdout + result.stderr
    assert {path.name: path.read_bytes() for path in patched.iterdir()} == {
        path.name: path.read_bytes() for path in b.iterdir()}


def test_patch_applies_the_external_diff_of_every_name(repository):
    """git's external diff names the sides a/PATH and b/PATH: its output,
    every name at once, is a patch for the files at HEAD."""
    work, env, git = repository
    external = f"{sys.executable} -m blockalign.batch.git_command"
    status, out, err = _run("git", "-c", f"diff.external={external}", "diff", cwd=work, env=env)
    assert (status, err) == (0, "")
    changed = {name: (work / name).read_bytes() for _, name in NAMES}
    git("checkout", "--", ".")
    result = subprocess.run(["patch", "-p1", "--batch"], input=out.encode(), cwd=work,
                            capture_output=True, env=env, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    assert {name: (work / name).read_bytes() for name in changed} == changed
