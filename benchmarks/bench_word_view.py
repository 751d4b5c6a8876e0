"""The in-place view by words and by sentences: whether it keeps text 2's
lines whole, on a book's revisions, beside `git diff --word-diff`; and how
long it takes on the generated 50,000-line pair, beside another commit.

Lines kept whole.  The chapters (src/*.md) that changed from each tag of the
book's history (a git bundle, /work/shared/corpus/book-history.bundle) to
the next, compared by words and by sentences with three lines of context
(the view's default), and given to `git diff --no-index --word-diff=plain`
(three lines too).  A hunk keeps text 2's lines whole when its rows read as
the lines of text 2 that its header names, in order, one row each, besides
rows of text 1 alone.  A row reads as a line of text 2 once text 1's marked
words (`[-...-]`) are taken out and the marks of text 2's (`{+...+}`, and a
moved run's tag) are taken off; rows and lines are compared word by word,
since git and the view space text 1's words apart differently.  A row of
text 1 alone holds marked words of text 1 and nothing else; a blank row
between two of them is one too (git prints text 1's blank lines inside a
deleted passage).  Any other row breaks the hunk: a line of text 2 split
over two rows, a blank row that is in neither text; so does a line of text
2 in the header's range that no row shows.

The view's time.  The generated 50,000-line pair (bench_inputs.texts), the
whole command by words with the view (the default `--format diff`), output
to /dev/null: this tree against the source tree of another commit (default
7271647, checked out in a temporary worktree and run with this tree's build
when its native sources are the same, else built there), the two
alternating; the medians and the median of the ratios run by run.  The
target is a ratio of at most 1.1.  Then the view alone, in this process.

    /usr/bin/python3 benchmarks/bench_word_view.py [--bundle PATH] [--skip-book]
        [--skip-time] [--against COMMIT] [--lines 50000] [--repeat 9]
        [--source DIR]

`--source DIR` reads the book with the front end of another source tree
(for the figures of an earlier commit).  Run from the repository root after
a build (./compare or ./run-tests).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILT = ROOT / "build" / "pkgroot"
TARGET = 1.1
# git with its defaults alone.
GIT_ENV = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")
NATIVE_SOURCES = ["src/cost", "src/tiling", "src/units_native", "src/json_native"]

HEADER = re.compile(r"@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@")
MARK1 = re.compile(r"\[-.*?-\]")
MARK2 = re.compile(r"\{\+(?:M\d+: )?(.*?)\+\}")


def hunks(diff):
    """(first line of text 2, its count, rows) of each hunk of a diff: git's
    (after each file's header lines) or the view's."""
    found, in_header = [], True
    for row in diff.split("\n"):
        header = HEADER.match(row)
        if header:
            start, count = int(header[1]), int(header[2] or 1)
            found.append((start + (count == 0), count, []))
            in_header = False
        elif row.startswith("diff --git"):
            in_header = True
        elif not in_header:
            found[-1][2].append(row)
    if found and found[-1][2] and found[-1][2][-1] == "":
        found[-1][2].pop()  # the diff's last line end
    return found


def keeps_lines_whole(rows, lines):
    """Whether `rows` read as `lines` (word lists), one row each, besides
    rows of text 1 alone (see the module's comment)."""
    read, alone = [], []
    for row in rows:
        kept = MARK2.sub(r"\1", MARK1.sub("", row))
        read.append(kept.split())
        alone.append(bool(MARK1.search(row)) and not kept.strip())
    # A blank row between two rows of text 1 alone is text 1's too.
    skippable = list(alone)
    for k in range(1, len(rows) - 1):
        if not rows[k].strip():
            before = next((alone[i] for i in range(k - 1, -1, -1) if rows[i].strip()), False)
            after = next((alone[i] for i in range(k + 1, len(rows)) if rows[i].strip()), False)
            skippable[k] = skippable[k] or (before and after)
    # Which (rows, lines) prefixes can be read one as the other.
    reachable = {(0, 0)}
    for k in range(len(rows)):
        step = set()
        for done, line in reachable:
            if done != k:
                continue
            if skippable[k]:
                step.add((k + 1, line))
            if line < len(lines) and read[k] == lines[line]:
                step.add((k + 1, line + 1))
        reachable |= step
    return (len(rows), len(lines)) in reachable


def broken_hunks(diff, text2):
    lines = [line.split() for line in text2.split("\n")]
    found = hunks(diff)
    return sum(not keeps_lines_whole(rows, lines[start - 1:start - 1 + count])
               for start, count, rows in found), len(found)


def git_word_diff(files):
    return subprocess.run(["git", "diff", "--no-index", "--word-diff=plain", *files],
                          env=GIT_ENV, capture_output=True, text=True).stdout


def git(*args, cwd=None):
    return subprocess.run(["git", *args], cwd=cwd, env=GIT_ENV, check=True,
                          capture_output=True).stdout


def revision_pairs(bundle, directory):
    """The chapters that changed from each tag of the book to the next,
    written out, as bench_prose lists them."""
    repository = Path(directory, "book")
    git("clone", "-q", str(bundle), str(repository))
    tags = git("tag", "--sort=creatordate", cwd=repository).decode().split()
    pairs = []
    for number, (old, new) in enumerate(zip(tags, tags[1:])):
        for path in git("diff", "--name-only", "--diff-filter=M", old, new, "--", "src",
                        cwd=repository).decode().split():
            files = []
            for side, revision in (("a", old), ("b", new)):
                target = Path(directory, str(number), side, Path(path).name)
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(git("show", f"{revision}:{path}", cwd=repository))
                files.append(str(target))
            pairs.append(files)
    return pairs


def book(bundle, source):
    sys.path[:0] = [str(source), str(BUILT)]
    from blockalign import comparison
    from blockalign.views import in_place

    with tempfile.TemporaryDirectory() as directory:
        pairs = revision_pairs(bundle, directory)
        texts2 = [Path(files[1]).read_text(encoding="utf-8") for files in pairs]
        print(f"The book's revisions: {len(pairs)} pairs (chapters changed between consecutive "
              "tags), 3 lines of context")
        print(f"{'':<24} {'hunks':>7} {'lines not whole':>16} {'share':>7} {'seconds':>8}")
        for unit in ("words", "sentences"):
            broken = total = 0
            started = time.perf_counter()
            for files, text2 in zip(pairs, texts2):
                aligned = comparison.compare(files, unit)[0]
                found, count = broken_hunks(in_place.changes(aligned), text2)
                broken += found
                total += count
            seconds = time.perf_counter() - started
            print(f"{'by ' + unit:<24} {total:>7} {broken:>16} {100 * broken / total:>6.1f}% "
                  f"{seconds:>8.2f}")
        broken = total = 0
        started = time.perf_counter()
        for files, text2 in zip(pairs, texts2):
            found, count = broken_hunks(git_word_diff(files), text2)
            broken += found
            total += count
        seconds = time.perf_counter() - started
        print(f"{'git diff --word-diff':<24} {total:>7} {broken:>16} {100 * broken / total:>6.1f}% "
              f"{seconds:>8.2f}")


def command_seconds(source, package_root, files):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([str(source), str(package_root)]))
    with open(os.devnull, "w") as sink:
        started = time.perf_counter()
        subprocess.run([sys.executable, "-m", "blockalign", "--unit", "words", *files],
                       stdout=sink, env=environment, check=True)
        return time.perf_counter() - started


def other_tree(commit, directory):
    """The source tree of `commit`, checked out under `directory`, and the
    package root of its native modules."""
    tree = Path(directory, "tree")
    subprocess.run(["git", "worktree", "add", "-q", "--detach", str(tree), commit],
                   cwd=ROOT, check=True)
    same = subprocess.run(["git", "diff", "--quiet", commit, "HEAD", "--", *NATIVE_SOURCES],
                          cwd=ROOT).returncode == 0
    if not same:
        build = Path(directory, "build")
        subprocess.run([str(tree / "scripts" / "build")], check=True,
                       env=dict(os.environ, COST_BUILD_DIR=str(build)))
        return tree, build / "pkgroot"
    return tree, BUILT


def timing(commit, count, repeat):
    sys.path[:0] = [str(ROOT / "src"), str(BUILT), str(ROOT / "benchmarks")]
    from bench_inputs import texts
    from blockalign import comparison
    from blockalign.views import in_place

    with tempfile.TemporaryDirectory() as directory:
        files = [str(Path(directory, name)) for name in ("1.txt", "2.txt")]
        for path, source in zip(files, texts(count)):
            Path(path).write_text(source, encoding="utf-8")
        tree, built = other_tree(commit, directory)
        try:
            ours, theirs = [], []
            command_seconds(ROOT / "src", BUILT, files)  # warm the file cache
            for _ in range(repeat):
                ours.append(command_seconds(ROOT / "src", BUILT, files))
                theirs.append(command_seconds(tree / "src", built, files))
        finally:
            subprocess.run(["git", "worktree", "remove", "--force", str(tree)], cwd=ROOT)
        ratio = statistics.median(a / b for a, b in zip(ours, theirs))
        print(f"{count} + {count} lines by words, whole command, medians of {repeat}: this tree "
              f"{statistics.median(ours):.3f} s, {commit} {statistics.median(theirs):.3f} s, "
              f"ratio {ratio:.3f} ({'within' if ratio <= TARGET else 'over'} {TARGET})")
        aligned, report, _ = comparison.compare(files, kind="words")
        times = []
        for _ in range(5):
            started = time.perf_counter()
            view = in_place.render(aligned, report)
            times.append(time.perf_counter() - started)
        print(f"  the view alone {statistics.median(times) * 1000:.1f} ms "
              f"({view.count(chr(10))} lines)")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bundle", type=Path, default=Path("/work/shared/corpus/book-history.bundle"))
    p.add_argument("--skip-book", action="store_true")
    p.add_argument("--skip-time", action="store_true")
    p.add_argument("--against", default="7271647")
    p.add_argument("--lines", type=int, default=50000)
    p.add_argument("--repeat", type=int, default=9)
    p.add_argument("--source", type=Path, default=ROOT / "src",
                   help="the front end's source tree that reads the book")
    args = p.parse_args()
    if not args.skip_book:
        book(args.bundle, args.source.resolve())
    if not args.skip_time and args.source.resolve() == (ROOT / "src").resolve():
        timing(args.against, args.lines, args.repeat)


if __name__ == "__main__":
    main()
