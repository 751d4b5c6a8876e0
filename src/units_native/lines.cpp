// Line units: each line with text, normalised for white space as
// str.split() and str.strip() see it; and where every line starts, which
// the units of any kind are placed by.
#include "cutting.h"

namespace units_native {

namespace {

// Searches one-byte text with memchr over the n - from characters left, and gives n when no '\n'
// remains. Both callers keep from <= n, so the length passed is never negative; at from == n it is
// zero and the answer is n. For Py_UCS1 this overload wins over the template below.
inline Py_ssize_t line_end(const Py_UCS1* chars, Py_ssize_t from, Py_ssize_t n) noexcept {
  const void* found = std::memchr(chars + from, '\n', static_cast<size_t>(n - from));
  return found ? static_cast<const Py_UCS1*>(found) - chars : n;
}

template <typename Char>
Py_ssize_t line_end(const Char* chars, Py_ssize_t from, Py_ssize_t n) noexcept {
  while (from < n && chars[from] != '\n') ++from;
  return from;
}

template <typename Char>
bool cut(const Char* chars, Py_ssize_t n, PyObject* shared, PyObject* texts, Offsets& starts,
         Offsets& ends) {
  // A last line ends at n, so line becomes n + 1 and the loop stops. After a final '\n', line == n
  // is one more, empty line.
  for (Py_ssize_t line = 0; line <= n;) {
    const Py_ssize_t end = line_end(chars, line, n);
    Py_ssize_t first = line, last = end;
    while (first < end && is_space(chars[first])) ++first;
    // A blank line gives no unit. The test also guarantees a character that is not white space,
    // which stops the backward loop without a bound check.
    if (first < end) {
      while (is_space(chars[last - 1])) --last;
      Owned text = Owned::steal(normalised(chars, first, last));
      if (!text || !keep(shared, text.get(), texts)) return false;
      if (!starts.push(first) || !ends.push(last)) {
        PyErr_NoMemory();
        return false;
      }
    }
    line = end + 1;
  }
  return true;
}

template <typename Char>
bool find_line_starts(const Char* chars, Py_ssize_t n, Offsets& starts) {
  // Blank lines count here, unlike in cut: "a\nb\n" gives 0, 2 and 4, and an empty text gives 0.
  for (Py_ssize_t line = 0; line <= n; line = line_end(chars, line, n) + 1) {
    if (!starts.push(line)) {
      PyErr_NoMemory();
      return false;
    }
  }
  return true;
}

}  // namespace

PyObject* line_starts(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  Source source;
  if (!read_line_arguments(args, nargs, source)) return nullptr;
  Offsets starts(source.itemsize);
  const bool done = by_width(source, [&](const auto* chars, Py_ssize_t n) {
    return find_line_starts(chars, n, starts);
  });
  if (!done) return nullptr;
  return starts.as_bytes();
}

PyObject* cut_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return run_cutting("cut_lines", args, nargs, true, [](const auto* chars, Py_ssize_t n,
                                                        PyObject* shared, PyObject* texts,
                                                        Offsets& starts, Offsets& ends) {
    return cut(chars, n, shared, texts, starts, ends);
  });
}

}  // namespace units_native
