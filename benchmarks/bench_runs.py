"""Quality and speed of comparisons by runs, on real revisions.

For the licence revisions in /usr/share/common-licenses and the built-in
sample, by words and by sentences (or the units given), runs the
whole comparison (reading to report, as `blockalign` does, the native
module loaded beforehand) and reports:

- the units paired and moved, against the units that
  difflib.SequenceMatcher(autojunk=False) matches on the same unit lists:
  "cover" is (paired + moved) / matched, "overlap" the share of difflib's
  matched units of text 1 that this comparison pairs or moves too;
- the moved text, in units and characters;
- the blocks, candidate pairings, the search's time, the comparison's
  (reading to report, in this process) and the whole command's, as a user
  runs it (`python3 -m blockalign`, interpreter start included).

Then the generated 5,000 + 5,000-line document by words (end to end, with
the peak of memory traced), and the runs alone on pairs of texts of 100,000
words: a generated revision, and two repetitive ones (time, best of three,
and the peak of memory traced beyond the word lists).

    /usr/bin/python3 benchmarks/bench_runs.py [--blocks runs|units] [--min-run N]
        [--unit words|sentences|lines ...] [--skip-generated]

Run from the repository root, after a build (./compare or ./run-tests).
"""

import argparse
import difflib
import os
import random
import subprocess
import sys
import time
import tracemalloc
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "benchmarks")]

import bench_inputs  # noqa: E402
from blockalign import comparison  # noqa: E402
from blockalign.blocks import runs  # noqa: E402
from blockalign.options import DEFAULT_MINIMUM_RUN  # noqa: E402

LICENCES = Path("/usr/share/common-licenses")
PAIRS = [("MPL-1.1", "MPL-2.0"), ("GPL-2", "GPL-3"), ("LGPL-2", "LGPL-2.1"),
         ("GFDL-1.2", "GFDL-1.3")]


def difflib_matched(units1, units2):
    """The unit indices of text 1 that difflib matches."""
    matcher = difflib.SequenceMatcher(None, units1, units2, autojunk=False)
    return {a + k for a, _, size in matcher.get_matching_blocks() for k in range(size)}


def command_seconds(files, kind, options):
    """Wall time of the whole command, as a user runs it."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path[:2]))
    arguments = [sys.executable, "-m", "blockalign", "--unit", kind, "--blocks",
                 options["blocks"], *files]
    if options["min_run"] is not None:
        arguments += ["--min-run", str(options["min_run"])]
    started = time.perf_counter()
    subprocess.run(arguments, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def measure(name, files, kind, options):
    started = time.perf_counter()
    aligned, summary, _ = comparison.compare(files, kind, **options)
    seconds = time.perf_counter() - started
    texts1 = [u.text for u in aligned.text1.units]
    texts2 = [u.text for u in aligned.text2.units]
    matched = difflib_matched(texts1, texts2)
    ours = {u1 for u1, _ in aligned.pairs} | {u1 for u1, _ in aligned.moved}
    moved_chars = sum(aligned.text1.units[u1].size for u1, _ in aligned.moved)
    return {
        "pair": name, "unit": kind,
        "units": f"{len(texts1)}+{len(texts2)}",
        "blocks": f"{aligned.block_count1}+{aligned.block_count2}",
        "candidates": summary.candidate_pairings,
        "difflib": len(matched),
        "paired": len(aligned.pairs),
        "moved": len(aligned.moved),
        "cover": 100.0 * (len(aligned.pairs) + len(aligned.moved)) / max(1, len(matched)),
        "overlap": 100.0 * len(matched & ours) / max(1, len(matched)),
        "moved chars": moved_chars,
        "search": summary.timings["search"],
        "total": seconds,
        "command": command_seconds(files, kind, options),
    }


COLUMNS = [("pair", "{}"), ("unit", "{}"), ("units", "{}"), ("blocks", "{}"),
           ("candidates", "{}"), ("difflib", "{}"), ("paired", "{}"), ("moved", "{}"),
           ("cover", "{:.1f} %"), ("overlap", "{:.1f} %"), ("moved chars", "{}"),
           ("search", "{:.3f} s"), ("total", "{:.3f} s"), ("command", "{:.2f} s")]


def table(rows):
    cells = [[fmt.format(row[key]) for key, fmt in COLUMNS] for row in rows]
    widths = [max(len(key), *(len(c[n]) for c in cells)) for n, (key, _) in enumerate(COLUMNS)]
    print("  ".join(key.ljust(w) for (key, _), w in zip(COLUMNS, widths)))
    for c in cells:
        print("  ".join(value.ljust(w) for value, w in zip(c, widths)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--blocks", choices=("runs", "units"), default="runs")
    p.add_argument("--min-run", type=int)
    p.add_argument("--unit", action="append", choices=("words", "sentences", "lines"),
                   help="the units to compare by (default: words and sentences); with "
                   "--blocks units, words take minutes")
    p.add_argument("--skip-generated", action="store_true",
                   help="leave out the generated document and the 100,000 words")
    args = p.parse_args()
    options = {"blocks": args.blocks, "min_run": args.min_run}
    kinds = args.unit or ["words", "sentences"]

    comparison.compare([], "lines")  # loads the module
    rows = []
    for kind in kinds:
        for first, second in PAIRS:
            rows.append(measure(f"{first} / {second}",
                                [str(LICENCES / first), str(LICENCES / second)], kind, options))
        rows.append(measure("sample", [], kind, options))
    table(rows)
    if args.skip_generated:
        return

    print()
    import tempfile

    with tempfile.TemporaryDirectory() as directory:
        files = []
        for n, source in enumerate(bench_inputs.texts(5000), 1):
            path = Path(directory) / f"generated-{n}.txt"
            path.write_text(source, encoding="utf-8")
            files.append(str(path))
        started = time.perf_counter()
        aligned, summary, _ = comparison.compare(files, "words", **options)
        seconds = time.perf_counter() - started
        phases = ", ".join(f"{k} {v:.3f} s" for k, v in summary.timings.items())
        print(f"generated 5,000 + 5,000 lines by words ({len(aligned.text1.units)} + "
              f"{len(aligned.text2.units)} words, {aligned.block_count1} blocks, "
              f"{summary.candidate_pairings} candidate pairings): {seconds:.2f} s ({phases})")
        print(f"  paired {len(aligned.pairs)} words, moved {len(aligned.moved)}; the whole "
              f"command {command_seconds(files, 'words', options):.2f} s")
        size = sum(Path(f).stat().st_size for f in files)
        tracemalloc.start()
        comparison.compare(files, "words", **options)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        print(f"  peak memory traced {peak / 1e6:.1f} MB for {size / 1e6:.2f} MB of text "
              f"({peak / size:.0f} times)")

    source1, source2 = bench_inputs.texts(13500)
    rng = random.Random(3)
    letters = [rng.choice("abcd") for _ in range(200000)]
    minimum = args.min_run or DEFAULT_MINIMUM_RUN["words"]
    for name, words1, words2 in (
        ("generated revision", source1.split(), source2.split()),
        ("one word repeated", ["a"] * 100000, ["a"] * 100000),
        ("random over 4 letters", letters[:100000], letters[100000:]),
    ):
        times = []
        for _ in range(3):  # the best of three: the machine may be shared
            started = time.perf_counter()
            codes1, codes2, _ = runs.codes(words1, words2)
            chosen = runs.tile(codes1, codes2, minimum)
            times.append(time.perf_counter() - started)
        tracemalloc.start()
        codes1, codes2, _ = runs.codes(words1, words2)
        runs.tile(codes1, codes2, minimum)
        del codes1, codes2
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        print(f"runs alone, {name}, {len(words1)} + {len(words2)} words: best {min(times):.2f} s "
              f"of {', '.join(f'{t:.2f}' for t in times)}, "
              f"{len(chosen)} runs covering {sum(r.length for r in chosen)} words; "
              f"peak memory traced {peak / 1e6:.1f} MB "
              f"({peak / (len(words1) + len(words2)):.0f} bytes a word)")


if __name__ == "__main__":
    main()
