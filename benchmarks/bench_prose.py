"""Quality on real prose: the revisions of a book's chapters, and moves with a
known answer, beside difflib and git.

Revisions.  The chapters (src/*.md) that changed between consecutive tags of
the book's history (a git bundle, /work/shared/corpus/book-history.bundle),
compared by lines, words and sentences: the units paired and moved against
those difflib.SequenceMatcher(autojunk=False) matches ("cover", which must
stay at least 99 %), the moved runs and how many of them hold fewer than 20
letters or digits; with the default `--min-move 20` and with `--min-move 0`
(every move reported, as before the rule).

Words marked changed.  On the same revisions by words, the words the view
marks as deleted or inserted (moved words count as kept) against the words
on the deleted and added lines of `git diff --no-index --word-diff=porcelain`
(which finds no moves): in all, and the pairs in which we mark more.

Moves with a known answer.  Each chapter of the last tag with enough
paragraphs is revised: three paragraphs moved far (past more text than they
hold, so that moving them is the smallest explanation), five lines
reworded, one paragraph deleted and one inserted (taken from another
chapter).  The lines of the moved paragraphs are the ones that truly moved.
For the lines reported as moved, in both texts: precision (the share that
truly moved) and recall (the share of the truly moved lines found), both at
least 98 %, by lines, beside `git diff --no-index --color-moved=zebra` on
the same files (its moved lines read from its colours).  Three sets of
texts: the chapters as they are; the chapters with their code blocks
written as AsciiDoc listings (`[source,rust]`, `----`), each moved listing
put next to another that opens or closes with the same lines; and the
chapters after a table of contents of their headings indented by 4 spaces
(lines equal, up to white space, to the headings), headings moved and the
table following them (its lines are left out of the count).

    /usr/bin/python3 benchmarks/bench_prose.py [--bundle PATH] [--skip-revisions]
        [--skip-words] [--skip-moves] [--unit U ...] [--style S ...] [--seeds N]

Run from the repository root, after a build (./compare or ./run-tests).
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot")]

from bench_runs import difflib_matched  # noqa: E402
from blockalign import comparison  # noqa: E402
from blockalign.alignment.align import letters_and_digits  # noqa: E402
from blockalign.alignment.model import MOVED, shown_runs  # noqa: E402

BUNDLE = Path("/work/shared/corpus/book-history.bundle")
# git with no configuration but its defaults, and the colours of moved lines
# named, so that they can be read back.
GIT_ENV = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")
MOVED_COLOURS = {"1;35", "1;34", "1;36", "1;33"}  # oldMoved, oldMovedAlternative, new...
_SGR = re.compile(r"\x1b\[([0-9;]*)m")


def git(*args, cwd=None):
    return subprocess.run(["git", *args], cwd=cwd, env=GIT_ENV, check=True,
                          capture_output=True).stdout


def clone(bundle, directory):
    git("clone", "-q", str(bundle), str(directory))
    tags = git("tag", "--sort=creatordate", cwd=directory).decode().split()
    return tags


def blob(repository, revision, path):
    return git("show", f"{revision}:{path}", cwd=repository)


# ---------------------------------------------------------------- revisions

def revision_pairs(repository, tags, directory):
    """The chapters that changed from each tag to the next, written out."""
    pairs = []
    for number, (old, new) in enumerate(zip(tags, tags[1:])):
        changed = git("diff", "--name-only", "--diff-filter=M", old, new, "--", "src",
                      cwd=repository).decode().split()
        for path in changed:
            files = []
            for side, revision in (("a", old), ("b", new)):
                target = Path(directory) / str(number) / side / Path(path).name
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(blob(repository, revision, path))
                files.append(str(target))
            pairs.append(files)
    return pairs


def moved_runs(aligned):
    """(all moved runs, those under 20 letters or digits)."""
    runs = shown_runs(aligned)[1]
    texts = aligned.text1.units.texts
    small = sum(sum(letters_and_digits(texts[u]) for u in run.units1) < 20 for run in runs)
    return len(runs), small


def revisions(pairs, kinds):
    print(f"Revisions of the book's chapters: {len(pairs)} pairs (changed files between "
          "consecutive tags)")
    print(f"{'unit':<10} {'min-move':>8} {'difflib':>9} {'paired':>9} {'moved':>7} "
          f"{'cover':>8} {'worst pair':>10} {'moved runs':>10} {'under 20':>8} {'seconds':>8}")
    for kind in kinds:
        matched = []
        for files in pairs:
            text1, text2 = comparison.load_texts(files, kind)
            matched.append(len(difflib_matched(text1.units.texts, text2.units.texts)))
        for min_move in (20, 0):
            paired = moved = runs = small = 0
            worst = 1.0
            started = time.perf_counter()
            for files, common in zip(pairs, matched):
                aligned, _, _ = comparison.compare(files, kind, min_move=min_move)
                paired += len(aligned.pairs)
                moved += len(aligned.moved)
                if common:
                    worst = min(worst, (len(aligned.pairs) + len(aligned.moved)) / common)
                count, under = moved_runs(aligned)
                runs += count
                small += under
            seconds = time.perf_counter() - started
            print(f"{kind:<10} {min_move:>8} {sum(matched):>9} {paired:>9} {moved:>7} "
                  f"{100 * (paired + moved) / sum(matched):>7.2f}% {100 * worst:>9.1f}% "
                  f"{runs:>10} {small:>8} {seconds:>8.2f}")


# ---------------------------------------------------------------- words marked

def git_words_changed(path1, path2):
    """The words on the deleted and added lines of git's porcelain word diff."""
    result = subprocess.run(["git", "diff", "--no-index", "--word-diff=porcelain", path1, path2],
                            env=GIT_ENV, capture_output=True, check=False)
    if result.returncode not in (0, 1):
        raise RuntimeError(result.stderr.decode())
    words, in_hunks = 0, False
    for line in result.stdout.decode().split("\n"):
        if line.startswith("@@"):
            in_hunks = True
        elif in_hunks and line[:1] in ("-", "+"):
            words += len(line[1:].split())
    return words


def words_changed(pairs):
    ours = theirs = more = 0
    excess = []
    started = time.perf_counter()
    for files in pairs:
        aligned, _, _ = comparison.compare(files, "words")
        marked = len(aligned.deleted) + len(aligned.inserted)
        git_marked = git_words_changed(*files)
        ours += marked
        theirs += git_marked
        if marked > git_marked:
            more += 1
            excess.append((marked - git_marked, Path(files[1]).name))
    seconds = time.perf_counter() - started
    print(f"Words marked changed, by words, on the {len(pairs)} pairs:")
    print(f"  blockalign {ours}, git --word-diff=porcelain {theirs} "
          f"({100 * (ours - theirs) / theirs:+.2f} %); blockalign marks more in {more} pairs "
          f"({100 * more / len(pairs):.1f} %), {sum(n for n, _ in excess)} words more in all "
          f"({seconds:.2f} s with git)")
    for count, name in sorted(excess, reverse=True)[:5]:
        print(f"    {count:5} more in {name}")


# ---------------------------------------------------------------- known answer

def paragraphs_of(text):
    """The paragraphs (stretches between blank lines), each a list of lines."""
    found, current = [], []
    for line in text.splitlines():
        if line.strip():
            current.append(line)
        elif current:
            found.append(current)
            current = []
    if current:
        found.append(current)
    return found


MOVES, REWORDED = 3, 5


def worth_moving(paragraph):
    return sum(letters_and_digits(line) for line in paragraph) >= 20


def revise(paragraphs, donor, rng, preferred=None, apart=0):
    """Text 1 and text 2 as lists of paragraphs of (line id, text), text 1's
    line ids numbering its lines, and the ids of the lines that moved.  Text
    2's new and reworded lines have the id None.  `preferred(paragraphs, a,
    b)`, when given, says which moves (paragraph a to before paragraph b) to
    take when there are some; `apart` paragraphs at least stand between the
    stretches of two moves (with none, a paragraph can move to the very
    place another left, and pair there with the lines they share).

    A paragraph is deleted, one inserted and lines reworded first; then each
    move takes a paragraph past others that hold more lines and more
    characters kept from text 1, so that moving it is the smallest
    explanation, each within a stretch of paragraphs of its own so that the
    moves do not change each other's answer."""
    ids = iter(range(10 ** 9))
    first = [[(next(ids), line) for line in paragraph] for paragraph in paragraphs]
    second = list(first)
    del second[rng.randrange(len(second))]
    second.insert(rng.randrange(len(second) + 1), [(None, line) for line in rng.choice(donor)])
    lines = [(k, n) for k, paragraph in enumerate(second)
             for n, (line_id, line) in enumerate(paragraph)
             if line_id is not None and len(line.split()) >= 5]
    for k, n in rng.sample(lines, min(REWORDED, len(lines))):
        paragraph = list(second[k])
        words = paragraph[n][1].split()
        at = rng.randrange(len(words))
        words[at] = "altered" if words[at] != "altered" else "changed"
        paragraph[n] = (None, " ".join(words))
        second[k] = paragraph

    kept = [[line for line_id, line in paragraph if line_id is not None] for paragraph in second]
    size = [sum(map(len, paragraph)) for paragraph in kept]
    count = [len(paragraph) for paragraph in kept]
    used = [False] * len(second)
    moved = set()
    for _ in range(MOVES):
        choices = []
        for a, paragraph in enumerate(second):
            if used[a] or len(kept[a]) < len(paragraph) or not worth_moving(kept[a]):
                continue
            for b in range(len(second) + 1):
                between = range(b, a) if b < a else range(a + 1, b)
                if (any(used[k] for k in between)
                        or sum(size[k] for k in between) <= size[a]
                        or sum(count[k] for k in between) <= count[a]):
                    continue
                choices.append((a, b))
        if preferred is not None:
            shown = [[line for _, line in paragraph] for paragraph in second]
            choices = [(a, b) for a, b in choices if preferred(shown, a, b)] or choices
        if not choices:
            break
        a, b = rng.choice(choices)
        for k in range(max(min(a, b) - apart, 0), min(max(a, b - 1) + 1 + apart, len(used))):
            used[k] = True
        moved.add(id(second[a]))
        for column in (second, kept, size, count):
            column.insert(b, column[a])
            del column[a if b > a else a + 1]
    moved_ids = {line_id for p in first if id(p) in moved for line_id, _ in p}
    return first, second, moved_ids


def as_listings(text):
    """The text with its fenced code blocks written as AsciiDoc listings: a
    fence that opens one becomes `[source,LANG]` and `----`, a fence that
    closes one `----`."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            language = line[3:].strip()
            if not inside and language:
                lines.append(f"[source,{language}]")
            lines.append("----")
            inside = not inside
        else:
            lines.append(line)
    return "\n".join(lines) + "\n"


def is_listing(paragraph):
    return bool(paragraph) and paragraph[-1] == "----"


def beside_a_listing(paragraphs, a, b):
    """Moving listing a to before paragraph b puts it next to another listing
    that opens or closes with the same lines."""
    if not is_listing(paragraphs[a]):
        return False
    before = paragraphs[b - 1] if b > 0 else None
    after = paragraphs[b] if b < len(paragraphs) else None
    return ((b - 1 != a and before is not None and is_listing(before))
            or (b != a and after is not None and after[:2] == paragraphs[a][:2]))


def is_heading(paragraph):
    return bool(paragraph) and paragraph[0].startswith("#")


def with_contents(first, second):
    """Both texts (paragraphs of (line id, text)) after a table of contents
    of their own headings, each indented by 4 spaces: lines equal, up to
    white space, to the headings.  The contents' lines, which move with
    their headings, have the id CONTENTS and are left out of the count."""
    def contents(paragraphs):
        headings = [line for paragraph in paragraphs for _, line in paragraph
                    if is_heading([line])]
        return [[(CONTENTS, "Contents"), *((CONTENTS, "    " + line) for line in headings)],
                *paragraphs]
    return contents(first), contents(second)


CONTENTS = "contents"


# The texts of each benchmark of moves: the chapters as they are; written
# as AsciiDoc, listings moved beside other listings; with a table of contents.
STYLES = {
    "chapters": (lambda text: text, lambda first, second: (first, second), None, 0),
    "listings": (as_listings, lambda first, second: (first, second), beside_a_listing, 1),
    "contents": (lambda text: text, with_contents, lambda paragraphs, a, b: is_heading(
        paragraphs[a]), 1),
}


def written(paragraphs):
    """The text, and the id of each of its lines (None for blank lines)."""
    lines, ids = [], []
    for number, paragraph in enumerate(paragraphs):
        if number:
            lines.append("")
            ids.append(None)
        for line_id, line in paragraph:
            lines.append(line)
            ids.append(line_id)
    return "\n".join(lines) + "\n", ids


def git_moved(path1, path2):
    """The lines (text, line number) that git's zebra colours mark as moved."""
    result = subprocess.run(["git", "diff", "--no-index", "--color-moved=zebra",
                             "--color=always", path1, path2], env=GIT_ENV,
                            capture_output=True, check=False)
    if result.returncode not in (0, 1):
        raise RuntimeError(result.stderr.decode())
    marked = set()
    old = new = 0
    for raw in result.stdout.decode().splitlines():
        plain = _SGR.sub("", raw)
        hunk = re.match(r"@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@", plain)
        if hunk:
            old, new = int(hunk.group(1)), int(hunk.group(2))
            continue
        if not old and not new:
            continue  # the header
        colour = _SGR.match(raw)
        is_moved = colour is not None and colour.group(1) in MOVED_COLOURS
        if plain.startswith("-"):
            if is_moved and plain[1:].strip():
                marked.add((1, old))
            old += 1
        elif plain.startswith("+"):
            if is_moved and plain[1:].strip():
                marked.add((2, new))
            new += 1
        elif plain.startswith(" "):
            old += 1
            new += 1
    return marked


def our_moved(path1, path2, min_move):
    aligned, _, _ = comparison.compare([path1, path2], "lines", min_move=min_move)
    marked = set()
    for number, text, status in ((1, aligned.text1, aligned.status1),
                                 (2, aligned.text2, aligned.status2)):
        marked.update((number, text.units.line(u)) for u, s in enumerate(status) if s == MOVED)
    return marked


def known_answer(repository, tag, directory, seeds, style="chapters"):
    rewrite, framed, preferred, apart = STYLES[style]
    chapters = sorted(path for path in git("ls-tree", "-r", "--name-only", tag, "src",
                                           cwd=repository).decode().split()
                      if path.endswith(".md"))
    documents = [(path, paragraphs_of(rewrite(blob(repository, tag, path).decode())))
                 for path in chapters]
    documents = [(path, found) for path, found in documents if len(found) >= 20]
    tools = {"blockalign": lambda a, b: our_moved(a, b, 20),
             "blockalign --min-move 0": lambda a, b: our_moved(a, b, 0),
             "git --color-moved=zebra": git_moved}
    totals = {name: [0, 0] for name in tools}  # right, reported
    truly = paragraphs_moved = 0
    revisions = [(seed, path, found) for seed in range(seeds) for path, found in documents]
    for number, (seed, path, found) in enumerate(revisions):
        rng = random.Random(f"{seed}:{path}")
        donor = [p for other, ps in documents if other != path for p in ps if worth_moving(p)]
        first, second, moved_ids = revise(found, donor, rng, preferred, apart)
        first, second = framed(first, second)
        paragraphs_moved += sum(1 for p in first if p and p[0][0] in moved_ids)
        files, truth, ignored = [], set(), set()
        for side, paragraphs in ((1, first), (2, second)):
            text, ids = written(paragraphs)
            target = Path(directory) / f"{number}-{side}-{Path(path).name}"
            target.write_text(text, encoding="utf-8")
            files.append(str(target))
            truth.update((side, line) for line, line_id in enumerate(ids, start=1)
                         if line_id in moved_ids)
            ignored.update((side, line) for line, line_id in enumerate(ids, start=1)
                           if line_id == CONTENTS)
        truly += len(truth)
        for name, tool in tools.items():
            reported = tool(*files) - ignored
            totals[name][0] += len(reported & truth)
            totals[name][1] += len(reported)
    print(f"Moves with a known answer ({style}): {len(documents)} chapters of {tag} revised "
          f"{seeds} times each, {paragraphs_moved} paragraphs moved, {truly} lines truly "
          "moved (counted in both texts)")
    print(f"{'':<26} {'reported':>9} {'right':>7} {'precision':>10} {'recall':>8}")
    for name, (right, reported) in totals.items():
        print(f"{name:<26} {reported:>9} {right:>7} {100 * right / max(reported, 1):>9.1f}% "
              f"{100 * right / truly:>7.1f}%")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bundle", type=Path, default=BUNDLE)
    p.add_argument("--unit", action="append", choices=("lines", "words", "sentences"),
                   help="the units of the revisions (default: all three)")
    p.add_argument("--skip-revisions", action="store_true")
    p.add_argument("--skip-words", action="store_true")
    p.add_argument("--skip-moves", action="store_true")
    p.add_argument("--style", action="append", choices=list(STYLES),
                   help="the texts of the moves with a known answer (default: all three)")
    p.add_argument("--seeds", type=int, default=3,
                   help="revisions of each chapter with a known answer (default 3)")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        repository = Path(directory) / "book"
        tags = clone(args.bundle, repository)
        if not (args.skip_revisions and args.skip_words):
            pairs = revision_pairs(repository, tags, Path(directory) / "revisions")
        if not args.skip_revisions:
            revisions(pairs, args.unit or ["lines", "words", "sentences"])
            print()
        if not args.skip_words:
            words_changed(pairs)
            print()
        if not args.skip_moves:
            answers = Path(directory) / "moves"
            answers.mkdir()
            for style in args.style or list(STYLES):
                (answers / style).mkdir()
                known_answer(repository, tags[-1], answers / style, args.seeds, style)


if __name__ == "__main__":
    main()
