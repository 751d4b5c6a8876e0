"""Reading the two texts and cutting them into units.

A unit is a line, a sentence or a word of a text, normalised for white space
(every run of white space becomes one space, none at either end).  Units keep
their place in the source text, so that reports can name lines and the HTML
page can mark the original text.
"""

import os
import re
from array import array
from bisect import bisect_right
from dataclasses import dataclass, field
from collections.abc import Sequence
from typing import Iterator, List, Optional

import numpy

import _blockalign_units as _native

UNIT_KINDS = ("lines", "sentences", "words")


# What words and sentences are, as _blockalign_units cuts them (the tests
# hold it to these patterns): a word is a match of _WORD; a sentence ends
# after a word whose last characters are sentence punctuation, possibly
# followed by closing quotes or brackets, and at a paragraph break, two line
# breaks with only white space between them.
_WORD = re.compile(r"\S+")
_SENTENCE_END = re.compile(r"[.!?\u2026][\"'\u201d\u2019\u00bb)\]]*$")
_PARAGRAPH_BREAK = re.compile(r"\n[^\S\n]*\n")


class InputError(Exception):
    """A problem with one input file (or with the pair), reported in one line."""

    def __init__(self, name, problem):
        super().__init__(f"{name}: {problem}")
        self.name = name
        self.problem = problem


@dataclass(frozen=True)
class Unit:
    # A word-level comparison holds one per word of both texts.
    __slots__ = ("text", "start", "end", "line", "last_line")

    text: str  # normalised
    start: int  # span in the source text, end excluded
    end: int
    line: int  # 1-based line of the unit's first character
    last_line: int  # and of its last character

    @property
    def size(self):
        """The unit's weight in every cost: its length once normalised."""
        return len(self.text)


class Units(Sequence):
    """The units of one text, kept column by column: a word-level comparison
    holds one entry per word of both texts, and a Unit object apiece would
    take some forty times the text.  Equal unit texts share one string, and
    a unit's lines are found from its span when asked for.  Indexing gives a
    Unit."""

    __slots__ = ("texts", "starts", "ends", "_line_starts", "_shared")

    def __init__(self, source="", as_written=False):
        # Places in the source, in 32 bits unless the source is too long.
        # Units kept as written (words) end where their text does.
        wide = "i" if len(source) < 1 << 31 else "q"
        self.texts: List[str] = []  # normalised
        self.starts = array(wide)
        self.ends = None if as_written else array(wide)
        self._line_starts = array(wide)
        self._line_starts.frombytes(_native.line_starts(source, self._line_starts.itemsize))
        self._shared = {}

    def append(self, text, start, end):
        self.texts.append(self._shared.setdefault(text, text))
        self.starts.append(start)
        if self.ends is not None:
            self.ends.append(end)

    def done(self):
        """No more units: the table that shares equal texts is dropped."""
        self._shared = None
        return self

    def __len__(self):
        return len(self.texts)

    def _line(self, offset):
        return bisect_right(self._line_starts, offset)

    def line(self, index):
        """The 1-based line of unit `index`'s first character, without
        making a Unit: reports ask it of every unit."""
        return bisect_right(self._line_starts, self.starts[index])

    def span(self, index):
        """(start, end) of unit `index` in the source, end excluded."""
        start = self.starts[index]
        return start, start + len(self.texts[index]) if self.ends is None else self.ends[index]

    def last_line(self, index):
        """The line of unit `index`'s last character."""
        return bisect_right(self._line_starts, self.span(index)[1] - 1)

    def lines(self, indices):
        """line() of every unit of `indices` (a list of ints), as a list."""
        if not indices:
            return []
        return self._lines_at(self.start_array()[indices]).tolist()

    def line_array(self):
        """line() of every unit, as a numpy array."""
        return self._lines_at(self.start_array())

    def start_array(self):
        """Where every unit starts, as a numpy array."""
        return numpy.frombuffer(self.starts, dtype=numpy.dtype(self.starts.typecode))

    def _lines_at(self, offsets):
        line_starts = numpy.frombuffer(self._line_starts, dtype=numpy.dtype(self._line_starts.typecode))
        return numpy.searchsorted(line_starts, offsets, side="right")

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[k] for k in range(*index.indices(len(self)))]
        start, end = self.span(index)
        return Unit(self.texts[index], start, end, self._line(start), self._line(end - 1))

    def __iter__(self) -> Iterator[Unit]:
        return map(self.__getitem__, range(len(self)))

    def size(self):
        """The characters of all the units."""
        return sum(map(len, self.texts))


@dataclass
class Text:
    name: str  # as shown to the user
    source: str
    kind: str
    units: Units = field(default_factory=Units)
    line_count: int = 0

    def line_start(self, number):
        """Where line `number` (1-based) starts in the source; past the last
        line, the source's end."""
        starts = self.units._line_starts
        return starts[number - 1] if number <= len(starts) else len(self.source)

    def line(self, number):
        """Line `number` as written, without its line break."""
        return self.source[self.line_start(number):self.line_start(number + 1)].rstrip("\n")

    def line_at(self, offset):
        """The line that holds `offset`, the source's end on its last line."""
        return min(self.units._line(offset), self.line_count)


def normalise(text):
    return " ".join(text.split())


def read_source(path):
    """The decoded content of a file, or InputError naming what is wrong."""
    name = os.fspath(path)
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except FileNotFoundError:
        raise InputError(name, "no such file") from None
    except IsADirectoryError:
        raise InputError(name, "is a directory, not a text file") from None
    except PermissionError:
        raise InputError(name, "permission denied") from None
    except OSError as error:
        raise InputError(name, f"cannot be read ({error.strerror or error})") from None
    return decode(name, data)


def decode(name, data):
    nul = data.find(b"\0")
    if nul >= 0:
        raise InputError(name, f"binary content (NUL byte at offset {nul}), not text")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        bad = data[error.start]
        raise InputError(
            name, f"not UTF-8 text (byte 0x{bad:02x} at offset {error.start})"
        ) from None
    if text.startswith("\ufeff"):
        text = text[1:]
    # Carriage returns of CRLF and old Mac files are line breaks too.
    return text.replace("\r\n", "\n").replace("\r", "\n")


def _cut_natively(cutter, source, as_written=False):
    """The units that `cutter`, one of _blockalign_units' cuttings, finds in
    `source`: natively, since this runs once per unit of both texts."""
    units = Units(source, as_written=as_written)
    texts, starts, *ends = cutter(source, units._shared, units.starts.itemsize)
    units.texts.extend(texts)
    units.starts.frombytes(starts)
    if units.ends is not None:
        units.ends.frombytes(*ends)
    return units


def _cut_lines(source):
    return _cut_natively(_native.cut_lines, source)


def _cut_words(source):
    return _cut_natively(_native.cut_words, source, as_written=True)


def _cut_sentences(source):
    return _cut_natively(_native.cut_sentences, source)


_CUTTERS = {"lines": _cut_lines, "sentences": _cut_sentences, "words": _cut_words}


def cut(name, source, kind="lines"):
    """Cuts `source` into units of `kind`; an empty text is an InputError."""
    if kind not in _CUTTERS:
        raise ValueError(f"unknown unit {kind!r}")
    units = _CUTTERS[kind](source).done()
    if not units:
        what = "empty text" if not source else "no text, only white space"
        raise InputError(name, what)
    lines = source.count("\n") + (0 if source.endswith("\n") or not source else 1)
    return Text(name, source, kind, units, lines)


def load(path, kind="lines", name: Optional[str] = None):
    name = name if name is not None else os.fspath(path)
    return cut(name, read_source(path), kind)
