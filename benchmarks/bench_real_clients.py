"""The view by lines read by the real clients of a unified diff: each view,
its move notes left out, given to GNU patch (no fuzz) and to git apply with
text 1, at -U 0, 1 and 3; an application fails when the client refuses it
or gives other bytes than text 2.  Beside it, `diff -u`'s own output
through the same check, as the reference.

The pairs: the book's chapters (src/*.md) that changed from each tag to the
next (/work/shared/corpus/book-history.bundle); the standard library's
top-level modules that differ between CPython 3.7 and 3.13 (under pyenv,
when both are there); and the small line-end and white-space cases of
the tests (tests/diff_clients.py).

    /usr/bin/python3 benchmarks/bench_real_clients.py [--bundle PATH] [--contexts 0,1,3]

Run from the repository root after a build (./compare or ./run-tests).
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "tests"),
                str(ROOT / "benchmarks")]

from bench_prose import BUNDLE, blob, clone, git  # noqa: E402
from blockalign import comparison  # noqa: E402
from blockalign.views import in_place  # noqa: E402
from diff_clients import CASES, applied  # noqa: E402

PYENV = Path(os.environ.get("PYENV_ROOT", "/root/.pyenv")) / "versions"


def book_pairs(bundle):
    with tempfile.TemporaryDirectory() as directory:
        repository = Path(directory) / "book"
        tags = clone(bundle, repository)
        pairs = []
        for old, new in zip(tags, tags[1:]):
            changed = git("diff", "--name-only", "--diff-filter=M", old, new, "--", "src",
                          cwd=repository).decode().split()
            pairs += [(f"{old}:{path}", blob(repository, old, path), blob(repository, new, path))
                      for path in changed if path.endswith(".md")]
        return pairs


def library_pairs(old="3.7", new="3.13"):
    def library(version):
        found = sorted(glob.glob(str(PYENV / f"{version}.*" / "lib" / f"python{version}")))
        return Path(found[-1]) if found else None

    first, second = library(old), library(new)
    if first is None or second is None:
        return []
    pairs = []
    for path in sorted(first.glob("*.py")):
        other = second / path.name
        if other.is_file():
            text1, text2 = path.read_bytes(), other.read_bytes()
            if text1 != text2:
                pairs.append((path.name, text1, text2))
    return pairs


def diff_u(text1, text2, context):
    with tempfile.TemporaryDirectory() as directory:
        paths = [os.path.join(directory, name) for name in ("1", "2")]
        for path, text in zip(paths, (text1, text2)):
            with open(path, "wb") as handle:
                handle.write(text)
        return subprocess.run(["diff", f"-U{context}", *paths], capture_output=True).stdout


def ours(text1, text2, contexts):
    aligned, summary, _ = comparison.compare([("1", text1), ("2", text2)])
    return {context: in_place.render(aligned, summary, in_place.Settings(context=context))
            .encode("utf-8") for context in contexts}


def check(pairs, contexts):
    """(applications, failed ours by client, failed diff -u by client)."""
    tried = 0
    failed = {"ours": {}, "diff -u": {}}
    for _, text1, text2 in pairs:
        views = ours(text1, text2, contexts)
        for context in contexts:
            tried += 1
            for who, view in (("ours", views[context]), ("diff -u", diff_u(text1, text2, context))):
                for client, outcome in applied(text1, view).items():
                    if outcome.result != text2:
                        failed[who][client] = failed[who].get(client, 0) + 1
    return tried, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bundle", type=Path, default=BUNDLE)
    parser.add_argument("--contexts", default="0,1,3")
    args = parser.parse_args()
    contexts = [int(n) for n in args.contexts.split(",")]
    sets = [("book chapters, tag to tag", book_pairs(args.bundle)),
            ("standard library 3.7 -> 3.13", library_pairs()),
            ("line-end and white-space cases", CASES)]
    print(f"{'pairs':32} {'pairs':>6} {'tries':>6}  failed (ours: patch, git apply; "
          f"diff -u: patch, git apply)")
    for name, pairs in sets:
        started = time.perf_counter()
        tried, failed = check(pairs, contexts)
        counts = [failed[who].get(client, 0) for who in ("ours", "diff -u")
                  for client in ("patch", "git apply")]
        print(f"{name:32} {len(pairs):6} {tried:6}  {counts[0]:4} {counts[1]:4}   "
              f"{counts[2]:4} {counts[3]:4}   ({time.perf_counter() - started:.0f} s)")


if __name__ == "__main__":
    main()
