"""Running the pairing search and reading its result back.

The search returns its best goal node and the map of every expanded node to
its node value, whose item 1 is the pairing it was reached from; the chain of
pairings is read by following those links from the goal back to the root.

A normal run leaves the module alone, so that the module may take its own
native path.  The nodes expanded are the closed set's size.  Candidates
evaluated and selections are counted only on request (`count=True`), from
the module's own debug messages, which makes the search slower: while it
runs, the module's `logging` name (looked up at each message) is bound to a
recorder whose `debug` counts the "cout=" messages, one per candidate priced
by `fct_cout`, and notes each selected node.  The basic cost (`MO` false)
sends no message per candidate; its count is then the number of candidate
pairings after each expanded node, taken from the table built with the
inputs.  The expanded nodes are the root and every selected node but the
last: expansions only add to the open set, so a selection never finds it
empty after an expansion, and the search can only stop at a selection.  A
reopened node is expanded again, which the closed set does not show, so
these counts cannot be derived without the messages.
"""

import contextlib
import logging
import threading
import time
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple

from ..blocks.inputs import SearchInputs

ROOT = (-1, -1)
MODULE_NAME = "tavrin40.TavrinAppli.cost"


class SearchError(Exception):
    """The search could not be run or its result cannot be read back."""


def load_module():
    import importlib

    try:
        return importlib.import_module(MODULE_NAME)
    except ImportError as error:
        raise SearchError(f"cannot import the native module {MODULE_NAME} ({error})") from None


@dataclass
class SearchOutcome:
    best: Optional[Tuple[int, int]]  # both None for a search not run
    cost: Optional[float]
    chain: List[Tuple[int, int]]  # pairings (i, j) from the first to `best`
    closed: dict
    # Nodes selected for expansion (reopened ones each time) and candidate
    # evaluations: None unless counted.
    selections: Optional[int]
    candidates: Optional[int]
    seconds: float
    # The two counts behind `candidates`: "cout=" messages (MO true only), and
    # candidates after the expanded nodes (either way).
    priced: int = 0
    after_expansions: int = 0

    @property
    def nodes_expanded(self):
        return len(self.closed)


class _Recorder:
    """Stands in for the module's `logging` during one search."""

    def __init__(self, inputs: SearchInputs, on_selection: Optional[Callable[[int], None]]):
        self.following = inputs.following
        self.priced = 0  # "cout=" messages
        self.expanded_candidates = inputs.candidate_count  # the root's
        self.selections = 0
        self.last = None  # the latest selection, not expanded yet
        self.on_selection = on_selection
        self.forward = logging.getLogger().isEnabledFor(logging.DEBUG)

    def debug(self, message, *args, **kwargs):
        if type(message) is str:
            if message.startswith("cout="):
                self.priced += 1
        else:
            # A selected node: the one before it has been expanded.
            if self.last is not None:
                self.expanded_candidates += self.following[self.last]
            self.last = message
            self.selections += 1
            if self.on_selection is not None:
                self.on_selection(self.selections)
        if self.forward:
            logging.debug(message, *args, **kwargs)


def walk(best, closed):
    """The chain of pairings from the root's child to `best`."""
    chain = []
    node = best
    while node != ROOT:
        if len(chain) > len(closed):
            raise SearchError(f"the predecessor links from {best} run in a circle")
        value = closed.get(node)
        if value is None:
            raise SearchError(
                f"node {node} on the way back from {best} is not in the closed set"
            )
        chain.append(node)
        node = tuple(value[1])
    chain.reverse()
    return chain


class _Recorders:
    """The module's `logging` while counted searches run.  The name is one for
    the whole process, and searches may run in several threads at once: each
    message goes to the recorder of the thread whose search sent it, and a
    search that is not counted meanwhile has its messages passed on to the
    binding this one replaced."""

    def __init__(self, replaced):
        self.replaced = replaced  # None: the module had no such name
        self.by_thread = {}

    def debug(self, message, *args, **kwargs):
        recorder = self.by_thread.get(threading.get_ident())
        if recorder is None:
            recorder = self.replaced if self.replaced is not None else logging
        return recorder.debug(message, *args, **kwargs)


_BINDING = threading.Lock()


@contextlib.contextmanager
def _recording(module, recorder):
    thread = threading.get_ident()
    with _BINDING:
        recorders = module.__dict__.get("logging")
        if not isinstance(recorders, _Recorders):
            recorders = _Recorders(recorders)
            module.logging = recorders
        recorders.by_thread[thread] = recorder
    try:
        yield
    finally:
        with _BINDING:
            del recorders.by_thread[thread]
            if not recorders.by_thread:
                if recorders.replaced is None:
                    del module.logging
                else:
                    module.logging = recorders.replaced


def skipped(count=False) -> SearchOutcome:
    """What stands for the search where there is none to run (no block):
    nothing paired, nothing expanded, and nothing counted."""
    nothing = 0 if count else None
    return SearchOutcome(best=None, cost=None, chain=[], closed={}, selections=nothing,
                         candidates=nothing, seconds=0.0)


def run(inputs: SearchInputs, on_selection=None, module=None, count=False) -> SearchOutcome:
    """Runs the search on `inputs`.  With `count`, the module's messages are
    counted (slower), and `on_selection` is called with the number of
    selections so far at each one."""
    module = module or load_module()
    recorder = _Recorder(inputs, on_selection) if count else None
    started = time.perf_counter()
    with _recording(module, recorder) if count else contextlib.nullcontext():
        try:
            best, closed = module.deplacements_pond_Astar(*inputs.arguments())
        finally:
            seconds = time.perf_counter() - started
    if best is None:  # it finds one whenever there is a block, the only case run
        raise SearchError("the search found no pairing")
    chain = walk(best, closed)
    outcome = SearchOutcome(best=best, cost=closed[best][0], chain=chain, closed=closed,
                            selections=None, candidates=None, seconds=seconds)
    if recorder is not None:
        outcome.selections = recorder.selections
        outcome.candidates = recorder.priced if inputs.MO else recorder.expanded_candidates
        outcome.priced = recorder.priced
        outcome.after_expansions = recorder.expanded_candidates
    return outcome
