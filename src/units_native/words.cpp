// Word and sentence units.  A word is a run of characters that are not
// white space, as re.finditer(r"\S+") finds them; a sentence gathers words
// until one ends in sentence punctuation or a paragraph break comes.
#include "cutting.h"

namespace units_native {

namespace {

struct Word {
  Py_ssize_t first;
  Py_ssize_t last;  // excluded
  Py_UCS4 maxchar;
};

// The first word of chars[from, n); false when there is none.
template <typename Char>
bool next_word(const Char* chars, Py_ssize_t n, Py_ssize_t from, Word& word) noexcept {
  while (from < n && is_space(chars[from])) ++from;
  if (from == n) return false;
  Py_UCS4 maxchar = 0;
  Py_ssize_t last = from;
  for (; last < n && !is_space(chars[last]); ++last)
    maxchar = std::max(maxchar, static_cast<Py_UCS4>(chars[last]));
  word = Word{from, last, maxchar};
  return true;
}

// Closing quotes and brackets, which may follow a sentence's punctuation.
inline bool closing(Py_UCS4 ch) noexcept {
  switch (ch) {
    case '"': case '\'': case ')': case ']': case 0xBB: case 0x2019: case 0x201D:
      return true;
    default:
      return false;
  }
}

inline bool sentence_punctuation(Py_UCS4 ch) noexcept {
  return ch == '.' || ch == '!' || ch == '?' || ch == 0x2026;
}

// Whether the word ends in sentence punctuation, closing quotes and
// brackets after it left aside.
template <typename Char>
bool ends_sentence(const Char* chars, const Word& word) noexcept {
  Py_ssize_t last = word.last;
  while (last > word.first && closing(chars[last - 1])) --last;
  return last > word.first && sentence_punctuation(chars[last - 1]);
}

// Whether the white space chars[from, to) holds a paragraph break: two line
// breaks, and between them only white space, which is all there is here.
template <typename Char>
bool paragraph_break(const Char* chars, Py_ssize_t from, Py_ssize_t to) noexcept {
  int breaks = 0;
  for (Py_ssize_t i = from; i < to; ++i)
    if (chars[i] == '\n' && ++breaks == 2) return true;
  return false;
}

template <typename Char>
bool cut_words_of(const Char* chars, Py_ssize_t n, PyObject* shared, PyObject* texts,
                  Offsets& starts) {
  Word word;
  for (Py_ssize_t at = 0; next_word(chars, n, at, word); at = word.last) {
    const Py_ssize_t length = word.last - word.first;
    Owned text =
        Owned::steal(joined(chars, word.first, word.last, length, word.maxchar, true));
    if (!text || !keep(shared, text.get(), texts)) return false;
    if (!starts.push(word.first)) {
      PyErr_NoMemory();
      return false;
    }
  }
  return true;
}

template <typename Char>
bool cut_sentences_of(const Char* chars, Py_ssize_t n, PyObject* shared, PyObject* texts,
                      Offsets& starts, Offsets& ends) {
  // The span of the sentence being gathered; first is -1 while none is.
  Py_ssize_t first = -1, last = 0;
  const auto close_sentence = [&]() {
    const Py_ssize_t start = first;
    first = -1;
    Owned text = Owned::steal(normalised(chars, start, last));
    if (!text || !keep(shared, text.get(), texts)) return false;
    if (!starts.push(start) || !ends.push(last)) {
      PyErr_NoMemory();
      return false;
    }
    return true;
  };
  Word word;
  for (Py_ssize_t at = 0; next_word(chars, n, at, word); at = word.last) {
    if (first >= 0 && paragraph_break(chars, last, word.first) && !close_sentence()) return false;
    if (first < 0) first = word.first;
    last = word.last;
    if (ends_sentence(chars, word) && !close_sentence()) return false;
  }
  return first < 0 || close_sentence();
}

}  // namespace

PyObject* cut_words(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return run_cutting("cut_words", args, nargs, false, [](const auto* chars, Py_ssize_t n,
                                                         PyObject* shared, PyObject* texts,
                                                         Offsets& starts, Offsets&) {
    return cut_words_of(chars, n, shared, texts, starts);
  });
}

PyObject* cut_sentences(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return run_cutting("cut_sentences", args, nargs, true, [](const auto* chars, Py_ssize_t n,
                                                            PyObject* shared, PyObject* texts,
                                                            Offsets& starts, Offsets& ends) {
    return cut_sentences_of(chars, n, shared, texts, starts, ends);
  });
}

}  // namespace units_native
