"""Times the front end on two generated texts of N lines each (default 5000):
cutting, finding the runs, building the search's inputs, and optionally the
search itself (counting its candidates, which takes its general path).

    /usr/bin/python3 benchmarks/bench_inputs.py [--lines N] [--unit U] [--blocks units|runs]
        [--min-run N] [--search] [--basic]

Run from the repository root; the search needs the built module (see
tests/conftest.py for the package view it is imported through).
"""

import argparse
import random
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot")]

from blockalign.alignment import align, search  # noqa: E402
from blockalign.blocks import inputs, runs  # noqa: E402
from blockalign.options import DEFAULT_MINIMUM_RUN  # noqa: E402
from blockalign.reading import units  # noqa: E402

WORDS = ("the harbour light boat quay watch log time note storm sea tide rope dock "
         "lamp crew night day wind rain north south east west keeper signal").split()
# Lines that recur throughout a document, as headings and separators do.
RECURRING = ["Notes", "See above.", "----", "To do: check.", "End of section."]


def make_document(count, rng):
    lines = []
    for _ in range(count):
        if rng.random() < 0.04:
            lines.append(rng.choice(RECURRING))
        else:
            words = [rng.choice(WORDS) for _ in range(rng.randint(4, 11))]
            lines.append(" ".join(words).capitalize() + ".")
    return lines


def revise(lines, rng, edits):
    """Moves, deletes, inserts and rewords passages of up to 12 lines."""
    out = list(lines)
    for _ in range(edits):
        start = rng.randrange(len(out))
        length = rng.randint(1, 12)
        action = rng.choice("mmdir")
        if action == "m":
            chunk = out[start:start + length]
            del out[start:start + length]
            at = rng.randrange(len(out) + 1)
            out[at:at] = chunk
        elif action == "d":
            del out[start:start + length]
        elif action == "i":
            out[start:start] = make_document(length, rng)
        else:
            out[start] = out[start].rstrip(".") + ", again."
    return out


def texts(count, seed=0):
    rng = random.Random(seed)
    first = make_document(count, rng)
    second = revise(first, rng, edits=max(1, count // 100))
    # Bring the revision back to the same number of lines.
    second = (second + make_document(count, rng))[:count]
    return "\n".join(first) + "\n", "\n".join(second) + "\n"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lines", type=int, default=5000)
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--unit", choices=units.UNIT_KINDS, default="lines")
    p.add_argument("--blocks", choices=("units", "runs"), default="units")
    p.add_argument("--min-run", type=int, default=None)
    p.add_argument("--search", action="store_true", help="also run the search")
    p.add_argument("--basic", action="store_true", help="search with MO false")
    args = p.parse_args()

    source1, source2 = texts(args.lines, args.seed)
    started = time.perf_counter()
    text1 = units.cut("text1", source1, args.unit)
    text2 = units.cut("text2", source2, args.unit)
    cut = time.perf_counter() - started

    started = time.perf_counter()
    found = None
    if args.blocks == "runs":
        minimum = args.min_run or DEFAULT_MINIMUM_RUN[args.unit]
        found = runs.run_blocks(text1.units.texts, text2.units.texts, args.unit, minimum)
    tiling = time.perf_counter() - started

    started = time.perf_counter()
    built = inputs.build(text1, text2, mo=not args.basic, blocks=found)
    build = time.perf_counter() - started
    print(f"{args.lines}+{args.lines} lines by {args.unit}: {len(text1.units)}+{len(text2.units)} "
          f"units, {len(built.L1Static)}+{len(built.L2Static)} blocks ({args.blocks}), "
          f"{built.candidate_count} candidate pairings")
    print(f"  cut     {cut:8.3f} s")
    if found is not None:
        print(f"  runs    {tiling:8.3f} s")
    print(f"  inputs  {build:8.3f} s")
    if args.search:
        outcome = search.run(built, count=True)
        started = time.perf_counter()
        aligned = align.align(text1, text2, built, outcome.chain)
        aligning = time.perf_counter() - started
        mode = "basic cost" if args.basic else "fct_cout"
        print(f"  search  {outcome.seconds:8.3f} s ({mode}: {outcome.nodes_expanded} nodes "
              f"expanded, {outcome.candidates} candidates evaluated)")
        print(f"  align   {aligning:8.3f} s ({len(aligned.pairs)} paired, "
              f"{len(aligned.moved)} moved)")


if __name__ == "__main__":
    main()
