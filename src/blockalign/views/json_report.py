"""The JSON report (`--json`, and a batch's JSON Lines): the alignment unit by
unit and run by run, and the summary, written natively where it can be."""

import json
import re
from typing import Callable, Iterator, NamedTuple

import _blockalign_json as _native_json

from ..alignment.model import Alignment, Run, Summary, column_arrays, shown_runs, unit_runs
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


def _pairs_json(alignment: Alignment, first, second):
    """The entries of the pairs whose units are `first` and `second`."""
    units1, units2 = alignment.text1.units, alignment.text2.units
    texts1 = units1.texts
    return [{"unit1": u1 + 1, "line1": line1, "unit2": u2 + 1, "line2": line2,
             "text": texts1[u1]}
            for u1, line1, u2, line2 in zip(first, units1.lines(first),
                                            second, units2.lines(second))]


def _summary_json(summary: Summary) -> dict:
    return {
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
    }


# Entries of a long list made and written at a time, when the report is
# written as it is made.
CHUNK = 4096


class _Chunked(NamedTuple):
    """A list of the report, as lists of its entries made one after the
    other."""

    chunks: Callable[[int], Iterator[list]]  # the chunks of at most that many entries


def _pair_chunks(alignment: Alignment, pairs):
    def chunks(size):
        first, second = column_arrays(pairs)
        for start in range(0, len(first), size):
            yield _pairs_json(alignment, first[start:start + size].tolist(),
                              second[start:start + size].tolist())
    return _Chunked(chunks)


def _list_chunks(entries, make):
    def chunks(size):
        for start in range(0, len(entries), size):
            yield [make(entry) for entry in entries[start:start + size]]
    return _Chunked(chunks)


def _report(alignment: Alignment, summary: Summary, chunked: bool) -> dict:
    t1, t2 = alignment.text1, alignment.text2
    paired, moved = shown_runs(alignment)

    def listed(chunks):
        return chunks if chunked else [entry for part in chunks.chunks(1 << 62) for entry in part]

    return {
        "unit": t1.kind,
        "texts": [
            {"name": t.name, "units": len(t.units), "blocks": blocks,
             "size": t.units.size()}
            for t, blocks in ((t1, alignment.block_count1), (t2, alignment.block_count2))
        ],
        "pairs": listed(_pair_chunks(alignment, alignment.pairs)),
        "moved": listed(_pair_chunks(alignment, alignment.moved)),
        "deleted": listed(_list_chunks(unit_runs(alignment.deleted),
                                       lambda run: _run_json(t1, run))),
        "inserted": listed(_list_chunks(unit_runs(alignment.inserted),
                                        lambda run: _run_json(t2, run))),
        "runs": listed(_list_chunks(paired + moved,
                                    lambda run: _shown_run_json(alignment, run))),
        "summary": _summary_json(summary),
    }


def to_json(alignment: Alignment, summary: Summary) -> dict:
    return _report(alignment, summary, chunked=False)


def report_parts(alignment: Alignment, summary: Summary, indent=None, names=None,
                 chunk=CHUNK, leading=None) -> Iterator[str]:
    """json_text({**leading, **to_json(alignment, summary)}, indent, names),
    in parts made as they are written: the long lists `chunk` entries at a
    time, so that the report is never whole in memory, as objects or as
    text."""
    report = {**(leading or {}), **_report(alignment, summary, chunked=True)}
    pretty = indent is not None
    inner = "\n" + " " * indent if pretty else ""

    def nested(text):
        # A value one level down: JSON text holds no line break of its own
        # but those of its indentation.
        return text.replace("\n", inner) if pretty else text

    separator = "," + inner if pretty else ", "
    yield "{" + inner
    for number, (key, value) in enumerate(report.items()):
        yield (separator if number else "") + json_text(key) + ": "
        if not isinstance(value, _Chunked):
            yield nested(json_text(value, indent, names))
            continue
        written = False
        for part in value.chunks(chunk):
            if not part:
                continue
            text = nested(json_text(part, indent, names))
            # The entries alone, without the list's brackets (and the line
            # break before the closing one).
            entries = text[1:len(text) - len(inner) - 1]
            yield ("," if pretty else ", ") + entries if written else "[" + entries
            written = True
        yield (inner + "]" if pretty else "]") if written else "[]"
    yield ("\n" if pretty else "") + "}"
