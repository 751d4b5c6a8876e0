"""The cutting of texts into units as `blockalign.units` first did it, in
Python: the reference `_blockalign_units` is held to.  Each function fills
a `Units` of the kind's shape (`as_written` for words) with the units of
`source`, their texts taken through the table it shares equal texts with."""

import re

from blockalign.reading.units import _PARAGRAPH_BREAK, _SENTENCE_END, _WORD


def line_starts(source):
    """Where each line of `source` starts, as a Units places its units by."""
    return [0] + [m.end() for m in re.finditer("\n", source)]


def cut_lines(source, units):
    # Units.append inlined: this loop runs once per line of both texts.
    share, texts = units._shared.setdefault, units.texts.append
    starts, ends = units.starts.append, units.ends.append
    start = 0
    for raw in source.split("\n"):
        words = raw.split()
        if words:
            text = " ".join(words)
            texts(share(text, text))
            starts(start + len(raw) - len(raw.lstrip()))
            ends(start + len(raw.rstrip()))
        start += len(raw) + 1


def cut_words(source, units):
    for m in _WORD.finditer(source):
        units.append(m.group(), m.start(), m.end())


def cut_sentences(source, units):
    current = []  # the words of the sentence being gathered

    def close():
        if current:
            text = " ".join(m.group() for m in current)
            units.append(text, current[0].start(), current[-1].end())
            current.clear()

    previous_end = 0
    for match in _WORD.finditer(source):
        if current and _PARAGRAPH_BREAK.search(source, previous_end, match.start()):
            close()
        current.append(match)
        previous_end = match.end()
        if _SENTENCE_END.search(match.group()):
            close()
    close()
