"""The JSON report (`--json`, and a batch's JSON Lines): the alignment unit by
unit and run by run, and the summary, written natively where it can be."""

import json
import re

import _blockalign_json as _native_json

from ..alignment.model import Alignment, Run, Summary, columns, shown_runs, unit_runs
from ..reading.units import Text


# A file name that is not valid UTF-8 comes in with its bytes as lone
# surrogates, which no UTF-8 stream takes: in JSON they are written as \u
# escapes, which read back as the same name.
_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def _has_lone_surrogate(text):
    return not text.isascii() and _LONE_SURROGATE.search(text) is not None


def json_text(value, indent=None, names=None) -> str:
    """`value` as JSON text, non-ASCII characters as they are.  `names` are
    the file names that `value` holds: the texts, decoded from UTF-8, have no
    lone surrogate, so a long report is searched for them only when a name
    has one (always when `names` is None).

    The native encoder writes what json.dumps writes, for plain values; it
    gives NotImplemented for any other, which json.dumps then writes (or
    rejects) itself."""
    text = _native_json.encode(value, indent)
    if text is NotImplemented:
        text = json.dumps(value, ensure_ascii=False, indent=indent)
    if names is not None and not any(map(_has_lone_surrogate, names)):
        return text
    if not _has_lone_surrogate(text):
        return text
    return _LONE_SURROGATE.sub(lambda found: f"\\u{ord(found.group()):04x}", text)


# These read the units' columns directly: a report names every unit, and
# making a Unit for each would take most of a comparison's time.

def _run_json(text: Text, run):
    return {
        "units": [run[0] + 1, run[-1] + 1],
        "lines": [text.units.line(run[0]), text.units.last_line(run[-1])],
        # A run's units follow each other.
        "text": text.units.texts[run[0]:run[-1] + 1],
    }


def _shown_run_json(alignment: Alignment, run: Run):
    t1, t2 = alignment.text1, alignment.text2
    entry = {"status": run.status}
    for key, text, units in (("1", t1, run.units1), ("2", t2, run.units2)):
        entry["units" + key] = [units[0] + 1, units[-1] + 1]
        entry["lines" + key] = [text.units.line(units[0]), text.units.last_line(units[-1])]
    shown = t1.units.texts[run.units1[0]:run.units1[-1] + 1]
    entry["size"] = sum(map(len, shown))
    entry["text"] = shown
    if run.tag is not None:
        entry["tag"] = f"M{run.tag}"
    return entry


def _pairs_json(alignment: Alignment, pairs):
    units1, units2 = alignment.text1.units, alignment.text2.units
    first, second = columns(pairs)
    texts1 = units1.texts
    return [{"unit1": u1 + 1, "line1": line1, "unit2": u2 + 1, "line2": line2,
             "text": texts1[u1]}
            for u1, line1, u2, line2 in zip(first, units1.lines(first),
                                            second, units2.lines(second))]


def to_json(alignment: Alignment, summary: Summary) -> dict:
    t1, t2 = alignment.text1, alignment.text2
    paired, moved = shown_runs(alignment)
    return {
        "unit": t1.kind,
        "texts": [
            {"name": t.name, "units": len(t.units), "blocks": blocks,
             "size": t.units.size()}
            for t, blocks in ((t1, alignment.block_count1), (t2, alignment.block_count2))
        ],
        "pairs": _pairs_json(alignment, alignment.pairs),
        "moved": _pairs_json(alignment, alignment.moved),
        "deleted": [_run_json(t1, run) for run in unit_runs(alignment.deleted)],
        "inserted": [_run_json(t2, run) for run in unit_runs(alignment.inserted)],
        "runs": [_shown_run_json(alignment, run) for run in paired + moved],
        "summary": {
            "cost": summary.cost,
            "goal": None if summary.goal is None else list(summary.goal),
            "skipped": summary.skipped,
            "MO": summary.mo,
            "coeff": list(summary.coeff),
            "blocks": "units" if summary.minimum_run is None else "runs",
            "minimum_run": summary.minimum_run,
            "nodes_expanded": summary.nodes_expanded,
            "selections": summary.selections,
            "candidates_evaluated": summary.candidates_evaluated,
            "candidate_pairings": summary.candidate_pairings,
            "held_out_pairings": summary.held_out,
            "minimum_move": summary.minimum_move,
            "seconds": dict(summary.timings),
            "html": summary.html,
        },
    }
