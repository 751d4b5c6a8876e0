"""One comparison of two texts, through the whole pipeline: reading and
cutting, the blocks and the search's inputs, the search and the alignment,
and the report model (with the page, when asked for).  The command (cli)
and the batch both build on it."""

import os
import stat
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


def _read(source, standard_input, encoding=None):
    if standard_input and source == STANDARD_INPUT:
        if sys.stdin is None:
            raise InputError(source, "cannot be read (standard input is closed)")
        try:
            regular = stat.S_ISREG(os.fstat(sys.stdin.fileno()).st_mode)
            return source, units.read_stream(source, sys.stdin.buffer, regular, encoding)
        except OSError as error:
            raise InputError(source, f"cannot be read ({error.strerror or error})") from None
    return units.read_data(source, encoding)


def load_texts(files, kind, encoding=None, standard_input=False):
    """The two texts of `files` (the built-in sample when none), read,
    decoded and cut into units of `kind`."""
    if not files:
        return (units.cut(samples.FIRST_NAME, samples.FIRST, kind),
                units.cut(samples.SECOND_NAME, samples.SECOND, kind))
    read = [_read(source, standard_input, encoding) for source in files]
    decoded = units.decode_pair(*read, encoding=encoding)
    return tuple(units.cut(name, text, kind) for (name, _), text in zip(read, decoded))


def compare(files, kind="lines", coeff=inputs.DEFAULT_COEFF, mo=True, progress=None,
            html_path=None, *, blocks="runs", min_run=None, count_evaluations=False,
            encoding=None, standard_input=False, min_move=align.DEFAULT_MIN_MOVE,
            whitespace=units.EXACT, page_parts=False):
    """Runs the whole comparison; returns (alignment, summary, page or None).

    `files` are two paths, or (name, bytes) of texts already read, or none
    for the built-in sample.  `blocks` is "runs" or "units"; `min_run` the
    shortest run (default: the unit's own); `count_evaluations` counts the
    search's messages; `encoding` is that of texts without a byte-order
    mark (default UTF-8); with `standard_input`, a file named "-" is read
    from standard input; `min_move` the letters and digits a moved run needs
    to be reported as one (0: every move); `whitespace` how lines compare
    (a `units.Whitespace`: byte for byte by default).  The search is given at most
    `runs.MAX_PAIRINGS` candidate pairings (see `runs.bounded`).  Texts with
    no block in common are a comparison without a search: `summary.skipped`
    says why.  With `page_parts`, the page is given as its parts, made as
    they are written (page.render_parts), and its time is not counted."""
    progress = progress or Progress(active=False)
    timings = {}
    started = time.perf_counter()
    text1, text2 = load_texts(files, kind, encoding, standard_input)
    timings["read"] = time.perf_counter() - started

    started = time.perf_counter()
    if blocks == "runs":
        progress.finding_runs()
        minimum = min_run if min_run is not None else DEFAULT_MINIMUM_RUN[kind]
        found = runs.run_blocks(text1.units.texts, text2.units.texts, kind, minimum)
    elif blocks == "units":
        found = runs.unit_blocks(text1.units.texts, text2.units.texts)
    else:
        raise ValueError(f"unknown blocks {blocks!r}")
    found, held_out = runs.bounded(found)
    timings["blocks"] = time.perf_counter() - started

    started = time.perf_counter()
    try:
        search_inputs = inputs.build(text1, text2, coeff=coeff, mo=mo, progress=progress.building,
                                     blocks=found, held_out=held_out)
    finally:
        progress.clear()
    timings["inputs"] = time.perf_counter() - started

    if search_inputs.skipped is None:
        with progress.search():
            outcome = search.run(search_inputs, on_selection=progress.searching,
                                 count=count_evaluations)
    else:
        outcome = search.skipped(count_evaluations)
    timings["search"] = outcome.seconds

    started = time.perf_counter()
    aligned = align.align(text1, text2, search_inputs, outcome.chain, held_out, min_move,
                          whitespace)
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
        skipped=search_inputs.skipped,
        held_out=runs.pairings(held_out),
        minimum_move=min_move,
    )
    content = None
    if html_path:
        content = (page.render_parts if page_parts else page.render)(aligned, summary)
    timings["report"] = time.perf_counter() - started
    return aligned, summary, content
