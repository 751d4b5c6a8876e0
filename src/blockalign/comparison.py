"""One comparison of two texts, through the whole pipeline: reading and
cutting, the blocks and the search's inputs, the search and the alignment,
and the report model (with the page, when asked for).  The command (cli)
and the batch both build on it."""

import sys
import time

from .alignment import align, model, search
from .blocks import inputs, runs
from .options import DEFAULT_MINIMUM_RUN
from .progress import Progress
from .reading import samples, units
from .reading.units import InputError
from .views import page

STANDARD_INPUT = "-"


def _load(path, kind, standard_input):
    if isinstance(path, tuple):  # (name, bytes) read already
        name, data = path
        return units.cut(name, units.decode(name, data), kind)
    if standard_input and path == STANDARD_INPUT:
        if sys.stdin is None:
            raise InputError(path, "cannot be read (standard input is closed)")
        try:
            data = sys.stdin.buffer.read()
        except OSError as error:
            raise InputError(path, f"cannot be read ({error.strerror or error})") from None
        return units.cut(path, units.decode(path, data), kind)
    return units.load(path, kind)


def _load_texts(files, kind, standard_input=False):
    if not files:
        return (units.cut(samples.FIRST_NAME, samples.FIRST, kind),
                units.cut(samples.SECOND_NAME, samples.SECOND, kind))
    return _load(files[0], kind, standard_input), _load(files[1], kind, standard_input)


def compare(files, kind="lines", coeff=inputs.DEFAULT_COEFF, mo=True, progress=None,
            html_path=None, *, blocks="runs", min_run=None, count_evaluations=False,
            standard_input=False):
    """Runs the whole comparison; returns (alignment, summary, page or None).

    `blocks` is "runs" or "units"; `min_run` the shortest run (default: the
    unit's own); `count_evaluations` counts the search's messages; with
    `standard_input`, a file named "-" is read from standard input."""
    progress = progress or Progress(active=False)
    timings = {}
    started = time.perf_counter()
    text1, text2 = _load_texts(files, kind, standard_input)
    timings["read"] = time.perf_counter() - started

    started = time.perf_counter()
    if blocks == "runs":
        progress.finding_runs()
        minimum = min_run if min_run is not None else DEFAULT_MINIMUM_RUN[kind]
        found = runs.run_blocks(text1.units.texts, text2.units.texts, kind, minimum)
    elif blocks == "units":
        found = None
    else:
        raise ValueError(f"unknown blocks {blocks!r}")
    timings["blocks"] = time.perf_counter() - started

    started = time.perf_counter()
    try:
        search_inputs = inputs.build(text1, text2, coeff=coeff, mo=mo, progress=progress.building,
                                     blocks=found)
    finally:
        progress.clear()
    timings["inputs"] = time.perf_counter() - started

    with progress.search():
        outcome = search.run(search_inputs, on_selection=progress.searching,
                                count=count_evaluations)
    timings["search"] = outcome.seconds

    started = time.perf_counter()
    aligned = align.align(text1, text2, search_inputs, outcome.chain)
    summary = model.Summary(
        cost=outcome.cost,
        goal=outcome.best,
        mo=search_inputs.MO,
        coeff=search_inputs.coeff,
        nodes_expanded=outcome.nodes_expanded,
        selections=outcome.selections,
        candidates_evaluated=outcome.candidates,
        candidate_pairings=search_inputs.candidate_count,
        timings=timings,
        html=html_path,
        minimum_run=search_inputs.minimum_run,
    )
    content = page.render(aligned, summary) if html_path else None
    timings["report"] = time.perf_counter() - started
    return aligned, summary, content
