"""The cutting of texts into units as first written in Python, the
reference `_blockalign_units` is held to: the same texts (equal ones taken
through `shared`, as `Units` shares them), starts and ends."""

from blockalign.units import _PARAGRAPH_BREAK, _SENTENCE_END, _WORD


def cut_lines(source, shared):
    texts, starts, ends = [], [], []
    start = 0
    for raw in source.split("\n"):
        words = raw.split()
        if words:
            text = " ".join(words)
            texts.append(shared.setdefault(text, text))
            starts.append(start + len(raw) - len(raw.lstrip()))
            ends.append(start + len(raw.rstrip()))
        start += len(raw) + 1
    return texts, starts, ends


def cut_words(source, shared):
    """(texts, starts): a word ends where its text does."""
    texts, starts = [], []
    for m in _WORD.finditer(source):
        text = m.group()
        texts.append(shared.setdefault(text, text))
        starts.append(m.start())
    return texts, starts


def cut_sentences(source, shared):
    texts, starts, ends = [], [], []
    current = []  # the words of the sentence being gathered

    def close():
        if current:
            text = " ".join(m.group() for m in current)
            texts.append(shared.setdefault(text, text))
            starts.append(current[0].start())
            ends.append(current[-1].end())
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
    return texts, starts, ends
