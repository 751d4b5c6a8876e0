"""Many pairs at once: two trees of revisions or a list of pairs, in threads,
in processes and on a Dask cluster, against single comparisons of the same
pairs."""

import errno
import json
import os
import pickle
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from conftest import (ROOT, default_sigint, on_terminal, one_at_a_time, one_cluster_at_a_time,
                      subprocess_env)
from blockalign import batch, cli, output
from blockalign.batch import pools

sys.path.insert(0, str(ROOT / "benchmarks"))
from bench_inputs import texts  # noqa: E402

LICENCES = Path("/usr/share/common-licenses")
# Relative path -> (text 1, text 2): licence revisions, named so that the
# slowest comes first and finishes after those behind it, and generated
# revisions with moved passages.
REVISIONS = {
    "a-lgpl/LGPL": ("LGPL-2", "LGPL-2.1"),
    "b-gfdl": ("GFDL-1.2", "GFDL-1.3"),
    "gpl/GPL": ("GPL-2", "GPL-3"),
    "mpl": ("MPL-1.1", "MPL-2.0"),
    **{f"revisions/r{seed}.txt": seed for seed in range(4)},
}
ORDER = ["a-lgpl/LGPL", "b-gfdl", "gpl/GPL", "mpl"] + [f"revisions/r{s}.txt" for s in range(4)]


def blockalign(*args, cwd=ROOT, **options):
    return subprocess.run([sys.executable, "-m", "blockalign", *map(str, args)],
                          env=subprocess_env(), cwd=str(cwd), capture_output=True, text=True,
                          timeout=300, **options)


def write_revision(old, new, relative, source):
    for root in (old, new):
        (root / relative).parent.mkdir(parents=True, exist_ok=True)
    if isinstance(source, int):
        first, second = texts(120, seed=source)
        (old / relative).write_text(first, encoding="utf-8")
        (new / relative).write_text(second, encoding="utf-8")
    else:
        for root, name in zip((old, new), source):
            (root / relative).write_bytes((LICENCES / name).read_bytes())


@pytest.fixture(scope="module")
def trees(tmp_path_factory):
    base = tmp_path_factory.mktemp("trees")
    old, new = base / "old", base / "new"
    for relative, source in REVISIONS.items():
        write_revision(old, new, relative, source)
    (old / "only-old.txt").write_text("gone\n", encoding="utf-8")
    (new / "new-dir").mkdir()
    (new / "new-dir" / "added.txt").write_text("added\n", encoding="utf-8")
    return old, new


def comparable(report):
    """A report without what varies from run to run (times) or names the pair."""
    report = {key: value for key, value in report.items() if key not in ("old", "new")}
    if "summary" in report:
        report["summary"] = {k: v for k, v in report["summary"].items() if k != "seconds"}
    if "texts" in report:
        report["texts"] = [{k: v for k, v in text.items() if k != "name"}
                           for text in report["texts"]]
    return report


_SINGLES = {}


def singles(trees, options=()):
    """The reports of single comparisons of the tree's pairs, in ORDER."""
    old, new = trees
    key = (old, tuple(options))
    if key not in _SINGLES:
        reports = []
        for relative in ORDER:
            result = blockalign("--json", *options, old / relative, new / relative)
            assert result.returncode == 0, result.stderr
            reports.append(comparable(json.loads(result.stdout)))
        _SINGLES[key] = reports
    return _SINGLES[key]


@pytest.fixture(scope="module")
def single_reports(trees):
    return singles(trees)


def json_lines(text):
    objects = [json.loads(line) for line in text.splitlines()]
    assert "totals" in objects[-1] and all("totals" not in o for o in objects[:-1])
    return objects[:-1], objects[-1]["totals"]


def rest_of(process, timeout=120):
    """What `process` writes on its output after what was read of it already
    (its stream's buffer included, which communicate() would pass over), and
    its standard error, once it ends."""
    out = []
    reader = threading.Thread(target=lambda: out.append(process.stdout.read()), daemon=True)
    reader.start()
    reader.join(timeout)
    assert out, f"still writing after {timeout} s"
    err = process.stderr.read()
    process.wait(timeout)
    return out[0], err


def run_in_process(capsys, monkeypatch, pool, *args):
    monkeypatch.setattr(pools, "LOCAL_POOL", pool)
    status = cli.main([str(a) for a in args])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


# ---------------------------------------------------------------- same results

COUNTED = ["--blocks", "units", "--count-evaluations"]


@pytest.mark.parametrize("pool, jobs, options", [
    ("processes", 1, []), ("processes", 3, []), ("threads", 1, []), ("threads", 3, []),
    ("command", None, []),  # the real command, its own pool and every core
    # Counted searches in threads, each counting its own messages only.
    ("threads", 3, COUNTED), ("processes", 3, ["--unit", "words", "--weights", "1,1,1"]),
])
def test_a_tree_gives_the_single_comparisons_in_the_given_order(
        trees, capsys, monkeypatch, pool, jobs, options):
    old, new = trees
    expected = singles(trees, options)
    jobs_args = ["-j", jobs] if jobs else []
    if pool == "command":
        result = blockalign(old, new, "--json", *options, *jobs_args)
        status, out, err = result.returncode, result.stdout, result.stderr
    else:
        status, out, err = run_in_process(capsys, monkeypatch, pool, old, new, "--json",
                                          *options, *jobs_args)
    assert (status, err) == (0, "")
    objects, totals = json_lines(out)
    assert [(o["old"], o["new"]) for o in objects] == [
        (str(old / r), str(new / r)) for r in ORDER]
    assert [comparable(o) for o in objects] == expected
    if options == COUNTED:
        assert all(o["summary"]["candidates_evaluated"] > 0 for o in objects)
    assert (totals["pairs"], totals["compared"], totals["failed"]) == (8, 8, 0)
    assert totals["only_in_old"] == ["only-old.txt"] and totals["only_in_new"] == ["new-dir/"]
    assert totals["units"]["paired"] == sum(len(r["pairs"]) for r in expected)


def test_the_summary_is_one_line_per_pair_then_the_totals(trees, single_reports):
    old, new = trees
    result = blockalign(old, new, "-j", 2, "--format", "summary")
    assert result.returncode == 0 and result.stderr == ""
    lines = result.stdout.splitlines()
    assert lines[:2] == [f"Only in {old}: only-old.txt", f"Only in {new}: new-dir/"]
    for line, relative, report in zip(lines[2:], ORDER, single_reports):
        deleted = sum(r["units"][1] - r["units"][0] + 1 for r in report["deleted"])
        assert line.startswith(f"{relative}: {len(report['pairs'])} paired, "
                               f"{len(report['moved'])} moved, {deleted} deleted, ")
        assert f"cost {report['summary']['cost']:.6g}, " in line
    assert lines[10] == f"Totals: 8 pairs, 8 compared, 0 failed, 1 only in {old}, 1 only in {new}"
    assert lines[11].startswith("  lines: ") and lines[12].startswith("  time: ")
    assert len(lines) == 13


def test_one_pair_is_a_plain_picklable_function_for_a_users_own_code(trees, single_reports):
    old, new = trees
    compare = pickle.loads(pickle.dumps(batch.compare_pair))
    result = pickle.loads(pickle.dumps(compare(str(old / "mpl"), str(new / "mpl"))))
    assert comparable(result.report) == single_reports[ORDER.index("mpl")]
    fixtures = ROOT / "tests" / "fixtures" / "cli"
    words = batch.compare_pair(str(fixtures / "words-1.txt"), str(fixtures / "words-2.txt"),
                               {"kind": "words"})
    single = blockalign("--json", "--unit", "words", fixtures / "words-1.txt",
                        fixtures / "words-2.txt")
    assert comparable(words.report) == comparable(json.loads(single.stdout))


def test_texts_already_read_compare_as_their_files_under_their_own_names(trees, single_reports):
    """Texts handed in as (name, bytes), as git blobs are, and sent along with
    a batch's task."""
    old, new = trees
    texts = (old / "mpl").read_bytes(), (new / "mpl").read_bytes()
    result = batch.compare_pair(("v1:mpl", texts[0]), ("v2:mpl", texts[1]))
    assert (result.old, result.new) == ("v1:mpl", "v2:mpl")
    assert [text["name"] for text in result.report["texts"]] == ["v1:mpl", "v2:mpl"]
    assert comparable(result.report) == single_reports[ORDER.index("mpl")]
    pair = pickle.loads(pickle.dumps(batch.Pair("v1:mpl", "v2:mpl", "mpl", texts=texts)))
    item = pools.compare_item(pair, {}, None, batch.work.Rendering(json=True))
    assert json.loads(item.text)["old"] == "v1:mpl"
    assert comparable(json.loads(item.text)) == comparable(result.report)
    binary = batch.compare_pair(("v1:logo", b"\0\x01"), ("v2:logo", b"\0\x01"))
    assert (binary.binary, binary.error, binary.report) == ("identical", None, None)


# ---------------------------------------------------------------- faults

# Empty texts and texts with nothing in common are compared (test_cli), and
# binary files listed (below): a text that is not UTF-8 is still a fault.
BAD_FILES = {  # name -> (text 1, text 2)
    "latin1": (b"caf\xe9\n", b"a line\n"),
}


def test_bad_pairs_are_reported_with_the_single_messages_and_the_rest_compared(
        tmp_path, trees, single_reports):
    old, new = tmp_path / "old", tmp_path / "new"
    for relative in ("a-lgpl/LGPL", "mpl"):
        write_revision(old, new, relative, REVISIONS[relative])
    for name, (first, second) in BAD_FILES.items():
        (old / name).write_bytes(first)
        (new / name).write_bytes(second)
    (old / "file-or-dir").write_text("a line\n", encoding="utf-8")
    (new / "file-or-dir").mkdir()
    os.mkfifo(new / "pipe")
    (old / "pipe").write_text("a line\n", encoding="utf-8")

    expected = {}
    for name in [*BAD_FILES, "file-or-dir"]:
        single = blockalign(old / name, new / name)
        assert single.returncode == 2 and single.stdout == ""
        expected[name] = single.stderr
    expected["pipe"] = f"blockalign: error: {new / 'pipe'}: not a regular file\n"

    result = blockalign(old, new, "--json", "-j", 3)
    assert result.returncode == 2
    order = sorted([*BAD_FILES, "file-or-dir", "pipe", "a-lgpl/LGPL", "mpl"])
    bad_in_order = [name for name in order if name in expected]
    assert result.stderr == "".join(expected[name] for name in bad_in_order)
    objects, totals = json_lines(result.stdout)
    assert [o["new"] for o in objects] == [str(new / name) for name in order]
    for name, obj in zip(order, objects):
        if name in expected:
            assert set(obj) == {"old", "new", "error"}
            assert f"blockalign: error: {obj['error']}\n" == expected[name]
        else:
            assert comparable(obj) == single_reports[ORDER.index(name)]
    assert (totals["compared"], totals["failed"]) == (2, 3)


PNG = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"
# name -> (text 1, text 2, what the batch makes of them): binary when either
# holds a NUL in its first 8,000 bytes, whatever the other holds; compared
# otherwise, UTF-16 texts with their mark included; failed when not UTF-8.
BINARY_TREE = {
    "a.txt": (b"one\ntwo\n", b"one\nthree\n", "compared"),
    "differ.png": (PNG + b"\x01", PNG + b"\x02", "differ"),
    "same.bin": (PNG, PNG, "identical"),
    "binary-and-latin1": (b"\0\x01", b"caf\xe9\n", "differ"),
    "text-then-binary.txt": (b"a line\n", b"a line\n\0", "differ"),
    "late-nul.txt": (b"a\n" + b"x" * 8000 + b"\0\n", b"b\n" + b"x" * 8000 + b"\0\n", "compared"),
    "utf16.txt": ("caf\u00e9\n".encode("utf-16"), "caf\u00e9\nbar\n".encode("utf-16"), "compared"),
    "latin1.txt": (b"caf\xe9\n", b"caf\xe9\nau lait\n", "failed"),
}


@pytest.mark.parametrize("source", ["trees", "list"])
def test_binary_files_are_listed_as_diff_lists_them_and_are_not_failures(tmp_path, source):
    old, new, pages = tmp_path / "old", tmp_path / "new", tmp_path / "pages"
    for name, (first, second, _) in BINARY_TREE.items():
        (old / name).parent.mkdir(exist_ok=True)
        (new / name).parent.mkdir(exist_ok=True)
        (old / name).write_bytes(first)
        (new / name).write_bytes(second)
    names = sorted(BINARY_TREE)
    if source == "trees":
        pairs = [old, new]
    else:
        listed = tmp_path / "pairs.tsv"
        listed.write_text("".join(f"{old / n}\t{new / n}\n" for n in names), encoding="utf-8")
        pairs = ["--list", listed]
    said = {"differ": "differ", "identical": "are identical"}
    binary = {n: BINARY_TREE[n][2] for n in names if BINARY_TREE[n][2] in said}

    text = blockalign(*pairs, "--html", pages, "--format", "summary")
    assert text.returncode == 2  # latin1.txt, which is not binary
    assert text.stderr == (f"blockalign: error: {old / 'latin1.txt'}: not UTF-8 text (byte 0xe9 "
                           "at offset 3); give its encoding with --encoding\n")
    lines = text.stdout.splitlines()
    shown = [n for n in names if BINARY_TREE[n][2] != "failed"]
    for name, line in zip(shown, lines):
        if name in binary:
            assert line == f"Binary files {old / name} and {new / name} {said[binary[name]]}"
        else:
            label = name if source == "trees" else f"{old / name} -> {new / name}"
            assert line.startswith(f"{label}: 1 paired, 0 moved, ")
    assert lines[len(shown)].startswith("Totals: 8 pairs, 3 compared, 4 binary (3 differ), "
                                        "1 failed")
    index = (pages / "index.html").read_text(encoding="utf-8")
    assert index.count('<tr class="binary">') == 4
    assert index.count("binary files differ") == 3 and "binary files are identical" in index
    assert "3 compared, 4 binary (3 differ), 1 failed" in index
    assert sorted(page.name for page in pages.iterdir()) == [
        "0001-a.txt.html", "0004-late-nul.txt.html", "0008-utf16.txt.html", "index.html"]

    # In the view, as diff -r: binary files that differ, the view of the
    # others, nothing for binary files that are the same.
    view = blockalign(*pairs).stdout
    listed = re.findall(r"^(?:Binary files (\S+) and \S+ differ|blockalign (\S+) \S+)$", view,
                        flags=re.M)
    assert [Path(a or b).name for a, b in listed] == [
        n for n in shown if binary.get(n) != "identical"]

    # With its encoding given, the Latin-1 text is compared; the binary files
    # stay binary, their NUL now a character of Latin-1 text.
    result = blockalign(*pairs, "--json", "--encoding", "latin-1")
    assert (result.returncode, result.stderr) == (0, "")
    objects, totals = json_lines(result.stdout)
    assert [o["new"] for o in objects] == [str(new / n) for n in names]
    for name, obj in zip(names, objects):
        if name in binary:
            assert obj == {"old": str(old / name), "new": str(new / name),
                           "binary": binary[name]}
        else:
            assert obj["summary"]["skipped"] is None and obj["pairs"]
    assert (totals["compared"], totals["failed"], totals["binary"]) == (
        4, 0, {"differ": 3, "identical": 1})
    assert totals["not_done"] == 0

    single = blockalign(old / "differ.png", new / "differ.png")
    assert (single.returncode, single.stdout) == (2, "")
    assert single.stderr == (f"blockalign: error: {old / 'differ.png'}: binary content "
                             "(NUL byte at offset 8), not text\n")


# Worker processes write their pages themselves; in threads the batch writes them.
@pytest.mark.parametrize("pool", ["command", "threads"])
def test_a_page_that_cannot_be_written_fails_its_pair_only(tmp_path, trees, capsys, monkeypatch,
                                                           pool):
    old, new = trees
    pages = tmp_path / "pages"
    (pages / "0002-b-gfdl.html").mkdir(parents=True)  # where the second page goes
    if pool == "command":
        result = blockalign(old, new, "--html", pages, "--json")
        status, out, err = result.returncode, result.stdout, result.stderr
    else:
        status, out, err = run_in_process(capsys, monkeypatch, pool, old, new, "--html", pages,
                                          "--json", "-j", 3)
    assert status == 2
    assert err == (f"blockalign: error: {pages / '0002-b-gfdl.html'}: "
                   "cannot write the page (is a directory)\n")
    objects, totals = json_lines(out)
    assert "error" in objects[1] and (totals["compared"], totals["failed"]) == (7, 1)
    assert totals["index"] == str(pages / "index.html")
    index = (pages / "index.html").read_text(encoding="utf-8")
    written = [o["summary"]["html"] for o in objects if "error" not in o]
    for page in written:
        assert Path(page).read_text(encoding="utf-8").startswith("<!DOCTYPE html>")
        assert f'<a href="{os.path.basename(page)}">' in index
    assert [os.path.basename(p) for p in written] == [
        "0001-LGPL.html", "0003-GPL.html", "0004-mpl.html", "0005-r0.txt.html",
        "0006-r1.txt.html", "0007-r2.txt.html", "0008-r3.txt.html"]
    # The rows follow the given order; the failed pair's row names its fault.
    positions = [index.index(f">{relative}<") for relative in ORDER]
    assert positions == sorted(positions)
    assert "cannot write the page (is a directory)" in index
    assert not [entry.name for entry in pages.iterdir() if entry.name.startswith(".")]


# A stopped pool hands back what its workers had finished: a result already
# in the pipe, or a page being written, which the stop waits for along with
# its result.  The second pair never ends by itself.
@pytest.mark.parametrize("slow_step", ["comparing", "writing the page"])
def test_a_stopped_pool_hands_back_what_its_workers_finished(tmp_path, trees, monkeypatch,
                                                            slow_step):
    old, new = trees
    started = tmp_path / "started"
    real_compare, real_write = pools.compare_item, output.write_page

    def compare(pair, *rest):  # inherited by the forked worker
        if pair.label == "mpl":
            started.touch()
            time.sleep(60)
        return real_compare(pair, *rest)

    def write_page(path, content):
        started.touch()
        time.sleep(1)
        real_write(path, content)

    monkeypatch.setattr(pools, "compare_item", compare)
    page = tmp_path / "page.html"
    if slow_step == "writing the page":
        monkeypatch.setattr(output, "write_page", write_page)
    tasks = [batch.work.Task(batch.Pair(str(old / name), str(new / name), name), {}, str(page))
             for name in ("revisions/r0.txt", "mpl")]
    pool = pools.ProcessPool(1)
    try:
        pool.start(tasks)
        [worker] = pool._processes.values()
        deadline = time.monotonic() + 60
        while not started.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
    finally:
        done = pool.stop()
    [(index, result)] = done
    assert index == 0 and result.compared and result.page is None
    assert page.read_text(encoding="utf-8").startswith("<!DOCTYPE html>")
    assert not [entry.name for entry in tmp_path.iterdir() if entry.name.startswith(".")]
    assert worker.exitcode == -signal.SIGTERM  # ended by the stop, not killed after it


def test_a_stopped_thread_pool_hands_back_the_results_in(trees, monkeypatch):
    old, new = trees
    started, release = threading.Event(), threading.Event()
    real_compare = pools.compare_item

    def compare(pair, *rest):
        if pair.label == "mpl":
            started.set()
            release.wait(60)
        return real_compare(pair, *rest)

    monkeypatch.setattr(pools, "compare_item", compare)
    tasks = [batch.work.Task(batch.Pair(str(old / name), str(new / name), name), {}, "page.html")
             for name in ("revisions/r0.txt", "mpl")]
    pool = pools.ThreadPool(1)
    pool.start(tasks)
    started.wait(60)
    try:
        [(index, result)] = pool.stop()
    finally:
        release.set()
    # The page comes back with it, for the batch to write.
    assert index == 0 and result.compared and result.page.startswith("<!DOCTYPE html>")


def test_a_worker_process_that_dies_fails_its_pair_and_another_takes_over(
        trees, capsys, monkeypatch):
    old, new = trees
    real = pools.compare_item

    def dies_on_gpl(pair, *rest):
        if pair.label == "gpl/GPL":
            os.kill(os.getpid(), signal.SIGKILL)
        return real(pair, *rest)

    monkeypatch.setattr(pools, "compare_item", dies_on_gpl)  # inherited by forked workers
    status, out, err = run_in_process(capsys, monkeypatch, "processes", old, new, "--json",
                                      "-j", 2)
    assert status == 2
    gpl = f"{old / 'gpl/GPL'} and {new / 'gpl/GPL'}"
    assert err == (f"blockalign: error: {gpl}: the worker process comparing them ended "
                   "(signal 9)\n")
    objects, totals = json_lines(out)
    assert [("error" in o) for o in objects] == [name == "gpl/GPL" for name in ORDER]
    assert (totals["compared"], totals["failed"]) == (7, 1)


# ---------------------------------------------------------------- what a batch holds

def _deep_size(value, seen=None):
    """The bytes of `value` and of everything it holds."""
    seen = set() if seen is None else seen
    if id(value) in seen:
        return 0
    seen.add(id(value))
    size = sys.getsizeof(value)
    if isinstance(value, dict):
        size += sum(_deep_size(key, seen) + _deep_size(item, seen) for key, item in value.items())
    elif isinstance(value, (list, tuple, set, frozenset)):
        size += sum(_deep_size(item, seen) for item in value)
    elif hasattr(value, "__dict__"):
        size += _deep_size(vars(value), seen)
    return size


@pytest.mark.parametrize("pool", ["processes", "threads"])
def test_a_batch_keeps_of_each_pair_written_only_its_row_of_the_index(
        many_documents, tmp_path, capsys, monkeypatch, pool):
    """A JSON line of these pairs is some 150 KB: what the batch keeps of a
    pair once written is its row of the index page, and only with --html;
    the texts held in files on their way from the workers are all closed."""
    from blockalign.batch import command, outputs, spool

    old, new = many_documents
    kept = []
    real_index = command.index_page

    def index_page(rows, *rest):
        kept.extend(rows)
        return real_index(rows, *rest)

    made = []
    real_row = command.IndexRow
    monkeypatch.setattr(command, "index_page", index_page)
    monkeypatch.setattr(command, "IndexRow", lambda *row: made.append(row) or real_row(*row))
    status, out, err = run_in_process(capsys, monkeypatch, pool, old, new, "--json", "-j", 3)
    assert (status, err, made) == (0, "", [])  # no row without --html
    plain, totals = json_lines(out)
    assert totals["compared"] == 24 and min(len(json.dumps(o)) for o in plain) > 100_000

    status, out, err = run_in_process(capsys, monkeypatch, pool, old, new, "--json", "-j", 3,
                                      "--html", tmp_path / "pages")
    assert (status, err) == (0, "")
    assert [row.number for row in kept] == list(range(1, 25))
    assert all(isinstance(row, outputs.IndexRow) for row in kept)
    assert max(_deep_size(row) for row in kept) < 4_000
    assert not spool._held
    with_pages, _ = json_lines(out)
    assert [comparable(o) for o in with_pages] == [comparable(dict(o, summary={
        **o["summary"], "html": w["summary"]["html"]})) for o, w in zip(plain, with_pages)]


def test_the_output_is_the_same_to_a_pipe_a_file_and_a_stream_of_the_process(
        many_documents, tmp_path, capsys, monkeypatch):
    """The large texts a worker hands over as files are copied to standard
    output by the kernel where it can (a pipe, a file), and read and written
    where it cannot (a stream that is no file)."""
    old, new = many_documents
    options = [str(old), str(new), "--json", "-j", "3", "-U", "1"]
    outputs = []
    for view in ([], ["--json"]):
        arguments = [a for a in options if a != "--json"] + view
        piped = blockalign(*arguments)
        with open(tmp_path / "out", "w+") as file:
            subprocess.run([sys.executable, "-m", "blockalign", *arguments], stdout=file,
                           env=subprocess_env(), timeout=300, check=True)
            file.seek(0)
            filed = file.read()
        _, in_process, _ = run_in_process(capsys, monkeypatch, "processes", *arguments)
        drop = re.compile(r'"seconds": \{[^}]*\}|time: .*')
        outputs.append([drop.sub("", text) for text in (piped.stdout, filed, in_process)])
    for texts in outputs:
        assert texts[0] == texts[1] == texts[2]
    view, listed = outputs[0][0], outputs[1][0]
    assert view.count("\nblockalign ") + view.startswith("blockalign ") == 24
    assert len(listed.splitlines()) == 25


@pytest.mark.parametrize("pool", ["processes", "threads"])
def test_a_pair_that_takes_long_holds_the_rest_back_within_a_bound(
        many_documents, tmp_path, capsys, monkeypatch, pool):
    """While the first pair is compared, those behind it wait for their turn:
    past a bound on the results waiting, the pool starts no new pair."""
    from blockalign.batch import command

    old, new = many_documents
    real = pools.compare_item
    release, done = tmp_path / "release", tmp_path / "done"
    done.mkdir()

    def compare(pair, *rest):  # inherited by the forked workers
        if pair.label == "00.txt":
            deadline = time.monotonic() + 120
            while not release.exists() and time.monotonic() < deadline:
                time.sleep(0.01)
        else:
            (done / pair.label).touch()
        return real(pair, *rest)

    seen = []

    def watch():  # until the others stop coming, then the first is let go
        count = -1
        while count != len(list(done.iterdir())):
            count = len(list(done.iterdir()))
            time.sleep(1)
        seen.append(count)
        release.touch()

    monkeypatch.setattr(pools, "compare_item", compare)
    monkeypatch.setattr(command._Waiting, "MOST_RESULTS", 2)
    watcher = threading.Thread(target=watch)
    watcher.start()
    status, out, _ = run_in_process(capsys, monkeypatch, pool, old, new, "--json", "-j", 2)
    watcher.join()
    objects, totals = json_lines(out)
    assert status == 0 and totals["compared"] == len(objects) == 24
    # Two waiting, and what the workers had been handed before the pool saw
    # them: up to two lots of three pairs each and one lot more (processes),
    # or a few pairs (threads); without a bound, all 23.
    assert 2 <= seen[0] <= (2 + 2 * 2 * 3 + 3 if pool == "processes" else 8)


def test_the_default_pool_adds_workers_only_for_pairs_that_take_long(trees, monkeypatch):
    old, new = trees
    real = pools.compare_item

    def slow(*task):  # inherited by the forked workers
        time.sleep(0.5)
        return real(*task)

    def run(pool, names):
        tasks = [batch.work.Task(batch.Pair(str(old / name), str(new / name), name), {}, None)
                 for name in names]
        pool.start(tasks)
        done = {}
        while len(done) < len(tasks):
            done.update(pool.collect(timeout=1))
        pool.close()
        return [done[index] for index in range(len(tasks))]

    one = pools.ProcessPool(8, adaptive=True)
    [result] = run(one, ["mpl"])
    assert result.compared and one.started == 1
    monkeypatch.setattr(pools, "compare_item", slow)
    many = pools.ProcessPool(3, adaptive=True)
    results = run(many, [f"revisions/r{seed}.txt" for seed in range(4)] * 2)
    assert all(result.compared for result in results) and many.started == 3


# The texts of these pairs go from the workers as files, which the batch
# has the kernel copy to standard output.
@pytest.mark.parametrize("pages", [False, True], ids=["alone", "with-pages"])
@pytest.mark.parametrize("case", ["full", "closed", "reader-gone"])
def test_a_standard_output_that_fails_or_goes_away_under_a_batch(many_documents, tmp_path,
                                                                 case, pages):
    old, new = many_documents
    command = [sys.executable, "-m", "blockalign", str(old), str(new), "--json", "-j", "3",
               *(["--html", str(tmp_path / "pages")] if pages else [])]
    if case == "reader-gone":  # as `| head -c 1000` leaves it
        process = subprocess.Popen(command, env=subprocess_env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        assert len(process.stdout.read(1000)) == 1000
        process.stdout.close()
        err = process.stderr.read().decode()
        process.wait(timeout=300)
        assert (process.returncode, err) == (0, "")
    else:
        options = ({"stdout": open("/dev/full", "w")} if case == "full"
                   else {"preexec_fn": lambda: os.close(1)})
        result = subprocess.run(command, env=subprocess_env(), stderr=subprocess.PIPE,
                                text=True, timeout=300, **options)
        problem = os.strerror(errno.ENOSPC if case == "full" else errno.EBADF)
        assert (result.returncode, result.stderr) == (
            2, f"blockalign: error: writing the output: {problem}\n")
    if pages:  # every pair's page and the index, all the same
        index = (tmp_path / "pages" / "index.html").read_text(encoding="utf-8")
        assert len(re.findall(r'<a href="([^"]+)">', index)) == 24
        assert len(list((tmp_path / "pages").glob("*.html"))) == 25


# ---------------------------------------------------------------- lists

def test_a_list_of_pairs_from_a_file_or_standard_input(tmp_path, trees, single_reports):
    old, new = trees
    # Paths relative to the working directory, a blank line, a CRLF line end.
    listed = ["mpl", "gpl/GPL", "mpl"]
    lines = "".join(f"old/{r}\tnew/{r}\r\n" if n == 1 else f"old/{r}\tnew/{r}\n\n"
                    for n, r in enumerate(listed))
    expected = [single_reports[ORDER.index(r)] for r in listed]
    pairs_file = tmp_path / "pairs.tsv"
    pairs_file.write_text(lines, encoding="utf-8")
    for source, stdin in ((pairs_file, None), ("-", lines)):
        result = subprocess.run([sys.executable, "-m", "blockalign", "--json", "--list",
                                 str(source)], input=stdin, env=subprocess_env(),
                                cwd=str(old.parent), capture_output=True, text=True, timeout=300)
        assert (result.returncode, result.stderr) == (0, "")
        objects, totals = json_lines(result.stdout)
        assert [(o["old"], o["new"]) for o in objects] == [(f"old/{r}", f"new/{r}")
                                                           for r in listed]
        assert [comparable(o) for o in objects] == expected
        assert [[t["name"] for t in o["texts"]] for o in objects] == [
            [f"old/{r}", f"new/{r}"] for r in listed]
        assert totals["pairs"] == 3


@pytest.mark.parametrize("content, problem", [
    ("a.txt b.txt\n", "standard input line 1: expected two paths separated by a tab"),
    ("a\tb\n\na\tb\tc\n", "standard input line 3: expected two paths separated by a tab"),
    ("a\t\n", "standard input line 1: expected two paths separated by a tab"),
    ("a\0\tb\n", "standard input: binary content (NUL byte at offset 1), not text"),
])
def test_a_malformed_list_stops_before_any_comparison(content, problem):
    result = blockalign("--list", "-", input=content)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"blockalign: error: {problem}\n"


@pytest.mark.parametrize("args, problem", [
    (["--list", "-", "a", "b"], "give two directories or --list PAIRS, not both"),
    (["--list", "-", "-j", "2", "--dask", "tcp://127.0.0.1:1"], "give -j or --dask, not both"),
    (["-j", "2"], "-j and --dask apply to many pairs: two directories or --list"),
    (["--exclude", "*.png"], "--exclude applies to two directories"),
    (["--list", "-", "--exclude", "*.png"], "--exclude applies to two directories, not to --list"),
    (["--list", "-", "-j", "0"], "argument -j/--jobs: expected a positive whole number, got '0'"),
    # Refused before connecting: a client without certificates would hold the
    # command at exit, and print a traceback of its own.
    (["--list", "-", "--dask", "tls://127.0.0.1:1"],
     "tls://127.0.0.1:1: a tls:// scheduler needs the cluster's CA and a client certificate in "
     "Dask's configuration (distributed.comm.tls.ca-file, distributed.comm.tls.client.cert and "
     ".client.key)"),
])
def test_usage_errors_of_the_batch_options(args, problem):
    result = blockalign(*args, input="")
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.splitlines()[-1] == f"blockalign: error: {problem}"


def test_excluded_names_are_left_out_on_both_sides(tmp_path):
    """As `diff -r -x`: a pattern matches a file's or a directory's own name,
    case and all, wherever it is in the tree."""
    old, new = tmp_path / "old", tmp_path / "new"
    for root in (old, new):
        for relative, content in [("a.txt", b"a\nb\n"), ("img.png", b"\x89PNG\0"),
                                  (".git/index", b"x\0y"), ("docs/d.txt", b"one\ntwo\n"),
                                  ("docs/logo.png", b"\0"), ("docs/Logo.PNG", b"\0")]:
            (root / relative).parent.mkdir(parents=True, exist_ok=True)
            (root / relative).write_bytes(content)
    (new / "build").mkdir()
    (new / "build" / "out.txt").write_text("made\n", encoding="utf-8")
    (old / "notes.txt").write_text("kept\n", encoding="utf-8")
    result = blockalign(old, new, "--json", "--exclude", "*.png", "--exclude", ".git",
                        "--exclude", "buil[d]")
    objects, totals = json_lines(result.stdout)
    assert [Path(o["old"]).relative_to(old).as_posix() for o in objects] == [
        "a.txt", "docs/Logo.PNG", "docs/d.txt"]
    assert (totals["only_in_old"], totals["only_in_new"]) == (["notes.txt"], [])
    assert objects[1]["binary"] == "identical"  # the pattern is case-sensitive
    assert result.returncode == 0
    everything = json_lines(blockalign(old, new, "--json").stdout)[1]
    assert (everything["pairs"], everything["only_in_new"]) == (6, ["build/"])


def test_a_symbolic_link_up_the_tree_is_not_walked_again(tmp_path):
    for side in ("old", "new"):
        (tmp_path / side).mkdir()
        (tmp_path / side / "loop").symlink_to(tmp_path / side)
        (tmp_path / side / "a.txt").write_text("a line\n", encoding="utf-8")
    result = blockalign(tmp_path / "old", tmp_path / "new", "--format", "summary")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines()[0].startswith("a.txt: 1 paired, ")
    assert "Totals: 1 pairs, 1 compared, 0 failed" in result.stdout


def _as_nobody():
    os.setgid(65534)
    os.setuid(65534)


@pytest.mark.parametrize("batch_run", [True, False], ids=["batch", "single"])
def test_file_names_that_are_not_utf8_are_shown_as_escapes_and_kept_in_json(
        tmp_path, batch_run):
    # A Latin-1 name, as older systems write them; streams that refuse what
    # UTF-8 cannot encode, as under a UTF-8 locale.
    old, new, pages = tmp_path / "old", tmp_path / "new", tmp_path / "pages"
    old.mkdir()
    new.mkdir()
    name = os.fsdecode(b"caf\xe9.txt")
    (old / name).write_text("one\ntwo\nthree\n")
    (new / name).write_text("one\nthree\ntwo\n")
    (old / os.fsdecode(b"only\xff.txt")).write_text("x\n")
    files = [old, new] if batch_run else [old / name, new / name]
    page = pages if batch_run else tmp_path / "page.html"
    if not batch_run:
        pages.mkdir()
    strict = {"env": {**subprocess_env(), "PYTHONIOENCODING": "utf-8:strict"}}

    def run(*options):
        return subprocess.run([sys.executable, "-m", "blockalign", *map(str, files), *options],
                              capture_output=True, text=True, timeout=300, **strict)

    text = run("--html", page)
    assert (text.returncode, text.stderr) == (0, "")
    # The listings show the byte as \xNN; the ---/+++ lines, which patch
    # reads back, as git writes them: in octal, within quotes.
    assert f'--- "{old}/caf\\351.txt"\n' in text.stdout
    if batch_run:
        assert f"blockalign {old}/caf\\xe9.txt {new}/caf\\xe9.txt\n" in text.stdout
        assert "Only in " + str(old) + ": only\\xff.txt" in text.stdout
    shown = [(page / "index.html").read_bytes(), (page / "0001-caf_.txt.html").read_bytes()] \
        if batch_run else [page.read_bytes()]
    for content in shown:
        assert b"caf\\xe9.txt" in content.decode("utf-8").encode()
    assert not [leftover.name for leftover in pages.iterdir() if leftover.name.startswith(".")]

    listed = run("--json")
    assert listed.returncode == 0
    first = json.loads(listed.stdout if not batch_run else listed.stdout.splitlines()[0])
    assert os.fsencode(first["texts"][0]["name"]) == os.fsencode(str(old / name))
    if batch_run:
        assert os.fsencode(first["old"]) == os.fsencode(str(old / name))
        totals = json.loads(listed.stdout.splitlines()[-1])["totals"]
        assert [os.fsencode(n) for n in totals["only_in_old"]] == [b"only\xff.txt"]


@pytest.mark.parametrize("hidden", ["new/sub", "new"])
def test_a_directory_that_cannot_be_listed(tmp_path, hidden):
    work = tmp_path / "work"
    for side in ("old", "new"):
        (work / side / "sub").mkdir(parents=True)
        (work / side / "a.txt").write_text("a line\n", encoding="utf-8")
    for directory in (work, *work.rglob("*")):
        directory.chmod(0o755 if directory.is_dir() else 0o644)
    (work / hidden).chmod(0)
    options = {"preexec_fn": _as_nobody} if os.geteuid() == 0 else {}
    result = blockalign("old", "new", "--format", "summary", cwd=work, **options)
    assert result.returncode == 2
    assert result.stderr == f"blockalign: error: {hidden}: cannot list the directory " \
                            "(permission denied)\n"
    if hidden == "new":  # nothing to compare at all
        assert result.stdout == ""
    else:  # the other pairs are compared
        assert result.stdout.startswith("a.txt: 1 paired, ")
        assert "Totals: 2 pairs, 1 compared, 1 failed" in result.stdout


# ---------------------------------------------------------------- terminal, Ctrl-C

def test_progress_over_the_pairs_is_shown_on_a_terminal_only(trees):
    returncode, seen, stdout = on_terminal([sys.executable, "-m", "blockalign", *trees])
    assert returncode == 0
    assert re.search(rb"/8 pairs, 0 failed, \d+:\d\d elapsed, \S+ left", seen)
    assert seen.endswith(b"\r")  # wiped before the totals
    assert b"pairs, 0 failed, 0:" not in stdout


@pytest.fixture(scope="module")
def many_documents(tmp_path_factory):
    base = tmp_path_factory.mktemp("documents")
    old, new = base / "old", base / "new"
    old.mkdir()
    new.mkdir()
    for seed in range(24):
        first, second = texts(1000, seed)
        (old / f"{seed:02d}.txt").write_text(first, encoding="utf-8")
        (new / f"{seed:02d}.txt").write_text(second, encoding="utf-8")
    return old, new


# While comparing: line by line and counted, a search takes seconds (its
# general path), far longer in all than the test waits.  While writing:
# each JSON line is larger than a pipe holds, and nothing is read until
# Ctrl-C, so the batch is held in the middle of a line while the workers
# go on to their next pairs, and their pages.
@pytest.mark.parametrize("options, when", [
    (["--blocks", "units", "--count-evaluations"], "first line"),
    ([], "after a while"),
    (["--html", "{pages}"], "after a while"),
], ids=["while-comparing", "while-writing", "while-writing-pages"])
@one_at_a_time
def test_ctrl_c_stops_the_batch_and_keeps_what_was_written(many_documents, tmp_path, options,
                                                           when):
    old, new = many_documents
    pages = tmp_path / "pages"
    options = [option.format(pages=pages) for option in options]
    process = subprocess.Popen([sys.executable, "-m", "blockalign", str(old), str(new),
                                "-j", "2", "--json", *options], env=subprocess_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               preexec_fn=default_sigint)
    if when == "first line":
        first_line = process.stdout.readline()
    else:
        first_line = ""
        time.sleep(2)
    process.send_signal(signal.SIGINT)
    # Returns once every worker has let go of the output.
    rest, err = rest_of(process)
    objects, totals = json_lines(first_line + rest)  # whole lines only
    if process.returncode == 0 and when != "first line":
        # On a machine fast enough the batch may end before the signal: then
        # it is whole, and says nothing more.
        assert err == "" and totals["interrupted"] is False
        assert len(objects) == totals["compared"] == 24
        return
    assert process.returncode == 130
    assert err == "blockalign: interrupted\n"
    assert objects[0]["old"] == str(old / "00.txt") and totals["interrupted"] is True
    assert 1 <= totals["compared"] == len(objects) <= 24
    assert totals["not_done"] == 24 - len(objects)
    if when == "first line":
        assert len(objects) < 24
    if "--html" in options:  # every page written is listed, and no other
        index = (pages / "index.html").read_text(encoding="utf-8")
        listed = set(re.findall(r'<a href="([^"]+)">', index))
        assert listed == {entry.name for entry in pages.iterdir()} - {"index.html"}
        assert len(listed) == len(objects)


def _state_and_parent(pid):
    """A process's state letter and parent, or None once it is gone."""
    try:
        fields = Path("/proc", str(pid), "stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[1])


def _children(pid):
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and (_state_and_parent(entry) or (None, None))[1] == pid]


def _running(pid):
    found = _state_and_parent(pid)
    return found is not None and found[0] != "Z"


@pytest.mark.skipif(not Path("/proc/self/stat").exists(), reason="reads /proc")
@one_at_a_time
def test_the_workers_of_a_killed_batch_end_with_it(many_documents):
    old, new = many_documents
    process = subprocess.Popen([sys.executable, "-m", "blockalign", str(old), str(new), "-j", "3",
                                "--json", "--blocks", "units", "--count-evaluations"],
                               env=subprocess_env(), stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    process.stdout.readline()  # the workers are at work
    workers = _children(process.pid)
    assert len(workers) == 3
    process.kill()  # no clean-up of its own: only the pipes can tell them
    process.wait(timeout=60)
    deadline = time.monotonic() + 120
    while any(map(_running, workers)) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not [pid for pid in workers if _running(pid)]


# ---------------------------------------------------------------- Dask

@one_cluster_at_a_time
def test_the_dask_path_gives_the_same_results(trees, single_reports, capsys, tmp_path):
    distributed = pytest.importorskip("distributed")
    old, new = trees
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        status = cli.main([str(old), str(new), "--json", "--dask", cluster.scheduler_address])
        captured = capsys.readouterr()
        listed = tmp_path / "pairs.tsv"
        listed.write_text(f"{old / 'mpl'}\t{new / 'mpl'}\n{old / 'mpl'}\t{tmp_path}\n")
        bad_status = cli.main(["--list", str(listed), "--dask", cluster.scheduler_address])
        bad = capsys.readouterr()
        # Texts that travel with their task, under names that are no file.
        pool = pools.DaskPool(cluster.scheduler_address)
        texts = (old / "mpl").read_bytes(), (new / "mpl").read_bytes()
        pool.start([batch.work.Task(batch.Pair("v1:mpl", "v2:mpl", "mpl", texts=texts), {}, None,
                                    batch.work.Rendering(json=True))])
        travelled = []
        while not travelled:
            travelled = pool.collect(timeout=1)
        pool.close()
    assert (status, captured.err) == (0, "")
    objects, totals = json_lines(captured.out)
    assert [comparable(o) for o in objects] == single_reports
    assert totals["only_in_new"] == ["new-dir/"]
    assert bad_status == 2
    assert bad.err == f"blockalign: error: {tmp_path}: is a directory, not a text file\n"
    assert bad.out.startswith(f"blockalign {old / 'mpl'} {new / 'mpl'}\n--- {old / 'mpl'}\n")
    [(index, result)] = travelled
    assert json.loads(result.text)["texts"][0]["name"] == "v1:mpl"
    assert comparable(json.loads(result.text)) == single_reports[ORDER.index("mpl")]


class _DaskProcesses:
    """A real dask-scheduler and dask-worker processes (no nanny, one thread
    each), as a cluster started by hand is."""

    def __init__(self, directory, workers):
        self.directory = directory
        scheduler_file = directory / "scheduler.json"
        common = {"env": subprocess_env(), "cwd": str(directory), "stdout": subprocess.DEVNULL,
                  "stderr": subprocess.DEVNULL}
        self.scheduler = subprocess.Popen(
            ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--dashboard-address",
             "127.0.0.1:0", "--scheduler-file", str(scheduler_file)], **common)
        deadline = time.monotonic() + 120
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.address = json.loads(scheduler_file.read_text())["address"]
        self.workers = [subprocess.Popen(
            ["dask-worker", self.address, "--nthreads", "1", "--no-nanny",
             "--dashboard-address", "127.0.0.1:0", "--local-directory", str(directory)],
            **common) for _ in range(workers)]
        import distributed
        with distributed.Client(self.address, timeout=60, set_as_default=False) as client:
            client.wait_for_workers(workers, timeout=120)

    def close(self):
        for process in [*self.workers, self.scheduler]:
            process.kill()
            process.wait()


@pytest.fixture
def dask_processes(tmp_path):
    pytest.importorskip("distributed")
    if not all(map(shutil.which, ("dask-scheduler", "dask-worker"))):
        pytest.skip("needs the commands dask-scheduler and dask-worker (python3-distributed)")
    made = []

    def start(workers):
        made.append(_DaskProcesses(tmp_path, workers))
        return made[-1]

    yield start
    for cluster in made:
        cluster.close()


# Line by line and counted, a pair takes a second or more: the batch is in
# the middle of its pairs when the first line is out.
SLOW = ["--blocks", "units", "--count-evaluations"]


def _batch_on(cluster, documents, *options):
    old, new = documents
    return subprocess.Popen([sys.executable, "-m", "blockalign", str(old), str(new), "--json",
                             *SLOW, "--dask", cluster.address, *options], env=subprocess_env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=default_sigint)


@one_cluster_at_a_time
def test_a_scheduler_that_goes_away_stops_the_batch_with_what_it_wrote(
        many_documents, dask_processes):
    cluster = dask_processes(2)
    process = _batch_on(cluster, many_documents)
    first = process.stdout.readline()
    cluster.scheduler.kill()
    rest, err = rest_of(process)
    assert process.returncode == 2
    assert err == f"blockalign: error: {cluster.address}: the Dask scheduler is gone\n"
    objects, totals = json_lines(first + rest)  # whole lines only
    assert 1 <= totals["compared"] == len(objects) < 24
    assert (totals["not_done"], totals["interrupted"]) == (24 - len(objects), False)
    assert [o["old"] for o in objects] == [str(many_documents[0] / f"{n:02d}.txt")
                                           for n in range(len(objects))]


@one_cluster_at_a_time
def test_a_worker_that_goes_away_is_survived(many_documents, dask_processes, tmp_path):
    old, new = many_documents
    listed = tmp_path / "pairs.tsv"  # six pairs: a few seconds on each worker
    listed.write_text("".join(f"{old}/{n:02d}.txt\t{new}/{n:02d}.txt\n" for n in range(6)))
    cluster = dask_processes(2)
    process = subprocess.Popen([sys.executable, "-m", "blockalign", "--list", str(listed),
                                "--json", *SLOW, "--dask", cluster.address],
                               env=subprocess_env(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    first = process.stdout.readline()
    cluster.workers[0].kill()
    rest, err = rest_of(process, timeout=300)
    assert (process.returncode, err) == (0, "")
    objects, totals = json_lines(first + rest)
    local = blockalign("--list", listed, "--json", *SLOW, "-j", "2")
    assert [comparable(o) for o in objects] == [comparable(o)
                                               for o in json_lines(local.stdout)[0]]
    assert totals["compared"] == 6


@one_cluster_at_a_time
def test_ctrl_c_stops_a_dask_batch(many_documents, dask_processes):
    cluster = dask_processes(1)
    process = _batch_on(cluster, many_documents)
    first = process.stdout.readline()
    process.send_signal(signal.SIGINT)
    rest, err = rest_of(process)
    objects, totals = json_lines(first + rest)
    assert (process.returncode, err) == (130, "blockalign: interrupted\n")
    assert totals["interrupted"] is True and 1 <= totals["compared"] == len(objects) < 24
    assert totals["not_done"] == 24 - len(objects)


def test_ctrl_c_while_the_batch_reaches_a_scheduler(many_documents):
    """A scheduler that takes the connection and never answers: the client
    waits for its handshake, and Ctrl-C ends the wait."""
    pytest.importorskip("distributed")
    import socket

    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        address = "tcp://127.0.0.1:%d" % silent.getsockname()[1]
        old, new = many_documents
        process = subprocess.Popen([sys.executable, "-m", "blockalign", str(old), str(new),
                                    "--dask", address], env=subprocess_env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   preexec_fn=default_sigint)
        time.sleep(1)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=120)
    if process.returncode == 2:  # the signal came after the client gave up, on a busy machine
        assert err.startswith(f"blockalign: error: {address}: cannot reach the Dask scheduler")
    else:
        assert (process.returncode, out, err) == (130, "", "blockalign: interrupted\n")


@one_cluster_at_a_time
def test_a_tls_cluster_is_reached_with_the_certificates_of_dasks_configuration(
        trees, single_reports, capsys, tmp_path):
    distributed = pytest.importorskip("distributed")
    pytest.importorskip("cryptography")  # for a temporary certificate
    import dask

    security = distributed.Security.temporary()
    files = {}
    for name in ("tls_ca_file", "tls_client_cert", "tls_client_key"):
        files[name] = tmp_path / f"{name}.pem"
        files[name].write_text(getattr(security, name))
    configured = {"distributed.comm.tls.ca-file": str(files["tls_ca_file"]),
                  "distributed.comm.tls.client.cert": str(files["tls_client_cert"]),
                  "distributed.comm.tls.client.key": str(files["tls_client_key"])}
    old, new = trees
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", protocol="tls://", security=security,
                                  dashboard_address=None) as cluster:
        assert cluster.scheduler_address.startswith("tls://")
        with dask.config.set(configured):
            status = cli.main([str(old), str(new), "--json", "--dask", cluster.scheduler_address])
        captured = capsys.readouterr()
    assert (status, captured.err) == (0, "")
    objects, _ = json_lines(captured.out)
    assert [comparable(o) for o in objects] == single_reports

    # A plain scheduler ends a TLS client's handshake with an error that has
    # no text of its own: the message names it.
    with distributed.LocalCluster(n_workers=0, host="127.0.0.1",
                                  dashboard_address=None) as plain:
        address = plain.scheduler_address.replace("tcp://", "tls://")
        with dask.config.set(configured):
            status = cli.main([str(old), str(new), "--dask", address])
    assert status == 2
    assert re.fullmatch(rf"blockalign: error: {re.escape(address)}: cannot reach the Dask "
                        r"scheduler \(\w.*\)\n", capsys.readouterr().err)
