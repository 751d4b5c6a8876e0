"""Test set-up: the module is imported from the build tree, through a
package view that gives it its full name tavrin40.TavrinAppli.cost."""

import os
import signal
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
BUILD_DIR = Path(os.environ.get("COST_BUILD_DIR", ROOT / "build"))
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
MODULE_FILE = BUILD_DIR / ("cost" + EXT_SUFFIX)
# The front end's tiling module, top-level in the package view.
TILING_FILE = BUILD_DIR / ("_blockalign_tiling" + EXT_SUFFIX)
# And the one that cuts texts into units.
UNITS_FILE = BUILD_DIR / ("_blockalign_units" + EXT_SUFFIX)
# And the one that writes the JSON reports.
JSON_FILE = BUILD_DIR / ("_blockalign_json" + EXT_SUFFIX)
# And the native core's stages, which the tests compare with the pipeline's.
CORE_FILE = BUILD_DIR / ("_blockalign_core" + EXT_SUFFIX)
PACKAGE_ROOT = BUILD_DIR / "pkgroot"
FRONTEND_ROOT = ROOT / "src"

# Under a parallel runner every worker's searches would start a pool as wide
# as the machine: a small one keeps the workers from crowding each other.
if "PYTEST_XDIST_WORKER" in os.environ:
    os.environ.setdefault("COST_THREADS", "2")


def _make_package_view():
    for built, target in ((MODULE_FILE, PACKAGE_ROOT / "tavrin40" / "TavrinAppli"),
                          (TILING_FILE, PACKAGE_ROOT), (UNITS_FILE, PACKAGE_ROOT),
                          (JSON_FILE, PACKAGE_ROOT), (CORE_FILE, PACKAGE_ROOT)):
        if not built.exists():
            raise RuntimeError(f"{built} is missing: build first (./run-tests does)")
        target.mkdir(parents=True, exist_ok=True)
        link = target / built.name
        if not link.is_symlink() or os.readlink(link) != str(built):
            # Made aside and renamed over: test processes starting at once
            # (pytest-xdist's workers) may all be making it.
            aside = link.with_name(f"{link.name}.{os.getpid()}")
            aside.symlink_to(built)
            os.replace(aside, link)


_make_package_view()
for path in (str(FRONTEND_ROOT), str(PACKAGE_ROOT)):
    if path not in sys.path:
        sys.path.insert(0, path)


def cores():
    """The processors this process may run on."""
    return len(os.sched_getaffinity(0))


def pytest_addoption(parser):
    parser.addoption("--quick", action="store_true",
                     help="leave out the tests that build the modules again (sanitizers, "
                          "other interpreters and flags, pip installs) or run a test file "
                          "again under other settings: for the edit loop")


def pytest_configure(config):
    config.addinivalue_line("markers", "rebuild: builds the modules again, or runs a test "
                                       "file again under other settings, for half a minute "
                                       "or more; left out by --quick")


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_auto_num_workers(config):
    return cores()  # pytest-xdist counts physical cores only, where psutil is there


def pytest_collection_modifyitems(config, items):
    if config.getoption("quick"):
        rebuilds = [item for item in items if item.get_closest_marker("rebuild")]
        config.hook.pytest_deselected(items=rebuilds)
        items[:] = [item for item in items if not item.get_closest_marker("rebuild")]
    elif hasattr(config, "workerinput"):
        # Spread over cores, the builds start first and the rest fills the
        # cores around them.
        items.sort(key=lambda item: item.get_closest_marker("rebuild") is None)


# Tests that signal a child at a moment of its work (Ctrl-C, a killed
# parent) and start large ones: spread over cores, they run one at a time on
# one worker.  None of them times anything: each checks what the child did,
# whenever the signal came.
one_at_a_time = pytest.mark.xdist_group("one-at-a-time")
# And those that start a Dask cluster, one cluster at a time.
one_cluster_at_a_time = pytest.mark.xdist_group("dask")


def subprocess_env(extra_paths=()):
    """Environment for a child interpreter that sees the package view."""
    env = dict(os.environ)
    paths = [str(p) for p in extra_paths] + [str(PACKAGE_ROOT), str(FRONTEND_ROOT)]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


def default_sigint():
    """preexec_fn of a child that is sent Ctrl-C: Ctrl-C's default handling,
    whatever the suite inherited (a background job starts with SIGINT
    ignored, and the command rightly keeps it so)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})


def on_terminal(command, interrupt_after=None, stream="stderr", env=None):
    """Runs `command` with standard error (or `stream`, "stdout") on a
    pseudo-terminal; returns (exit status, what the terminal showed, the other
    stream).  With `interrupt_after`, sends SIGINT once the terminal has shown
    that.  `env` is added to the package view's environment."""
    import pty
    import re
    import select

    master, slave = pty.openpty()
    try:
        streams = ({"stdout": subprocess.PIPE, "stderr": slave} if stream == "stderr"
                   else {"stdout": slave, "stderr": subprocess.PIPE})
        process = subprocess.Popen([str(part) for part in command],
                                   env={**subprocess_env(), **(env or {})}, cwd=str(ROOT),
                                   stdin=subprocess.DEVNULL, preexec_fn=default_sigint,
                                   **streams)
        os.close(slave)
        piped = process.stdout if stream == "stderr" else process.stderr
        # Both read as they come: a child blocked on a full pipe would hold
        # the terminal open.
        seen, stdout, reading = b"", b"", [master, piped.fileno()]
        while reading:
            ready, _, _ = select.select(reading, [], [], 60)
            if not ready:
                break
            for ready_fd in ready:
                try:
                    chunk = os.read(ready_fd, 65536)
                except OSError:  # the child closed the terminal
                    chunk = b""
                if not chunk:
                    reading.remove(ready_fd)
                elif ready_fd != master:
                    stdout += chunk
                else:
                    seen += chunk
                    if interrupt_after is not None and re.search(interrupt_after, seen):
                        process.send_signal(signal.SIGINT)
                        interrupt_after = None
        stdout += process.communicate(timeout=60)[0 if stream == "stderr" else 1]
    finally:
        os.close(master)
    return process.returncode, seen, stdout


def run_python(code, extra_paths=(), python=sys.executable, cwd=None):
    """Runs `code` in a fresh interpreter; returns the CompletedProcess."""
    return subprocess.run(
        [python, "-c", code],
        env=subprocess_env(extra_paths),
        cwd=cwd or str(ROOT),
        capture_output=True,
        text=True,
        timeout=120,
    )


def cost_entries(exc):
    """(function, line) of every traceback entry the module added, outermost
    first."""
    entries = []
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == "cost":
            entries.append((code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return entries


@pytest.fixture(scope="session")
def cost():
    import tavrin40.TavrinAppli.cost as module

    return module
