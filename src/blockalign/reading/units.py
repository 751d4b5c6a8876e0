"""Reading the two texts (their encodings, and whether they are binary) and
cutting them into units.

A unit is a line, a sentence or a word of a text, normalised for white space
(every run of white space becomes one space, none at either end).  Units keep
their place in the source text, so that reports can name lines and the HTML
page can mark the original text.

The source keeps every character of the text: only LF ends a line, as in
`diff` and git, so a CR before it is part of the line (and white space to
the units), and a lone CR is no line break.  A UTF-8 byte-order mark is kept
apart (`Text.bom`): it belongs to the first line's bytes, not to its unit.
"""

import codecs
import os
import re
import stat
from array import array
from bisect import bisect_right
from dataclasses import dataclass, field
from collections.abc import Sequence
from typing import Iterator, List, Optional

import numpy

import _blockalign_units as _native

from .. import quoting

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
    """A problem with one input file (or with the pair), reported in one line,
    the name as the terminal shows it."""

    def __init__(self, name, problem):
        super().__init__(f"{quoting.shown(name)}: {problem}")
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
    source: str  # the text after its byte-order mark
    kind: str
    units: Units = field(default_factory=Units)
    line_count: int = 0
    bom: str = ""  # "\ufeff" when a UTF-8 byte-order mark starts the text

    def line_start(self, number):
        """Where line `number` (1-based) starts in the source; past the last
        line, the source's end."""
        starts = self.units._line_starts
        return starts[number - 1] if number <= len(starts) else len(self.source)

    def line(self, number):
        """Line `number` as written, without its line break."""
        return self.source[self.line_start(number):self.line_start(number + 1)].rstrip("\n")

    def written_line(self, number):
        """Line `number` as its bytes stand: with its LF, if it has one, and
        the byte-order mark on the first line."""
        line = self.source[self.line_start(number):self.line_start(number + 1)]
        return self.bom + line if number == 1 else line

    def written_lines(self, first, end):
        """Lines `first` to `end` (excluded), as written_line() joined."""
        lines = self.source[self.line_start(first):self.line_start(end)]
        return self.bom + lines if first == 1 < end else lines

    def line_at(self, offset):
        """The line that holds `offset`, the source's end on its last line."""
        return min(self.units._line(offset), self.line_count)


def normalise(text):
    return " ".join(text.split())


# White space as xdiff's XDL_ISSPACE sees it (C's isspace).
_SPACE = " \t\n\v\f\r"
_SPACES = re.compile(f"[{_SPACE}]+")
_NO_SPACE = str.maketrans("", "", _SPACE)


@dataclass(frozen=True)
class Whitespace:
    """How two lines compare: byte for byte, line end included, unless git's
    options say otherwise (`-w`, `-b`, `--ignore-space-at-eol`,
    `--ignore-cr-at-eol`, xdiff's XDF_IGNORE_* flags, which change how lines
    compare, not what is shown)."""

    all_space: bool = False  # -w: no white space counts
    space_change: bool = False  # -b: a run of white space is one, none at the end
    space_at_eol: bool = False  # white space at the end of a line does not count
    cr_at_eol: bool = False  # a CR before the line end does not count

    @property
    def exact(self):
        return not (self.all_space or self.space_change or self.space_at_eol or self.cr_at_eol)

    def key(self, line):
        """What of `line` (with its LF, if any) takes part in a comparison."""
        if self.all_space:
            return line.translate(_NO_SPACE)
        if self.space_change:
            return _SPACES.sub(" ", line).rstrip(" ")
        if self.space_at_eol:
            return line.rstrip(_SPACE)
        if self.cr_at_eol:
            line = line[:-1] if line.endswith("\n") else line
            return line[:-1] if line.endswith("\r") else line
        return line


EXACT = Whitespace()


def same_lines(text1, first1, text2, first2, count, whitespace=EXACT):
    """Whether `count` lines of text 1 from line `first1` are those of text 2
    from `first2`, as `whitespace` compares them."""
    if whitespace.exact:
        return (text1.written_lines(first1, first1 + count)
                == text2.written_lines(first2, first2 + count))
    key = whitespace.key
    return all(key(text1.written_line(first1 + k)) == key(text2.written_line(first2 + k))
               for k in range(count))


# Where git looks for a NUL to call a file binary, and how far.
BINARY_SCAN = 8000

BYTE_ORDER_MARK = "\ufeff"

# Byte-order marks and the encodings they name; UTF-32's first, since
# UTF-16's little-endian mark begins UTF-32's.
_MARKS = (
    (codecs.BOM_UTF32_LE, "utf-32-le", "UTF-32"),
    (codecs.BOM_UTF32_BE, "utf-32-be", "UTF-32"),
    (codecs.BOM_UTF8, "utf-8", "UTF-8"),
    (codecs.BOM_UTF16_LE, "utf-16-le", "UTF-16"),
    (codecs.BOM_UTF16_BE, "utf-16-be", "UTF-16"),
)


class BinaryContent(InputError):
    """Binary content, not text.  In a pair, `same` tells whether the
    two texts are the same bytes."""

    same: Optional[bool] = None


def is_binary(data):
    """Whether `data` is binary as git decides: a NUL in its first 8,000
    bytes (or characters, for a text decoded from a known encoding)."""
    return data.find("\0" if isinstance(data, str) else b"\0", 0, BINARY_SCAN) >= 0


def _binary_head(head, encoding):
    """What decode() says of a text whose first bytes, `head`, make it
    binary: a NUL byte there, or a NUL character once decoded for a text in
    a known encoding; None where they do not."""
    mark, codec, _ = next((found for found in _MARKS if head.startswith(found[0])),
                          (b"", encoding, encoding))
    if codec is None:
        return (f"binary content (NUL byte at offset {head.index(0)}), not text"
                if is_binary(head) else None)
    try:
        text = codecs.getincrementaldecoder(codec)(errors="replace").decode(head[len(mark):])
    except (LookupError, UnicodeError):
        return None  # decode() reports the encoding, from the whole text
    return (f"binary content (NUL character at offset {text.index(chr(0))}), not text"
            if is_binary(text) else None)


def read_stream(name, stream, regular, encoding=None):
    """The bytes of a text read from the binary file object `stream`.  Its
    first BINARY_SCAN bytes are read first: binary there, a source that is
    not a regular file (a device such as /dev/zero, a pipe) is read no
    further, since it may never end, and is a BinaryContent error at once;
    a regular file is read whole, so that two binary files can be told
    equal or not."""
    head = stream.read(BINARY_SCAN)
    if len(head) < BINARY_SCAN:
        return head
    if not regular:
        binary = _binary_head(head, encoding)
        if binary is not None:
            raise BinaryContent(name, binary)
    return head + stream.read()


def read_data(source, encoding=None):
    """(name, bytes) of a text: `source` is a path, or (name, bytes) already
    read (a blob, standard input).  InputError names what is wrong; a
    device or a pipe whose first bytes are binary is a BinaryContent error
    without being read further (read_stream; `encoding` as for decode)."""
    if isinstance(source, tuple):
        return source
    name = os.fspath(source)
    try:
        with open(source, "rb") as handle:
            regular = stat.S_ISREG(os.fstat(handle.fileno()).st_mode)
            return name, read_stream(name, handle, regular, encoding)
    except FileNotFoundError:
        raise InputError(name, "no such file") from None
    except IsADirectoryError:
        raise InputError(name, "is a directory, not a text file") from None
    except PermissionError:
        raise InputError(name, "permission denied") from None
    except OSError as error:
        raise InputError(name, f"cannot be read ({error.strerror or error})") from None


def decode(name, data, encoding=None, advice=None):
    """The text of `data`, in the encoding its byte-order mark names, else in
    `encoding`, else UTF-8 (`advice` then follows the message of a text that
    is not UTF-8).  Binary data is a BinaryContent error: without a known
    encoding, bytes as git decides (is_binary); with one, UTF-16 text holds
    NUL bytes, so the decoded text is looked at instead."""
    mark, codec, shown = next((found for found in _MARKS if data.startswith(found[0])),
                              (b"", encoding, encoding))
    if codec is None and is_binary(data):
        raise BinaryContent(name, f"binary content (NUL byte at offset {data.index(0)}), "
                                  "not text")
    try:
        text = data[len(mark):].decode(codec or "utf-8")
    except UnicodeError as error:  # a decoding error, or what a codec such as idna raises
        if isinstance(error, UnicodeDecodeError):
            offset = len(mark) + error.start
            error = f"byte 0x{data[offset]:02x} at offset {offset}"
        advised = f"; {advice}" if advice and not codec else ""
        raise InputError(name, f"not {shown or 'UTF-8'} text ({error}){advised}") from None
    if codec is not None and is_binary(text):
        raise BinaryContent(name, f"binary content (NUL character at offset "
                                  f"{text.index(chr(0))}), not text")
    # A UTF-8 mark is part of the text's bytes (cut() keeps it apart).
    return BYTE_ORDER_MARK + text if mark == codecs.BOM_UTF8 else text


def decode_pair(first, second, encoding=None):
    """The texts of two (name, bytes) to compare, decoded.  When either is
    binary, its BinaryContent is raised first, whatever else is wrong with
    the other, as `diff` reports binary files."""
    decoded = []
    for name, data in (first, second):
        try:
            decoded.append(decode(name, data, encoding, "give its encoding with --encoding"))
        except InputError as error:
            decoded.append(error)
    binary = [found for found in decoded if isinstance(found, BinaryContent)]
    if binary:
        binary[0].same = first[1] == second[1]
        raise binary[0]
    for found in decoded:
        if isinstance(found, InputError):
            raise found
    return decoded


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
    """Cuts `source` into units of `kind` (none for a text of white space);
    a byte-order mark in front is kept apart from the units."""
    if kind not in _CUTTERS:
        raise ValueError(f"unknown unit {kind!r}")
    bom = BYTE_ORDER_MARK if source.startswith(BYTE_ORDER_MARK) else ""
    source = source[len(bom):]
    units = _CUTTERS[kind](source).done()
    lines = source.count("\n") + (0 if source.endswith("\n") or not (source or bom) else 1)
    return Text(name, source, kind, units, lines, bom)

