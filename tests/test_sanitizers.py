"""The module's own tests again, against builds with the undefined-behaviour
and address sanitizers: any UB (a signed overflow, an out-of-range float
conversion) or bad memory access aborts the run."""

import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from conftest import ROOT

SUITE = ["tests/test_node_cost.py", "tests/test_binding.py", "tests/test_differential.py",
         "tests/test_search.py", "tests/test_search_host_code.py", "tests/test_fast_paths.py",
         "tests/test_native_search.py", "tests/test_parallel_pricing.py", "tests/test_runs.py",
         "tests/test_inputs.py", "tests/test_json_text.py",
         # The suite runs with the pool forced on already (POOL), and the
         # engine has its own sanitizer there.
         "--deselect", "tests/test_parallel_pricing.py::"
         "test_native_searches_match_the_general_path_with_the_pool_forced_on",
         "--deselect", "tests/test_parallel_pricing.py::test_the_engine_is_free_of_data_races"]
# Every expansion shared with helper threads, in chunks of one block.
POOL = {"COST_THREADS": "3", "COST_PARALLEL_MIN": "0"}
# The flags of meson.build for the front end's own modules, as
# scripts/build-for-python gives them for the cost module.
FRONT_END_MODULE_FLAGS = ["-std=c++17", "-fPIC", "-shared", "-ffp-contract=off",
                          "-fno-fast-math", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden",
                          "-Wall", "-Wextra", "-Werror"]

SANITIZERS = {
    "undefined": ("-O1 -g -fsanitize=undefined,float-cast-overflow -fno-sanitize-recover=all",
                  {}),
    "address": ("-O1 -g -fsanitize=address -fno-omit-frame-pointer",
                {"PYTHONMALLOC": "malloc", "ASAN_OPTIONS": "detect_leaks=0"}),
}


def runtime_library(name):
    """The sanitizer's runtime, which must be loaded before the interpreter."""
    found = subprocess.run(["g++", f"-print-file-name=lib{name}.so"], capture_output=True,
                           text=True).stdout.strip()
    return found if os.path.isabs(found) and Path(found).exists() else None


@pytest.mark.parametrize("sanitizer", sorted(SANITIZERS))
def test_suite_passes_under_sanitizer(tmp_path, sanitizer):
    flags, extra_env = SANITIZERS[sanitizer]
    env = dict(os.environ, COST_EXTRA_CXXFLAGS=flags)
    subprocess.run([str(ROOT / "scripts" / "build-for-python"), sys.executable, str(tmp_path)],
                   env=env, check=True, capture_output=True, text=True)
    built = next((tmp_path / "tavrin40" / "TavrinAppli").glob("cost*.so"))
    build_dir = tmp_path / "build"
    build_dir.mkdir()
    (build_dir / ("cost" + sysconfig.get_config_var("EXT_SUFFIX"))).symlink_to(built)
    for name, sources in (("_blockalign_tiling", ["tiling/tiling.cpp", "tiling/tiling_module.cpp"]),
                          ("_blockalign_units", ["units_native/units_module.cpp",
                                                 "units_native/lines.cpp",
                                                 "units_native/words.cpp"]),
                          ("_blockalign_json", ["json_native/encoder.cpp"])):
        subprocess.run(["g++", *FRONT_END_MODULE_FLAGS, *flags.split(), "-I",
                        sysconfig.get_paths()["include"], "-I", str(ROOT / "src" / "cost"),
                        *(str(ROOT / "src" / source) for source in sources),
                        "-o", str(build_dir / (name + sysconfig.get_config_var("EXT_SUFFIX")))],
                       check=True, capture_output=True, text=True)

    env = dict(os.environ, COST_BUILD_DIR=str(build_dir), **POOL, **extra_env)
    if sanitizer == "address":
        library = runtime_library("asan")
        if library is None:
            pytest.skip("no address sanitizer runtime")
        env["LD_PRELOAD"] = library
    proc = subprocess.run([sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                           *SUITE], cwd=str(ROOT), env=env, capture_output=True, text=True,
                          timeout=600)
    assert proc.returncode == 0, proc.stdout[-4000:] + proc.stderr[-4000:]
    assert " passed" in proc.stdout
