"""git revisions: `git blockalign` and git's external diff, on a repository
built here: commits that move a paragraph, rename a file, add an empty
file, delete a file and add a binary one, and changes in the index and the
work tree."""

import json
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT, default_sigint, one_at_a_time, one_cluster_at_a_time, subprocess_env
from blockalign.batch import git, git_command
from blockalign.reading.units import InputError
from test_batch import comparable, json_lines

PARAGRAPHS = [
    "A revision control system keeps every version of a file, so that any\n"
    "of them can be looked at again and compared with another.",
    "Each commit records a snapshot of the whole tree, with its author, its\n"
    "date and a message that says why the change was made.",
    "Branches let several lines of work go on at once; merging brings them\n"
    "together again, and conflicts are settled by hand.",
    "Tags name the commits that matter, such as releases, so that a reader\n"
    "can find them without knowing their hashes.",
    "The index holds what the next commit will record: changes are staged\n"
    "into it one file, or one hunk, at a time.",
    "A remote is another copy of the repository, from which commits are\n"
    "fetched and to which they are pushed.",
]


def guide(order):
    return "\n\n".join(PARAGRAPHS[i] for i in order) + "\n"


RENAMED = "".join(f"Step {n}: do the {n}th thing carefully and check it.\n" for n in range(1, 9))
NOTES = "First note about the project.\nSecond note about its tests.\n"
BINARY = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(range(256))

# (tag, files written, files removed, renames) of each commit.
HISTORY = [
    ("v1", {"guide.md": guide(range(6)), "notes.md": NOTES, "old-name.md": RENAMED,
            "gone.md": "This file is deleted later.\n", "docs/intro.md": "Intro.\nMore.\n"},
     [], []),
    ("v2", {"guide.md": guide([0, 2, 3, 4, 1, 5])}, [], []),  # paragraph 2 moved down
    ("v3", {"new-name.md": RENAMED.replace("4th thing", "fourth thing")}, [],
     [("old-name.md", "new-name.md")]),
    ("v4", {"empty.md": "", "logo.png": BINARY}, ["gone.md"], []),
]


def git_env(home, path_first=()):
    """A git that reads no configuration but the test's own, with fixed
    names and dates, and the front end importable."""
    env = {key: value for key, value in subprocess_env().items()
           if not key.startswith("GIT_")}
    env.update(HOME=str(home), GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="A U Thor",
               GIT_AUTHOR_EMAIL="author@example.com", GIT_COMMITTER_NAME="A U Thor",
               GIT_COMMITTER_EMAIL="author@example.com", LC_ALL="C")
    env["PATH"] = os.pathsep.join([*map(str, path_first), env["PATH"]])
    return env


@pytest.fixture(scope="module")
def commands(tmp_path_factory):
    """A directory for PATH with git-blockalign as installed, without the
    source tree's build step (the test of ./git-blockalign itself is below)."""
    directory = tmp_path_factory.mktemp("bin")
    (directory / "git-blockalign").write_text(
        f"#!/bin/sh\nexec {sys.executable} -m blockalign.git_blockalign \"$@\"\n")
    (directory / "git-blockalign").chmod(0o755)
    return directory


@pytest.fixture(scope="module")
def repository(tmp_path_factory, commands):
    """(work tree, environment): the history above, then docs/intro.md
    changed in the index and notes.md changed in the work tree."""
    base = tmp_path_factory.mktemp("git")
    work = base / "repo"
    env = git_env(base, [commands])

    def git(*args):
        subprocess.run(["git", *args], cwd=work, env=env, check=True, capture_output=True)

    work.mkdir()
    git("init", "-q", "-b", "main")
    for day, (tag, written, removed, renames) in enumerate(HISTORY, start=1):
        for old, new in renames:
            git("mv", old, new)
        for name, content in written.items():
            (work / name).parent.mkdir(exist_ok=True)
            if isinstance(content, bytes):
                (work / name).write_bytes(content)
            else:
                (work / name).write_text(content)
        if removed:
            git("rm", "-q", *removed)
        git("add", "-A")
        date = f"2024-01-0{day}T12:00:00+0000"
        env.update(GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date)
        git("commit", "-q", "-m", f"commit {tag}")
        git("tag", tag)
    (work / "docs" / "intro.md").write_text("Intro.\nMore, staged.\n")
    git("add", "docs/intro.md")
    (work / "notes.md").write_text(NOTES + "Third note, not staged.\n")
    return work, env


def run(repository, *args, cwd=None, env=None):
    work, base_env = repository
    return subprocess.run([str(a) for a in args], cwd=str(cwd or work), env=env or base_env,
                          capture_output=True, text=True, timeout=300)


def reports(result):
    assert result.returncode == 0, result.stderr
    return json_lines(result.stdout)


def names(objects):
    return [(o["old"], o["new"]) for o in objects]


def single(repository, tmp_path, old, new):
    """The single comparison's report of two sides (REV:PATH, or /dev/null),
    each written out with git show."""
    work, env = repository
    files = []
    for number, side in enumerate((old, new)):
        content = b"" if side == "/dev/null" else subprocess.run(
            ["git", "show", side], cwd=work, env=env, check=True, capture_output=True).stdout
        files.append(tmp_path / f"side{number}")
        files[-1].write_bytes(content)
    result = subprocess.run([sys.executable, "-m", "blockalign", "--json", *map(str, files)],
                            env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    return comparable(json.loads(result.stdout))


# ---------------------------------------------------------------- git blockalign

V1_V4 = [("/dev/null", "v4:empty.md"), ("v1:gone.md", "/dev/null"), ("v1:guide.md", "v4:guide.md"),
         ("/dev/null", "v4:logo.png"), ("v1:old-name.md", "v4:new-name.md")]


@pytest.mark.parametrize("revisions", [["v1", "v4"], ["v1..v4"]], ids=["two", "range"])
def test_every_file_that_differs_is_compared_as_its_single_comparison(
        repository, tmp_path, revisions):
    objects, totals = reports(run(repository, "git", "blockalign", "--json", "-j", "2",
                                  *revisions))
    assert names(objects) == V1_V4
    empty, gone, moved, logo, renamed = objects
    for report in (empty, gone, moved, renamed):
        unmoded = {key: value for key, value in report.items() if not key.endswith("_mode")}
        assert comparable(unmoded) == single(repository, tmp_path, report["old"],
                                             report["new"])
    # An empty file added, a file deleted: compared with an empty text.
    assert (empty["summary"]["skipped"], empty["pairs"], empty["inserted"]) == (
        "both texts are empty", [], [])
    assert gone["deleted"][0]["text"] == ["This file is deleted later."] and not gone["inserted"]
    # The moved paragraph, and the renamed file with its one reworded line.
    assert [len(moved[key]) for key in ("moved", "deleted", "inserted")] == [2, 0, 0]
    assert (len(renamed["pairs"]), len(renamed["deleted"]), len(renamed["inserted"])) == (7, 1, 1)
    assert logo == {"old": "/dev/null", "new": "v4:logo.png", "old_mode": None,
                    "new_mode": "100644", "binary": "differ"}
    assert [(o["old_mode"], o["new_mode"]) for o in (empty, gone, moved)] == [
        (None, "100644"), ("100644", None), ("100644", "100644")]
    assert (totals["pairs"], totals["compared"], totals["binary"], totals["failed"]) == (
        5, 4, {"differ": 1, "identical": 0}, 0)


def test_the_text_output_lists_the_binary_file(repository):
    result = run(repository, "git", "blockalign", "v3", "v4")
    assert result.returncode == 0, result.stderr
    assert "blockalign /dev/null v4:logo.png\nnew file mode 100644\n" \
           "Binary files /dev/null and v4:logo.png differ\n" in result.stdout
    assert "Totals: 3 pairs, 2 compared, 1 binary (1 differ), 0 failed\n" in result.stdout


@pytest.mark.parametrize("args, expected", [
    ([], [(":notes.md", "notes.md")]),
    (["HEAD"], [("HEAD:docs/intro.md", "docs/intro.md"), ("HEAD:notes.md", "notes.md")]),
    (["--cached"], [("HEAD:docs/intro.md", ":docs/intro.md")]),
    (["--staged", "v3"], [("v3:docs/intro.md", ":docs/intro.md"), ("/dev/null", ":empty.md"),
                          ("v3:gone.md", "/dev/null"), ("/dev/null", ":logo.png")]),
    (["v3", "--", "docs", "notes.md"], [("v3:docs/intro.md", "docs/intro.md"),
                                        ("v3:notes.md", "notes.md")]),
    (["v1", "v4", "guide.md"], [("v1:guide.md", "v4:guide.md")]),  # a path without "--"
    (["v1...v3", "--", "*.md"], [("{v1}:guide.md", "v3:guide.md"),
                                  ("{v1}:old-name.md", "v3:new-name.md")]),
], ids=["index-work-tree", "revision-work-tree", "cached", "staged-revision", "paths",
        "path-without-separator", "merge-base"])
def test_revisions_index_and_work_tree_as_git_diff_takes_them(repository, args, expected):
    work, env = repository
    v1 = subprocess.run(["git", "rev-parse", "--short", "v1"], cwd=work, env=env,
                        capture_output=True, text=True).stdout.strip()
    objects, _ = reports(run(repository, "git", "blockalign", "--json", *args))
    assert names(objects) == [(old.format(v1=v1), new) for old, new in expected]
    # The work tree's side is read from the work tree.
    for report in objects:
        if report["new"] == "notes.md":
            assert report["inserted"][0]["text"] == ["Third note, not staged."]


def test_unmerged_entries_are_left_out(tmp_path, commands):
    """During a merge, git lists a conflicted file as unmerged, then again
    as the side merged into against the work tree, which is the one
    compared."""
    work = tmp_path / "repo"
    work.mkdir()
    env = git_env(tmp_path, [commands])

    def git(*args):
        return subprocess.run(["git", *args], cwd=work, env=env, check=True,
                              capture_output=True, text=True).stdout

    git("init", "-q", "-b", "main")
    (work / "f.md").write_text("base line\n")
    git("add", "f.md")
    git("commit", "-q", "-m", "base")
    git("checkout", "-q", "-b", "topic")
    (work / "f.md").write_text("topic line\n")
    git("commit", "-q", "-am", "topic")
    git("checkout", "-q", "main")
    (work / "f.md").write_text("main line\n")
    git("commit", "-q", "-am", "main")
    subprocess.run(["git", "merge", "-q", "topic"], cwd=work, env=env, capture_output=True)
    assert "U\tf.md" in git("diff", "--raw")
    [conflicted] = reports(run((work, env), "git", "blockalign", "--json"))[0]
    assert names([conflicted]) == [(":f.md", "f.md")]
    # The side merged into (stage 2) against the work tree's conflict markers.
    assert [pair["text"] for pair in conflicted["pairs"]] == ["main line"]
    assert [line for run in conflicted["inserted"] for line in run["text"]] == [
        "<<<<<<< HEAD", "=======", "topic line", ">>>>>>> topic"]


def test_a_subdirectory_and_git_dir_set_by_git_find_the_same_files(repository, tmp_path):
    work, env = repository
    in_docs = reports(run(repository, "git", "blockalign", "--json", "HEAD", "--", ".",
                          cwd=work / "docs"))[0]
    assert names(in_docs) == [("HEAD:docs/intro.md", "docs/intro.md")]
    elsewhere = run(repository, "git", f"--git-dir={work / '.git'}", f"--work-tree={work}",
                    "blockalign", "--json", "HEAD", cwd=tmp_path)
    objects = reports(elsewhere)[0]
    assert names(objects) == [("HEAD:docs/intro.md", "docs/intro.md"),
                              ("HEAD:notes.md", "notes.md")]
    assert objects[1]["inserted"][0]["text"] == ["Third note, not staged."]


def test_blobs_are_read_by_one_cat_file_process(repository, tmp_path):
    work, env = repository
    trace = tmp_path / "trace"
    result = run(repository, "git", "blockalign", "--json", "-j", "3", "v1", "v4", "--",
                 env={**env, "GIT_TRACE": str(trace)})
    assert len(reports(result)[0]) == 5
    started = re.findall(r"trace: built-in: git (\S+)", trace.read_text())
    assert started == ["rev-parse", "diff", "config", "cat-file"]  # config: textconv drivers


def test_a_blob_that_cannot_be_read_leaves_the_reader_in_step(repository, monkeypatch):
    work, env = repository
    monkeypatch.chdir(work)
    for key in ("HOME", "GIT_CONFIG_NOSYSTEM"):
        monkeypatch.setenv(key, env[key])
    def oid(name):
        return subprocess.run(["git", "rev-parse", name], cwd=work, env=env, check=True,
                              capture_output=True, text=True).stdout.strip()

    first, notes, commit = oid("v1:guide.md"), oid("v1:notes.md"), oid("v1")
    with git.Blobs() as blobs:
        assert blobs.read([first, notes]) == [guide(range(6)).encode(), NOTES.encode()]
        for wrong in ("1" * 40, commit):  # missing, and not a blob
            with pytest.raises(InputError, match=f"^{wrong}: git cat-file cannot read"):
                blobs.read([notes, wrong, first])
            assert blobs.read([notes]) == [NOTES.encode()]


def test_html_pages_and_their_index(repository, tmp_path):
    pages = tmp_path / "pages"
    result = run(repository, "git", "blockalign", "--html", pages, "v1", "v3")
    assert result.returncode == 0, result.stderr
    index = (pages / "index.html").read_text()
    assert re.findall(r'<a href="([^"]+)">([^<]+)</a>', index) == [
        ("0001-guide.md.html", "guide.md"),
        ("0002-new-name.md.html", "old-name.md -&gt; new-name.md")]
    assert "v1:old-name.md" in (pages / "0002-new-name.md.html").read_text()


@pytest.mark.parametrize("args, problem", [
    (["nosuch"], "git blockalign: error: nosuch: unknown revision or path not in the "
                 "working tree (use '--' to separate paths from revisions)\n"),
    (["nosuch", "--"], "git blockalign: error: git diff: bad revision 'nosuch'\n"),
    (["v1", "v2", "v3"], "git blockalign: error: give at most two revisions\n"),
    (["--cached", "v1", "v2"], "git blockalign: error: give at most one revision with "
                               "--cached\n"),
    (["-j", "2", "--dask", "tcp://127.0.0.1:1"], "git blockalign: error: give -j or --dask, "
                                                "not both\n"),
])
def test_errors(repository, args, problem):
    result = run(repository, "git", "blockalign", *args)
    assert result.returncode == 2
    assert result.stderr.splitlines()[-1] + "\n" == problem


def test_outside_a_repository(repository, tmp_path):
    result = run(repository, "git", "blockalign", cwd=tmp_path)
    assert result.returncode == 2
    assert result.stderr == ("git blockalign: error: git rev-parse: not a git repository "
                             "(or any of the parent directories): .git\n")


@one_cluster_at_a_time
def test_the_dask_path_sends_the_texts(repository, tmp_path, capsys, monkeypatch):
    distributed = pytest.importorskip("distributed")
    work, env = repository
    expected = reports(run(repository, "git", "blockalign", "--json", "v1", "v2"))[0]
    for key in [key for key in os.environ if key.startswith("GIT_")]:
        monkeypatch.delenv(key)
    for key in ("HOME", "GIT_CONFIG_NOSYSTEM"):
        monkeypatch.setenv(key, env[key])
    monkeypatch.chdir(work)
    # The workers start elsewhere, where no repository can be read.
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  local_directory=str(tmp_path)) as cluster:
        status = git_command.main(["--json", "--dask", cluster.scheduler_address, "v1", "v2"])
    captured = capsys.readouterr()
    assert (status, captured.err) == (0, "")
    objects = json_lines(captured.out)[0]
    assert [comparable(o) for o in objects] == [comparable(o) for o in expected]
    assert names(objects) == [("v1:guide.md", "v2:guide.md")]


@pytest.fixture(scope="module")
def slow_repository(tmp_path_factory):
    """Two commits of many documents whose comparisons, counted, take seconds each."""
    sys.path.insert(0, str(ROOT / "benchmarks"))
    from bench_inputs import texts
    base = tmp_path_factory.mktemp("slow")
    work = base / "repo"
    work.mkdir()
    env = git_env(base)
    sides = [texts(1000, seed) for seed in range(12)]
    for number in (0, 1):
        for seed, pair in enumerate(sides):
            (work / f"{seed:02d}.txt").write_text(pair[number])
        for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", str(number)]):
            if number == 0 or args[0] != "init":
                subprocess.run(["git", *args], cwd=work, env=env, check=True)
    return work, env


@pytest.mark.skipif(not Path("/proc/self/stat").exists(), reason="reads /proc")
@one_at_a_time
def test_ctrl_c_keeps_what_was_written_and_ends_cat_file(slow_repository):
    work, env = slow_repository
    # In a process group of its own, which Ctrl-C on a terminal signals whole.
    process = subprocess.Popen(
        [sys.executable, "-m", "blockalign.batch.git_command", "--json", "-j", "2",
         "--blocks", "units", "--count-evaluations", "HEAD~1", "HEAD"],
        cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        start_new_session=True, preexec_fn=default_sigint)
    first = process.stdout.readline()
    cat_file = [pid for pid in _children(process.pid) if "cat-file" in _command(pid)]
    os.killpg(process.pid, signal.SIGINT)
    rest, err = process.communicate(timeout=60)
    assert (process.returncode, err) == (130, "git blockalign: interrupted\n")
    objects, totals = json_lines(first + rest)
    assert names(objects)[0] == ("HEAD~1:00.txt", "HEAD:00.txt") and totals["interrupted"]
    assert len(cat_file) == 1 and not os.path.exists(f"/proc/{cat_file[0]}")


def _children(pid):
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            stat = Path("/proc", entry, "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(stat[1]) == pid:
            found.append(int(entry))
    return found


def _command(pid):
    try:
        return Path("/proc", str(pid), "cmdline").read_bytes().replace(b"\0", b" ").decode()
    except OSError:
        return ""


# ---------------------------------------------------------------- git's external diff

def json_objects(text):
    """The JSON objects of `text`, pretty-printed or not, one after the other,
    and what stands between them (git log's commit lines)."""
    decoder, objects, between, at = json.JSONDecoder(), [], [], 0
    for start in (match.start() for match in re.finditer(r"^\{", text, re.M)):
        if start >= at:
            between.append(text[at:start])
            found, at = decoder.raw_decode(text, start)
            objects.append(found)
    between.append(text[at:])
    return objects, between


def test_the_external_diff_gives_each_file_as_git_blockalign_does(repository):
    expected = reports(run(repository, "git", "blockalign", "--json", "v1", "v4"))[0]
    result = run(repository, "git", "-c", "diff.external=git-blockalign --json", "diff",
                 "v1", "v4")
    assert result.returncode == 0, result.stderr
    objects, between = json_objects(result.stdout)
    assert [tuple(o["name"] for o in report["texts"]) for report in objects] == [
        ("/dev/null", "b/empty.md"), ("a/gone.md", "/dev/null"), ("a/guide.md", "b/guide.md"),
        ("a/old-name.md", "b/new-name.md")]
    assert [comparable(o) for o in objects] == [
        comparable(o) for o in expected if o["new"] != "v4:logo.png"]
    # git's own words for a binary file, where it stands in git's order.
    assert between[3] == "\nBinary files /dev/null and b/logo.png differ\n"


def test_the_external_diff_in_git_log(repository):
    result = run(repository, "git", "-c", "diff.external=git-blockalign --json", "log", "-p",
                 "--ext-diff", "--format=commit %s")
    assert result.returncode == 0, result.stderr
    objects, between = json_objects(result.stdout)
    shown = [tuple(o["name"] for o in report["texts"]) for report in objects]
    assert shown[:4] == [("/dev/null", "b/empty.md"), ("a/gone.md", "/dev/null"),
                         ("a/old-name.md", "b/new-name.md"), ("a/guide.md", "b/guide.md")]
    assert [len(objects[3][key]) for key in ("moved", "deleted", "inserted")] == [2, 0, 0]
    assert [line for part in between for line in part.split("\n") if line.startswith("commit")] \
        == ["commit commit v4", "commit commit v3", "commit commit v2", "commit commit v1"]


def test_the_external_diff_as_a_driver_of_gitattributes(repository, tmp_path):
    work, env = repository
    home = tmp_path / "home"
    home.mkdir()
    (home / ".gitconfig").write_text("[diff \"blockalign\"]\n\tcommand = git-blockalign --json\n")
    attributes = tmp_path / "attributes"
    attributes.write_text("*.md diff=blockalign\n")
    result = run(repository, "git", "-c", f"core.attributesFile={attributes}", "diff",
                 "v3", "v4", env={**env, "HOME": str(home)})
    assert result.returncode == 0, result.stderr
    objects, between = json_objects(result.stdout)
    assert [report["texts"][1]["name"] for report in objects] == ["b/empty.md", "/dev/null"]
    # Files of no driver get git's own diff.
    assert "Binary files /dev/null and b/logo.png differ" in "".join(between)


def test_the_external_diff_prints_the_in_place_view_of_git_blockalign(repository):
    pair = run(repository, "git", "blockalign", "v1", "v3")
    external = run(repository, "git", "-c", "diff.external=git-blockalign", "diff", "v1", "v3")
    assert pair.returncode == external.returncode == 0, pair.stderr + external.stderr
    # The batch's view of each pair, under its header, then the totals; git's
    # external diff gives the same views, the sides named as git names them.
    views = re.split(r"^blockalign .*\n", pair.stdout.split("Totals: ")[0], flags=re.M)[1:]
    assert external.stdout == "".join(views).replace("--- v1:", "--- a/").replace(
        "+++ v3:", "+++ b/")
    assert "\\ M1: the 2 lines below moved here from lines 4-5\n" \
           "+Each commit records a snapshot of the whole tree, with its author, its\n" in views[0]
    assert views[1].startswith("--- v1:old-name.md\n+++ v3:new-name.md\n@@ -1,7 +1,7 @@\n")
    assert "-Step 4: do the 4th thing carefully and check it.\n" \
           "+Step 4: do the fourth thing carefully and check it.\n" in views[1]


def in_a_pager(repository, args, env=None):
    """What git's pager is given when git runs `args` on a terminal."""
    import pty
    work, base_env = repository
    shown = work.parent / "paged"
    master, terminal = pty.openpty()
    try:
        result = subprocess.run(["git", "-c", f"core.pager=cat >'{shown}'", *args], cwd=work,
                                env=env or base_env, stdin=subprocess.DEVNULL, stdout=terminal,
                                stderr=subprocess.PIPE, text=True, timeout=300)
    finally:
        os.close(master)
        os.close(terminal)
    assert result.returncode == 0, result.stderr
    return shown.read_text()


EXTERNAL = ["-c", "diff.external=git-blockalign", "diff", "v1", "v2"]


@pytest.mark.parametrize("args, variables, coloured", [
    (EXTERNAL, {}, True),  # in git's pager, as git colours its own
    (["-c", "color.ui=never", *EXTERNAL], {}, False),
    (["-c", "color.diff=false", "-c", "color.ui=always", *EXTERNAL], {}, False),
    (EXTERNAL, {"NO_COLOR": "1"}, False),
    (["-p", "blockalign", "v1", "v2"], {}, True),
    (["-c", "color.ui=never", "-p", "blockalign", "v1", "v2"], {}, False),
    (["-p", "blockalign", "--color=never", "v1", "v2"], {}, False),
    (["-c", "color.ui=never", "-p", "blockalign", "--color=always", "v1", "v2"], {}, True),
], ids=["external", "color.ui", "color.diff", "NO_COLOR", "subcommand", "subcommand-color.ui",
        "never", "always"])
def test_colour_follows_git_in_its_pager(repository, args, variables, coloured):
    work, env = repository
    shown = in_a_pager(repository, args, {**env, **variables})
    assert "+Each commit records" in re.sub(r"\033\[[0-9;]*m", "", shown)
    assert ("\033[" in shown) == coloured


def test_colour_follows_git_without_a_terminal(repository):
    coloured = run(repository, "git", "-c", "color.diff=always", *EXTERNAL)
    plain = run(repository, "git", *EXTERNAL)
    assert "\033[" in coloured.stdout and "\033[" not in plain.stdout
    assert re.sub(r"\033\[[0-9;]*m", "", coloured.stdout) == plain.stdout


def test_the_source_trees_command_on_path(repository, tmp_path):
    """./git-blockalign, the source tree's command, as a git subcommand and
    as the external diff."""
    work, env = repository
    env = git_env(tmp_path, [ROOT])
    env["PYTHONPATH"] = ""
    for args in (["blockalign", "--json", "v1", "v2"],
                 ["-c", "diff.external=git-blockalign --json", "diff", "v1", "v2"]):
        result = subprocess.run(["git", *args], cwd=work, env=env, capture_output=True,
                                text=True, timeout=600)
        assert result.returncode == 0, result.stderr
        report = json_objects(result.stdout)[0][0]
        assert len(report["moved"]) == 2


# ---------------------------------------------------------------- git's own kinds of change

UPPER = "#!/bin/sh\n# A diff driver's textconv: the file named by its argument, upper-cased.\n" \
        "tr a-z A-Z < \"$1\"\n"


def _kinds_repository(base, commands):
    """(work tree, environment, git) of a repository whose second commit
    (tag k2) changes, from the first (k1), a file's mode, a symbolic link's
    target, a file into a symbolic link, a submodule's commit, and a file
    that a textconv driver upper-cases (`*.txt diff=upper`)."""
    env = git_env(base, [commands])
    sub, work = base / "sub", base / "repo"

    def in_repository(directory):
        def git(*args):
            return subprocess.run(["git", "-c", "protocol.file.allow=always", *args],
                                  cwd=directory, env=env, check=True, capture_output=True,
                                  text=True).stdout
        return git

    sub_git, git = in_repository(sub), in_repository(work)
    sub.mkdir()
    sub_git("init", "-q", "-b", "main")
    for number in (1, 2):
        (sub / "part.txt").write_text(f"part {number}\n")
        sub_git("add", "part.txt")
        sub_git("commit", "-q", "-m", f"part {number}")
    first, second = sub_git("rev-list", "main").split()[::-1]
    upper = base / "upper"
    upper.write_text(UPPER)
    upper.chmod(0o755)

    work.mkdir()
    git("init", "-q", "-b", "main")
    git("config", "diff.upper.textconv", str(upper))
    (work / ".gitattributes").write_text("*.txt diff=upper\n")
    (work / "run.sh").write_text("echo one\n")
    os.symlink("target-one", work / "link")
    (work / "typed").write_text("was a file\n")
    (work / "notes.txt").write_text("hello world\n")
    git("submodule", "add", "-q", str(sub), "module")
    subprocess.run(["git", "checkout", "-q", first], cwd=work / "module", env=env, check=True)
    git("add", "-A")
    git("commit", "-q", "-m", "k1")
    git("tag", "k1")
    (work / "run.sh").chmod(0o755)
    (work / "link").unlink()
    os.symlink("target-two", work / "link")
    (work / "typed").unlink()
    os.symlink("run.sh", work / "typed")
    (work / "notes.txt").write_text("hello there world\n")
    subprocess.run(["git", "checkout", "-q", second], cwd=work / "module", env=env, check=True)
    git("add", "-A")
    git("commit", "-q", "-m", "k2")
    git("tag", "k2")
    return work, env, git


@pytest.fixture(scope="module")
def kinds(tmp_path_factory, commands):
    return _kinds_repository(tmp_path_factory.mktemp("kinds"), commands)


def _blocks(text, header):
    """The parts of a diff, each from a line starting with `header`."""
    return ["\n".join(part) for part in
            (block.split("\n") for block in re.split(f"^(?={re.escape(header)})", text,
                                                     flags=re.M)[1:])]


def _what_changed(block):
    """What git and the view both say of a file: the mode lines, then the
    deleted and inserted lines (not the file lines, nor the notes)."""
    return [line for line in block.split("\n")
            if re.match(r"(old|new|deleted file|new file) mode ", line)
            or (line[:1] in ("-", "+") and not line.startswith(("--- ", "+++ ")))]


K1_K2 = [("k1:link", "k2:link"), ("k1:module", "k2:module"), ("k1:notes.txt", "k2:notes.txt"),
         ("k1:run.sh", "k2:run.sh"), ("k1:typed", "/dev/null"), ("/dev/null", "k2:typed")]


def test_gits_own_changes_are_shown_as_git_diff_shows_them(kinds):
    """A mode change, a symbolic link (the path it holds), a submodule (its
    `Subproject commit` line), a textconv driver's output, and a change of
    type, the file deleted then the link added: what git diff says of each."""
    work, env, git = kinds
    result = run((work, env), "git", "blockalign", "k1", "k2")
    assert result.returncode == 0, result.stderr
    ours = _blocks(result.stdout.split("Totals: ")[0], "blockalign ")
    theirs = _blocks(git("diff", "k1", "k2"), "diff --git ")
    assert [block.split("\n")[0] for block in ours] == [
        f"blockalign {old} {new}" for old, new in K1_K2]
    assert [_what_changed(block) for block in ours] == [_what_changed(b) for b in theirs]
    assert [_what_changed(block) for block in ours] == [
        ["-target-one", "+target-two"],
        ["-Subproject commit " + git("rev-parse", "k1:module").strip(),
         "+Subproject commit " + git("rev-parse", "k2:module").strip()],
        ["-HELLO WORLD", "+HELLO THERE WORLD"],
        ["old mode 100644", "new mode 100755"],
        ["deleted file mode 100644", "-was a file"],
        ["new file mode 120000", "+run.sh"]]
    # A change of mode alone: the header and the mode lines, as git prints them.
    assert ours[3] == "blockalign k1:run.sh k2:run.sh\nold mode 100644\nnew mode 100755\n"


def test_the_modes_are_in_the_json(kinds):
    work, env, git = kinds
    objects, totals = reports(run((work, env), "git", "blockalign", "--json", "k1", "k2"))
    assert [(o["old"], o["new"], o["old_mode"], o["new_mode"]) for o in objects] == [
        ("k1:link", "k2:link", "120000", "120000"),
        ("k1:module", "k2:module", "160000", "160000"),
        ("k1:notes.txt", "k2:notes.txt", "100644", "100644"),
        ("k1:run.sh", "k2:run.sh", "100644", "100755"),
        ("k1:typed", "/dev/null", "100644", None),
        ("/dev/null", "k2:typed", None, "120000")]
    assert objects[2]["inserted"][0]["text"] == ["HELLO THERE WORLD"]


@pytest.mark.parametrize("how", ["diff.external", "GIT_EXTERNAL_DIFF"])
def test_the_external_diff_shows_them_as_git_blockalign_does(kinds, how):
    """git gives the external diff a file's modes (and writes a submodule's
    line, a link's path into the files); a change of type comes as one file,
    shown deleted then added, as git shows it."""
    work, env, git = kinds
    pair = run((work, env), "git", "blockalign", "k1", "k2")
    if how == "GIT_EXTERNAL_DIFF":
        external = run((work, env), "git", "diff", "k1", "k2",
                       env={**env, "GIT_EXTERNAL_DIFF": "git-blockalign"})
    else:
        external = run((work, env), "git", "-c", "diff.external=git-blockalign", "diff",
                       "k1", "k2")
    assert pair.returncode == external.returncode == 0, pair.stderr + external.stderr
    views = re.sub(r"^blockalign .*\n", "", pair.stdout.split("Totals: ")[0], flags=re.M)
    assert external.stdout == re.sub(r"^(---|\+\+\+) k[12]:", lambda found: {
        "---": "--- a/", "+++": "+++ b/"}[found.group(1)], views, flags=re.M)
    assert "old mode 100644\nnew mode 100755\n" in external.stdout


def test_the_work_tree_link_and_submodule_as_git_diff_shows_them(tmp_path, commands):
    work, env, git = _kinds_repository(tmp_path, commands)
    (work / "link").unlink()
    os.symlink("target-three", work / "link")
    with open(work / "module" / "part.txt", "a") as part:  # the submodule holds changes
        part.write("not committed\n")
    (work / "notes.txt").write_text("hello work tree\n")
    result = run((work, env), "git", "blockalign", "HEAD")
    assert result.returncode == 0, result.stderr
    ours = _blocks(result.stdout.split("Totals: ")[0], "blockalign ")
    theirs = _blocks(git("diff", "HEAD"), "diff --git ")
    assert [_what_changed(block) for block in ours] == [_what_changed(b) for b in theirs]
    assert [_what_changed(block) for block in ours] == [
        ["-target-two", "+target-three"],
        [f"-Subproject commit {git('rev-parse', 'HEAD:module').strip()}",
         f"+Subproject commit {git('rev-parse', 'HEAD:module').strip()}-dirty"],
        ["-HELLO THERE WORLD", "+HELLO WORK TREE"]]


def test_textconv_runs_without_a_shell_reading_the_name(tmp_path, commands):
    """The converter gets the name of a file holding the text, never the
    repository's path in its command line; one that fails fails its pair."""
    work, env, git = _kinds_repository(tmp_path, commands)
    hostile = ["$(touch pwned).txt", "; touch pwned; .txt", "`touch pwned`.txt"]
    for name in hostile:
        (work / name).write_text("quiet\n")
    git("add", "-A")
    git("commit", "-q", "-m", "names")
    for name in hostile:
        (work / name).write_text("loud\n")
    objects, _ = reports(run((work, env), "git", "blockalign", "--json", "HEAD"))
    assert sorted((o["new"], o["inserted"][0]["text"]) for o in objects) == sorted(
        (name, ["LOUD"]) for name in hostile)
    assert not list(tmp_path.rglob("pwned")) and not os.path.exists("pwned")

    git("config", "diff.upper.textconv", "false")
    (work / "notes.txt").write_text("changed\n")
    result = run((work, env), "git", "blockalign", "HEAD", "--", "notes.txt", "run.sh")
    assert result.returncode == 2
    assert result.stderr == ("git blockalign: error: notes.txt: textconv 'false' failed "
                             "(exit status 1)\n")
    assert "blockalign HEAD:run.sh run.sh" not in result.stdout  # not changed since HEAD


@pytest.mark.parametrize("args, status", [
    (["--exit-code", "k1", "k2", "--", "run.sh"], 1),
    (["--exit-code", "k1", "k2", "--", "link"], 1),
    (["--exit-code", "k2", "k2"], 0),
])
def test_exit_code_counts_a_change_of_mode(kinds, args, status):
    work, env, git = kinds
    assert run((work, env), "git", "blockalign", *args).returncode == status


def test_nothing_is_printed_when_nothing_differs(kinds, tmp_path):
    """As git diff and diff -r print nothing: no totals either, but for
    --format summary and --json, which report every batch."""
    work, env, git = kinds
    (work / "run.sh").write_text("echo   one\n")  # white space alone, which -w ignores
    for args in (["HEAD", "HEAD"], ["k1", "k1", "--exit-code"], ["HEAD", "--", "nowhere"],
                 ["-w", "--", "run.sh"]):
        result = run((work, env), "git", "blockalign", *args)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert "+echo   one" in run((work, env), "git", "blockalign", "--", "run.sh").stdout
    git("checkout", "run.sh")
    old, new = tmp_path / "old", tmp_path / "new"
    for root in (old, new):
        (root / "sub").mkdir(parents=True)
        (root / "sub" / "same.txt").write_text("the same\n")
    trees = run((work, env), sys.executable, "-m", "blockalign", old, new)
    assert (trees.returncode, trees.stdout, trees.stderr) == (0, "", "")
    summary = run((work, env), "git", "blockalign", "--format", "summary", "HEAD", "HEAD")
    assert summary.stdout.startswith("Totals: 0 pairs, 0 compared, 0 failed\n")
    assert reports(run((work, env), "git", "blockalign", "--json", "HEAD", "HEAD"))[0] == []


def test_textconv_attributes_are_read_as_git_reads_them(tmp_path, commands):
    """From a subdirectory, a pattern of its own .gitattributes anchored
    there: the batch and the external diff convert what git diff converts."""
    work, env, git = _kinds_repository(tmp_path, commands)
    (work / "docs").mkdir()
    (work / "docs" / ".gitattributes").write_text("/guide.md diff=upper\n")
    for name in ("guide.md", "other.md"):
        (work / "docs" / name).write_text("quiet words\n")
    git("add", "-A")
    git("commit", "-q", "-m", "docs")
    for name in ("guide.md", "other.md"):
        (work / "docs" / name).write_text("loud words\n")
    expected = _what_changed(git("diff"))
    assert expected == ["-QUIET WORDS", "+LOUD WORDS", "-quiet words", "+loud words"]
    for args in (["blockalign"], ["-c", "diff.external=git-blockalign", "diff"]):
        result = run((work, env), "git", *args, cwd=work / "docs")
        assert result.returncode == 0, result.stderr
        assert _what_changed(result.stdout) == expected
