"""How soon Ctrl-C takes effect, which the tests leave alone (they check
what it does, on any machine):

- in a long native search, from the signal to the KeyboardInterrupt, with
  the search's pool and on one thread (the child process of
  tests/test_native_search.py's test, which sends the signal a quarter of
  the way through the search);
- for the whole command (started as ./compare starts it), from SIGINT to
  the end of the process, sent while it imports (after 20 ms), while it compares a 200,000-line pair (after
  1 s) and while it writes that pair's JSON (into a pipe that is read only
  afterwards, after 3 s).

    /usr/bin/python3 benchmarks/bench_ctrl_c.py [--repeat 7]

Run from the repository root after a build (./compare or ./run-tests).
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "benchmarks"), str(ROOT / "tests"), str(ROOT / "src"),
                str(ROOT / "build" / "pkgroot")]

from bench_inputs import texts  # noqa: E402


def default_sigint():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})


def environment(**extra):
    return {**os.environ, **extra,
            "PYTHONPATH": os.pathsep.join([str(ROOT / "build" / "pkgroot"), str(ROOT / "src")])}


def search_latency(threads):
    from test_native_search import CTRL_C_CHILD
    extra = {"COST_THREADS": threads} if threads else {}
    proc = subprocess.run([sys.executable, "-c", CTRL_C_CHILD], cwd=str(ROOT),
                          env=environment(**extra), capture_output=True, text=True,
                          timeout=300, preexec_fn=default_sigint)
    words = proc.stdout.split()
    return float(words[1]) if words and words[0] == "interrupted" else None


def command_latency(arguments, after):
    """(seconds from SIGINT to the end, exit status)."""
    # Started as ./compare starts it: SIGINT blocked until the command has
    # its handling in place (without, a signal in the interpreter's own first
    # milliseconds kills it).
    process = subprocess.Popen(["env", "--block-signal=INT", sys.executable, "-m", "blockalign",
                                *arguments],
                               env=environment(), stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, preexec_fn=default_sigint)
    time.sleep(after)
    sent = time.perf_counter()
    process.send_signal(signal.SIGINT)
    # Read only once the signal is sent: a writing command is held on the pipe.
    process.stdout.read()
    process.wait()
    return time.perf_counter() - sent, process.returncode


def shown(times):
    return (f"median {statistics.median(times) * 1000:7.1f} ms, "
            f"max {max(times) * 1000:7.1f} ms")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--repeat", type=int, default=7)
    args = p.parse_args()

    print(f"Ctrl-C in a long native search, {args.repeat} runs:")
    for threads, label in ((None, "the pool"), ("1", "one thread")):
        found = [search_latency(threads) for _ in range(args.repeat)]
        times = [t for t in found if t is not None]
        missed = len(found) - len(times)
        print(f"  {label:10} {shown(times) if times else 'never interrupted'}"
              f"{f' ({missed} searches ended first)' if missed else ''}")

    with tempfile.TemporaryDirectory() as directory:
        files = [str(Path(directory, name)) for name in ("1.txt", "2.txt")]
        for path, source in zip(files, texts(200_000)):
            Path(path).write_text(source, encoding="utf-8")
        print(f"The command, from SIGINT to its end, {args.repeat} runs:")
        for label, arguments, after in (("importing", [], 0.02),
                                        ("comparing", files, 1.0),
                                        ("writing JSON", ["--json", *files], 3.0)):
            found = [command_latency(arguments, after) for _ in range(args.repeat)]
            statuses = sorted({status for _, status in found})
            print(f"  {label:13} {shown([t for t, _ in found])}, exit status {statuses}")


if __name__ == "__main__":
    main()
