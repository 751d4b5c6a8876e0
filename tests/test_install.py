"""Installing the module: `pip install --no-build-isolation` offline, into a
target directory and into a host application's environment, and the
copy of the built file into a host's own package directory."""

import json
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from conftest import MODULE_FILE, ROOT, run_python

EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
INSTALLED = ("tavrin40", "TavrinAppli", "cost" + EXT_SUFFIX)
TILING = "_blockalign_tiling" + EXT_SUFFIX
UNITS = "_blockalign_units" + EXT_SUFFIX
JSON_MODULE = "_blockalign_json" + EXT_SUFFIX
CORE = "_blockalign_core" + EXT_SUFFIX

# Imports the module, reports where it came from and what a small call and a
# failing call give.
CHECK = '''
import json, sys
import numpy
import tavrin40.TavrinAppli
import tavrin40.TavrinAppli.cost as cost
args = (-1, -1, 0, 0, {(0, 0): (3, 1, 1, 1, 0, 0)}, [5, 0], [1, 0], [4, 0], [2, 0],
        (0.0, (-1, -1), (0,) * 12), {1: [1], 2: [2]}, {1: [3], 2: [1]}, None, None,
        numpy.array([1]), numpy.array([1]), 1.0, 1.0, 1.0, 10, 10)
try:
    cost.fct_cout(*args[:20])
except TypeError as exc:
    tb = exc.__traceback__
    while tb.tb_next:
        tb = tb.tb_next
    entry = [tb.tb_frame.f_code.co_filename, tb.tb_frame.f_code.co_name, tb.tb_lineno]
print(json.dumps({
    "file": cost.__file__,
    "parent": getattr(tavrin40.TavrinAppli, "__file__", None),
    "host": getattr(tavrin40.TavrinAppli, "HOST", None),
    "result": repr(cost.fct_cout(*args)),
    "entry": entry,
}))
'''


def check(python=sys.executable, extra_paths=()):
    proc = run_python(CHECK, extra_paths=extra_paths, python=python)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


@pytest.fixture(scope="module")
def expected():
    """What the check gives on the build tree."""
    return check()


@pytest.fixture(scope="module")
def source_copy(tmp_path_factory):
    """The project without its build tree: the build backend writes into the
    source directory."""
    copy = tmp_path_factory.mktemp("source") / "project"
    shutil.copytree(
        ROOT, copy,
        ignore=shutil.ignore_patterns("build", ".git", ".pytest_cache", "__pycache__", ".mesonpy*"),
    )
    return copy


def pip_install(python, source, *options):
    proc = subprocess.run(
        [str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--disable-pip-version-check", *options, str(source)],
        capture_output=True, text=True, timeout=900,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr


def files_under(directory):
    return sorted(str(p.relative_to(directory)) for p in directory.rglob("*") if p.is_file())


@pytest.mark.rebuild
def test_pip_install_into_a_target(tmp_path, source_copy, expected):
    target = tmp_path / "target"
    pip_install(sys.executable, source_copy, "--no-deps", "--target", str(target))
    # The package directories hold the module alone: no __init__.py that
    # would replace a host's own.
    assert files_under(target / "tavrin40") == ["/".join(INSTALLED[1:])]
    seen = check(extra_paths=[target])
    assert seen["file"] == str(target.joinpath(*INSTALLED))
    assert seen["result"] == expected["result"]
    assert seen["entry"] == ["cost", "tavrin40.TavrinAppli.cost.fct_cout", 12]
    # The whole front end, whatever it imports only for some commands, and
    # its own modules beside it.
    front_end = ROOT / "src" / "blockalign"
    assert [name for name in files_under(target / "blockalign") if name.endswith(".py")] == \
        [name for name in files_under(front_end) if name.endswith(".py")]
    assert (target / TILING).is_file()
    assert (target / UNITS).is_file()
    assert (target / JSON_MODULE).is_file()
    assert (target / CORE).is_file()


def host_package(site):
    """A host application's own package tavrin40.TavrinAppli."""
    package = site / "tavrin40" / "TavrinAppli"
    package.mkdir(parents=True)
    (site / "tavrin40" / "__init__.py").write_text("")
    (package / "__init__.py").write_text("HOST = 'the host application'\n")
    return package


@pytest.mark.rebuild
def test_pip_install_into_a_host_environment(tmp_path, source_copy, expected):
    # The host's environment sees Debian's numpy and build tools.
    venv = tmp_path / "venv"
    subprocess.run(
        [sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(venv)],
        check=True, timeout=120,
    )
    python = venv / "bin" / "python"
    site = subprocess.run(
        [str(python), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
        capture_output=True, text=True, check=True,
    ).stdout.strip()
    package = host_package(Path(site))
    before = {p: p.read_text() for p in package.parent.rglob("__init__.py")}

    pip_install(python, source_copy)

    assert {p: p.read_text() for p in package.parent.rglob("__init__.py")} == before
    seen = check(python=str(python))
    assert seen["file"] == str(package / INSTALLED[-1])
    assert seen["parent"] == str(package / "__init__.py")
    assert seen["host"] == "the host application"
    assert seen["result"] == expected["result"]

    # The front end comes along, its lines cut, its runs found and its JSON
    # written by the installed modules, as a console script and as a module.
    proc = subprocess.run(
        [str(python), "-c", "import blockalign.blocks.runs as r, blockalign.reading.units as u, "
         "blockalign.views.json_report as j; "
         "print(r._tiling.__file__); print(u._native.__file__); print(j._native_json.__file__); "
         "print(r.run_blocks('a b c d'.split(), 'x a b c'.split(), 'words', 2).starts2); "
         "print(j._native_json.encode({'a': [1]}, None))"],
        capture_output=True, text=True, timeout=120, cwd=str(tmp_path))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [str(Path(site) / TILING), str(Path(site) / UNITS),
                                        str(Path(site) / JSON_MODULE), "[1]", '{"a": [1]}']
    for command in ([str(venv / "bin" / "blockalign"), "--json"],
                    [str(python), "-m", "blockalign", "--json"]):
        proc = subprocess.run(command, capture_output=True, text=True, timeout=120,
                              cwd=str(tmp_path))
        assert proc.returncode == 0, proc.stderr
        assert json.loads(proc.stdout)["pairs"]

    # Two trees, in worker processes.
    for side, words in (("old", "one two three four five"), ("new", "one two three four six")):
        (tmp_path / side).mkdir()
        (tmp_path / side / "a.txt").write_text("\n".join(words.split()) + "\n")
    proc = subprocess.run([str(venv / "bin" / "blockalign"), "old", "new", "--json", "-j", "2"],
                          capture_output=True, text=True, timeout=120, cwd=str(tmp_path))
    assert proc.returncode == 0, proc.stderr
    first, totals = [json.loads(line) for line in proc.stdout.splitlines()]
    assert (first["old"], first["new"], len(first["pairs"])) == ("old/a.txt", "new/a.txt", 4)
    assert totals["totals"]["compared"] == 1

    # git's subcommand, found by git on PATH: the index against the work tree.
    env = {"PATH": f"{venv / 'bin'}:{os.environ['PATH']}", "HOME": str(tmp_path),
           "GIT_CONFIG_NOSYSTEM": "1"}
    repository = tmp_path / "old"
    for args in (["init", "-q"], ["add", "a.txt"]):
        subprocess.run(["git", *args], cwd=repository, env=env, check=True)
    (repository / "a.txt").write_text("one\ntwo\nthree\nfour\nsix\n")
    proc = subprocess.run(["git", "blockalign", "--json"], capture_output=True, text=True,
                          timeout=120, cwd=repository, env=env)
    assert proc.returncode == 0, proc.stderr
    first, totals = [json.loads(line) for line in proc.stdout.splitlines()]
    assert (first["old"], first["new"], len(first["pairs"])) == (":a.txt", "a.txt", 4)


def test_copy_into_the_host_package(tmp_path, expected):
    package = host_package(tmp_path / "host")
    shutil.copy2(MODULE_FILE, package)
    seen = check(extra_paths=[tmp_path / "host"])
    assert seen["file"] == str(package / MODULE_FILE.name)
    assert seen["host"] == "the host application"
    assert seen["result"] == expected["result"]
    assert seen["entry"] == ["cost", "tavrin40.TavrinAppli.cost.fct_cout", 12]
