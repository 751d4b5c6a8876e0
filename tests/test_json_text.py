"""The JSON text of the reports: the native encoder (_blockalign_json) writes
exactly what json.dumps(ensure_ascii=False, indent=...) writes, and
json_report.json_text leaves every value it does not take to json.dumps, errors
included."""

import collections
import json
import math
import random
import sys

import pytest
from hypothesis import given, settings, strategies as st

import _blockalign_json as _native_json
from blockalign import comparison
from blockalign.views import json_report

INDENTS = [None, 0, 1, 2, 4]


def dumps(value, indent):
    return json.dumps(value, ensure_ascii=False, indent=indent)


def assert_same_str(text, expected):
    assert text == expected
    # The same width and ASCII flag too: a str made one width too wide, or
    # marked non-ASCII with ASCII text, is not the interpreter's own form
    # (equal texts of two widths compare unequal; str.isascii() would lie).
    assert (text.isascii(), sys.getsizeof(text)) == (expected.isascii(), sys.getsizeof(expected))


# ------------------------------------------------------------ plain values

# Characters that every escape and every width of str meet: the controls,
# the two escaped printables, DEL, Latin-1, two-byte, astral and lone
# surrogates (which a str may hold, as file names decoded with
# surrogateescape do).
SPECIAL_CHARACTERS = ([chr(c) for c in range(0x20)]
                      + ['"', "\\", "/", "\x7f", "\x80", "\xe9", "\xff", "\u0100", "\u4e2d",
                         "\ud800", "\udc80", "\udfff", "\ufffd", "\U0001F600", "\U0010FFFF"])


def strings(widest):
    return st.text(alphabet=st.sampled_from([c for c in SPECIAL_CHARACTERS if ord(c) <= widest])
                   | st.sampled_from("ab ")
                   | st.characters(blacklist_categories=(), max_codepoint=widest),
                   max_size=12)


integers = st.integers() | st.sampled_from(
    [0, -1, 2**31, -2**31 - 1, 2**63 - 1, -2**63, 2**63, -2**63 - 1, 2**64, 10**40, -10**40])
floats = st.floats() | st.sampled_from(
    [0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, -5e-324, 2.2250738585072014e-308,
     2.225073858507201e-308, 1.7976931348623157e308, 1e16, 1e-7, 1e22, 0.1, 1e15,
     9.999999999999999e15, 123456789012345678.0, -1.5])
scalars = st.none() | st.booleans() | integers | floats


def values_up_to(widest):
    text = strings(widest)
    return st.recursive(
        scalars | text,
        lambda inner: st.lists(inner, max_size=5) | st.dictionaries(text, inner, max_size=5),
        max_leaves=25)


# Each value's characters up to one width, so that texts of every width
# (ASCII, Latin-1, two bytes, four) come out.
values = st.sampled_from([0x7f, 0xff, 0xffff, 0x10ffff]).flatmap(values_up_to)


@settings(max_examples=600, deadline=None, derandomize=True)
@given(values)
def test_the_native_encoder_writes_what_json_dumps_writes(value):
    for indent in INDENTS:
        text = _native_json.encode(value, indent)
        assert text is not NotImplemented, indent
        assert_same_str(text, dumps(value, indent))


# ------------------------------------------------------------ other values

class Text(str):
    def __str__(self):
        return "str of Text"

    def __repr__(self):
        return "repr of Text"


class Number(int):
    def __repr__(self):
        return "repr of Number"


class Real(float):
    def __repr__(self):
        return "repr of Real"


class ItemsOfTheirOwn(dict):
    def items(self):
        return [("replaced", True)]


class IteratedBackwards(list):
    def __iter__(self):
        return iter(self[::-1])


def holding_itself(container):
    if isinstance(container, list):
        container.append(container)
    else:
        container["self"] = container
    return container


def nested(depth):
    value = [1]
    for _ in range(depth):
        value = [value]
    return value


# What json.dumps gives for these (a text, or TypeError, ValueError or
# OverflowError and their message), report.json_text gives too.
OTHER_VALUES = {
    "tuple": {"a": [1, (2,)]},
    "str subclass": [Text("text")],
    "str subclass key": {Text("key"): "value"},
    "int subclass": [1, {"n": Number(-3)}],
    "float subclass": [Real(0.5)],
    "float subclass, nan": Real("nan"),
    "dict subclass": {"inner": ItemsOfTheirOwn(a=1)},
    "list subclass": [IteratedBackwards([1, 2, 3])],
    "bool key": {"s": 0, True: 1},
    "int key": {3: 3},
    "float key": {1.5: 4},
    "None key": {None: 5},
    "tuple key": {(1, 2): "pair"},
    "other object": [1, object()],
    "bytes": {"b": b"bytes"},
    "a list holding itself": holding_itself([]),
    "a dict holding itself": holding_itself({"a": 1}),
    "an int too large for its repr": [1, 10**5000],
    "deeper than the native encoder goes": nested(300),
}
SHARED = [1, "a"]


def outcome(call):
    try:
        return call()
    except Exception as error:  # the type and the message are what is compared
        return type(error), str(error)


@pytest.mark.parametrize("name", sorted(OTHER_VALUES))
def test_other_values_give_what_json_dumps_gives(name):
    value = OTHER_VALUES[name]
    for indent in (None, 0, 2):
        expected = outcome(lambda: dumps(value, indent))
        assert outcome(lambda: json_report.json_text(value, indent=indent)) == expected, indent
    assert _native_json.encode(value, 2) is NotImplemented


def test_a_list_met_twice_but_not_inside_itself_is_written_twice():
    value = [SHARED, {"again": SHARED, "and": [SHARED]}]
    for indent in INDENTS:
        assert_same_str(_native_json.encode(value, indent), dumps(value, indent))


@pytest.mark.parametrize("indent", ["\t", "", True, -1, 2.0, 2**70])
def test_other_indents_give_what_json_dumps_gives(indent):
    value = {"a": [1, {"b": []}], "c": "d"}
    assert _native_json.encode(value, indent) is NotImplemented
    assert outcome(lambda: json_report.json_text(value, indent=indent)) == \
        outcome(lambda: dumps(value, indent))


def test_the_native_encoder_takes_two_arguments():
    with pytest.raises(TypeError, match=r"takes 2 arguments \(1 given\)"):
        _native_json.encode([])


# ------------------------------------------------------------ real reports

WORDS = ["harbour", "light", "boat", "quay", "caf\xe9", "na\xefve", "\u4e2d\u6587",
         "\U0001F600", 'say "hi"', "back\\slash", "ctl\x01x", "bell\x07", "end.", "why?"]


def document(rng, count):
    return [" ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 9))) for _ in range(count)]


def revised(rng, lines):
    out = list(lines)
    for _ in range(6):
        start, length = rng.randrange(len(out)), rng.randint(1, 6)
        action = rng.choice("mdi")
        chunk = out[start:start + length]
        del out[start:start + length]
        if action == "m":
            at = rng.randrange(len(out) + 1)
            out[at:at] = chunk
        elif action == "i":
            out[start:start] = document(rng, length)
    return out


@pytest.mark.parametrize("seed", range(3))
def test_reports_of_generated_pairs_are_written_as_json_dumps_writes_them(tmp_path, seed):
    rng = random.Random(seed)
    first = document(rng, 80)
    files = [str(tmp_path / "r\xe9vision 1.txt"), str(tmp_path / "\u4e2d 2.txt")]
    for path, lines in zip(files, (first, revised(rng, first))):
        with open(path, "w", encoding="utf-8") as handle:
            handle.write("\n".join(lines) + "\n")
    kinds = collections.Counter()
    for kind in ("lines", "sentences", "words"):
        for blocks in ("runs", "units"):
            aligned, summary, _ = comparison.compare(files, kind=kind, blocks=blocks)
            value = json_report.to_json(aligned, summary)
            kinds[kind] += len(value["pairs"]) > 0 and len(value["deleted"]) > 0
            for indent in (None, 2):
                assert _native_json.encode(value, indent) is not NotImplemented
                assert_same_str(json_report.json_text(value, indent=indent, names=files),
                                dumps(value, indent))
    assert all(kinds[kind] for kind in ("lines", "sentences", "words")), kinds


@pytest.mark.parametrize("seed", range(2))
def test_a_report_written_as_it_is_made_is_the_text_of_the_whole_report(tmp_path, seed):
    rng = random.Random(seed)
    first = document(rng, 60)
    files = [str(tmp_path / "r\xe9vision 1.txt"), str(tmp_path / "2.txt")]
    for path, lines in zip(files, (first, revised(rng, first))):
        with open(path, "w", encoding="utf-8") as handle:
            handle.write("\n".join(lines) + "\n")
    empty = tmp_path / "empty.txt"
    empty.write_text("", encoding="utf-8")
    for pair in (files, files[::-1], [files[0], str(empty)], [str(empty), str(empty)]):
        for kind in ("lines", "words"):
            aligned, summary, _ = comparison.compare(pair, kind=kind)
            expected = json_report.to_json(aligned, summary)
            for indent in (None, 0, 2):
                # Chunks of one entry, of a few, and of all of them.
                for chunk in (1, 3, 10**9):
                    parts = list(json_report.report_parts(aligned, summary, indent, pair, chunk))
                    assert "".join(parts) == dumps(expected, indent), (kind, indent, chunk)
                # Fields ahead of the report's own (git's modes).
                leading = {"old_mode": "100644", "unit": "overridden", "new_mode": None}
                assert "".join(json_report.report_parts(aligned, summary, indent, pair, 3,
                                                        leading)) == \
                    dumps({**leading, **expected}, indent)
