"""The Python pipeline's stages, step by step as `comparison.compare` runs
them up to the search's chain, and its report model as `comparison.compare`
gives it, each result in the shape that `_blockalign_core.compare` gives the
native core's: the reference the core is held to, figure for figure."""

import contextlib
import os
import tempfile
from unittest import mock

from blockalign import comparison
from blockalign.alignment import align, search
from blockalign.blocks import inputs, runs
from blockalign.options import DEFAULT_MINIMUM_RUN
from blockalign.reading import units
from blockalign.reading.units import BinaryContent, InputError

from test_parallel_pricing import dump_problem


def text_figures(text):
    u = text.units
    return {"name": text.name, "source": text.source, "bom": text.bom,
            "line_count": text.line_count, "texts": list(u.texts), "starts": list(u.starts),
            "ends": [u.span(k)[1] for k in range(len(u))], "line_starts": list(u._line_starts),
            "size": u.size()}


def blocks_figures(blocks):
    return {"starts1": blocks.starts1, "lengths1": blocks.lengths1, "keys1": blocks.keys1,
            "starts2": blocks.starts2, "lengths2": blocks.lengths2, "keys2": blocks.keys2,
            "minimum": blocks.minimum, "pairings": runs.pairings(blocks)}


def inputs_figures(built):
    figures = {name: getattr(built, name) for name in inputs.SEARCH_PARAMETERS}
    figures["arrayRepetT1"] = [int(v) for v in built.arrayRepetT1]
    figures["arrayRepetT2"] = [int(v) for v in built.arrayRepetT2]
    for name in ("blocks1", "blocks2", "lengths1", "lengths2", "minimum_run", "following",
                 "skipped"):
        figures[name] = getattr(built, name)
    return figures


def problem_dump(built):
    """The SearchProblem the module reads from these inputs, as
    tests/test_parallel_pricing.py dumps it."""
    handle, path = tempfile.mkstemp(prefix="problem")
    os.close(handle)
    try:
        dump_problem(built.arguments(), path)
        with open(path) as dumped:
            return dumped.read()
    finally:
        os.unlink(path)


def outcome_figures(outcome):
    return {"status": "done", "error": "", "goal": outcome.best, "cost": outcome.cost,
            "chain": outcome.chain, "nodes_expanded": outcome.nodes_expanded}


def compare(data1, data2, name1="1", name2="2", unit="lines", blocks="runs", min_run=None,
            basic=False, weights=inputs.DEFAULT_COEFF, encoding=None,
            max_pairings=runs.MAX_PAIRINGS, figures=True, count=False):
    """The stages of one comparison of the bytes `data1` and `data2`.  With
    `count`, the search counts its messages, which runs it on host objects
    (its general path)."""
    try:
        decoded = units.decode_pair((name1, data1), (name2, data2), encoding=encoding)
    except InputError as error:
        which = 0 if error.name == name1 else 1
        same = error.same if isinstance(error, BinaryContent) else None
        return {"problem": {"problem": (error.problem, isinstance(error, BinaryContent)),
                            "input": which, "same": same}}
    text1, text2 = (units.cut(name, text, unit) for name, text in zip((name1, name2), decoded))
    texts1, texts2 = text1.units.texts, text2.units.texts
    chosen = []
    codes = runs.codes(texts1, texts2)
    if blocks == "runs":
        minimum = min_run if min_run is not None else DEFAULT_MINIMUM_RUN[unit]
        chosen = runs.tile(codes[0], codes[1], minimum)
        found = runs.run_blocks(texts1, texts2, unit, minimum)
    else:
        found = runs.unit_blocks(texts1, texts2)
    searched, held_out = runs.bounded(found, max_pairings)
    built = inputs.build(text1, text2, coeff=weights, mo=not basic, blocks=searched,
                         held_out=held_out)
    outcome = None
    if built.skipped is None:
        outcome = outcome_figures(search.run(built, count=count))
    result = {"problem": None, "outcome": outcome, "skipped": built.skipped}
    if not figures:
        return result
    result.update({
        "text1": text_figures(text1), "text2": text_figures(text2),
        "codes": ([int(c) for c in codes[0]], [int(c) for c in codes[1]], codes[2]),
        "runs": [tuple(run) for run in chosen],
        "blocks": blocks_figures(found), "searched": blocks_figures(searched),
        "held_out": blocks_figures(held_out), "inputs": inputs_figures(built),
        "problem_dump": problem_dump(built) if built.skipped is None else "",
    })
    return result


def alignment_figures(alignment):
    whitespace = alignment.whitespace
    return {"pairs": (list(alignment.pairs.first), list(alignment.pairs.second)),
            "moved": (list(alignment.moved.first), list(alignment.moved.second)),
            "deleted": list(alignment.deleted), "inserted": list(alignment.inserted),
            "status1": list(alignment.status1), "status2": list(alignment.status2),
            "block_count1": alignment.block_count1, "block_count2": alignment.block_count2,
            "whitespace": (whitespace.all_space, whitespace.space_change,
                           whitespace.space_at_eol, whitespace.cr_at_eol)}


def summary_figures(summary):
    """The summary's fields; of the timings, the phases in their order."""
    return {"cost": summary.cost, "goal": summary.goal, "mo": summary.mo,
            "coeff": tuple(summary.coeff), "nodes_expanded": summary.nodes_expanded,
            "selections": summary.selections,
            "candidates_evaluated": summary.candidates_evaluated,
            "candidate_pairings": summary.candidate_pairings,
            "timings": list(summary.timings), "html": summary.html,
            "minimum_run": summary.minimum_run, "skipped": summary.skipped,
            "held_out": summary.held_out, "minimum_move": summary.minimum_move}


def whitespace_flags(whitespace):
    return (whitespace.all_space, whitespace.space_change, whitespace.space_at_eol,
            whitespace.cr_at_eol)


@contextlib.contextmanager
def bounds(max_pairings=None, cells=None):
    """comparison.compare with another bound on the search's pairings, or on
    the alignment's cells (gap, all)."""
    with contextlib.ExitStack() as stack:
        if max_pairings is not None:
            bounded = runs.bounded
            stack.enter_context(mock.patch.object(
                runs, "bounded", lambda blocks, limit=max_pairings: bounded(blocks, limit)))
        if cells is not None:
            stack.enter_context(mock.patch.object(align, "_GAP_CELLS", cells[0]))
            stack.enter_context(mock.patch.object(align, "_ALL_CELLS", cells[1]))
        yield


def report(data1, data2, name1="1", name2="2", unit="lines", blocks="runs", min_run=None,
           basic=False, weights=inputs.DEFAULT_COEFF, encoding=None, min_move=20,
           whitespace=units.EXACT, max_pairings=None, cells=None, html=None):
    """The report model of one comparison of the bytes `data1` and `data2`,
    as `comparison.compare` gives it (the search's outcome figures beside
    it); None for a problem with the input."""
    with bounds(max_pairings, cells):
        try:
            aligned, summary, _ = comparison.compare(
                [(name1, data1), (name2, data2)], unit, coeff=weights, mo=not basic,
                blocks=blocks, min_run=min_run, encoding=encoding, min_move=min_move,
                whitespace=whitespace, html_path=html)
        except InputError:
            return None
    return {"alignment": alignment_figures(aligned), "summary": summary_figures(summary)}
