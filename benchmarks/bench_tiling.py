"""Times `runs.run_blocks` with the native tiling against the same call with
the reference model's tiling (tests/runs_reference.py, numpy and Python),
one after the other on each input so that both see the same machine: the
median of each, and the ratio.

Inputs are generated documents (bench_inputs.texts): pairs of 1,000 lines,
several seeds, and one pair of 20,000 lines, by lines and by words, at the
command's default minimum run length.

    /usr/bin/python3 benchmarks/bench_tiling.py [--repeat N] [--seeds N]

Run from the repository root, after a build (./compare or ./run-tests).
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "src"), str(ROOT / "build" / "pkgroot"), str(ROOT / "tests"),
                str(ROOT / "benchmarks")]

import runs_reference  # noqa: E402
from bench_inputs import texts  # noqa: E402
from blockalign.blocks import runs  # noqa: E402
from blockalign.options import DEFAULT_MINIMUM_RUN  # noqa: E402
from blockalign.reading import units  # noqa: E402

NATIVE_TILE = runs.tile


def timed(tile, texts1, texts2, kind, minimum):
    runs.tile = tile  # run_blocks looks it up at each call
    try:
        started = time.perf_counter()
        found = runs.run_blocks(texts1, texts2, kind, minimum)
        return time.perf_counter() - started, found
    finally:
        runs.tile = NATIVE_TILE


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--repeat", type=int, default=20, help="calls of each per input")
    p.add_argument("--seeds", type=int, default=5, help="1,000-line pairs")
    args = p.parse_args()

    cases = [(f"1,000 lines, seed {seed}", 1000, seed) for seed in range(args.seeds)]
    cases.append(("20,000 lines, seed 0", 20000, 0))
    print(f"{'input':24} {'unit':6} {'units':>13} {'reference':>10} {'native':>10} {'ratio':>7}")
    for kind in ("lines", "words"):
        minimum = DEFAULT_MINIMUM_RUN[kind]
        pooled = {"reference": [], "native": []}
        for name, lines, seed in cases:
            source1, source2 = texts(lines, seed)
            texts1 = units.cut("1", source1, kind).units.texts
            texts2 = units.cut("2", source2, kind).units.texts
            repeat = args.repeat if lines <= 1000 else max(3, args.repeat // 5)
            times = {"reference": [], "native": []}
            for _ in range(repeat):
                old, expected = timed(runs_reference.tile, texts1, texts2, kind, minimum)
                new, found = timed(NATIVE_TILE, texts1, texts2, kind, minimum)
                assert found == expected, name
                times["reference"].append(old)
                times["native"].append(new)
            medians = {k: statistics.median(v) for k, v in times.items()}
            if lines <= 1000:
                for k, v in times.items():
                    pooled[k] += v
            print(f"{name:24} {kind:6} {len(texts1):>6}+{len(texts2):<6} "
                  f"{medians['reference'] * 1e3:7.2f} ms {medians['native'] * 1e3:7.2f} ms "
                  f"{medians['reference'] / medians['native']:6.1f}x")
        old, new = (statistics.median(pooled[k]) for k in ("reference", "native"))
        print(f"{'all 1,000-line pairs':24} {kind:6} {'':13} {old * 1e3:7.2f} ms "
              f"{new * 1e3:7.2f} ms {old / new:6.1f}x")


if __name__ == "__main__":
    main()
