"""The module's own tests again, against builds with the undefined-behaviour
and address sanitizers: any UB (a signed overflow, an out-of-range float
conversion) or bad memory access aborts the run."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT, cores

pytestmark = pytest.mark.rebuild

# The files with the longest tests first, so that spread over cores the
# run does not end on one of them alone.
SUITE = ["tests/test_json_text.py", "tests/test_native_search.py", "tests/test_differential.py",
         "tests/test_node_cost.py", "tests/test_binding.py", "tests/test_search.py",
         "tests/test_search_host_code.py", "tests/test_fast_paths.py", "tests/test_runs.py",
         "tests/test_inputs.py", "tests/test_parallel_pricing.py",
         "tests/test_native_core.py", "tests/test_native_alignment.py",
         "tests/test_native_views.py",
         # The suite runs with the pool forced on already (POOL), and the
         # engine has its own sanitizer there.
         "--deselect", "tests/test_parallel_pricing.py::"
         "test_native_searches_match_the_general_path_with_the_pool_forced_on",
         "--deselect", "tests/test_parallel_pricing.py::test_the_engine_is_free_of_data_races"]
# Every expansion shared with helper threads, in chunks of one block.
POOL = {"COST_THREADS": "3", "COST_PARALLEL_MIN": "0"}

# Flags, environment, and the run's weight: the address sanitizer's run
# takes about twice the other's time, and so twice its share of the cores.
SANITIZERS = {
    "undefined": ("-O1 -g -fsanitize=undefined,float-cast-overflow -fno-sanitize-recover=all",
                  {}, 1),
    "address": ("-O1 -g -fsanitize=address -fno-omit-frame-pointer",
                {"PYTHONMALLOC": "malloc", "ASAN_OPTIONS": "detect_leaks=0"}, 2),
}


def runtime_library(name):
    """The sanitizer's runtime, which must be loaded before the interpreter."""
    found = subprocess.run(["g++", f"-print-file-name=lib{name}.so"], capture_output=True,
                           text=True).stdout.strip()
    return found if os.path.isabs(found) and Path(found).exists() else None


def workers(weight):
    """Processes for one run: the two runs share the cores by weight, side by
    side when the suite is spread over cores (they start first, and the
    rest of the suite fills the cores around them until it ends)."""
    total = sum(weight for _, _, weight in SANITIZERS.values())
    return max(1, cores() * weight // total)


def run(command, **options):
    proc = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          **options)
    assert proc.returncode == 0, proc.stdout[-4000:] + proc.stderr[-4000:]
    return proc


@pytest.mark.parametrize("sanitizer", sorted(SANITIZERS))
def test_suite_passes_under_sanitizer(tmp_path, sanitizer):
    flags, extra_env, weight = SANITIZERS[sanitizer]
    env = dict(os.environ, **POOL, **extra_env)
    if sanitizer == "address":
        library = runtime_library("asan")
        if library is None:
            pytest.skip("no address sanitizer runtime")
        env["LD_PRELOAD"] = library
    jobs = workers(weight)
    # The modules as meson.build builds them, with the sanitizer's flags.
    build_dir = tmp_path / "build"
    werror = "true" if os.environ.get("CI") else "false"  # as scripts/build has it
    run(["meson", "setup", build_dir, ROOT, "-Dbuildtype=plain", f"-Dwerror={werror}",
         f"-Dcpp_args={flags}", f"-Dcpp_link_args={flags}"])
    run(["ninja", "-C", build_dir, "-j", jobs])

    env["COST_BUILD_DIR"] = str(build_dir)
    # The bound only ends a hang: on two busy cores this run takes ten
    # minutes and more.
    proc = run([sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                "-n", jobs, "--dist", "loadgroup", *SUITE], cwd=str(ROOT), env=env, timeout=3600)
    assert " passed" in proc.stdout
