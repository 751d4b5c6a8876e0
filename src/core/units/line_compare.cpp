#include "core/units/line_compare.h"

namespace blockalign::units {

namespace {

// White space as xdiff's XDL_ISSPACE sees it (C's isspace).
constexpr bool c_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr std::string_view kMark = "\xEF\xBB\xBF";

std::string marked(const Text& text, std::size_t number) {
  std::string line;
  if (written_line_has_mark(text, number)) line = kMark;
  line += written_line(text, number);
  return line;
}

}  // namespace

std::string Whitespace::key(std::string_view line) const {
  std::string out;
  out.reserve(line.size());
  if (all_space) {
    for (char c : line)
      if (!c_space(c)) out.push_back(c);
    return out;
  }
  if (space_change) {
    bool space = false;
    for (char c : line) {
      if (c_space(c)) {
        if (!space) out.push_back(' ');
        space = true;
      } else {
        out.push_back(c);
        space = false;
      }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  if (space_at_eol) {
    std::size_t end = line.size();
    while (end > 0 && c_space(line[end - 1])) --end;
    return std::string(line.substr(0, end));
  }
  if (cr_at_eol) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return std::string(line);
}

std::size_t line_start(const Text& text, std::size_t number) noexcept {
  const auto& starts = text.units.line_starts;
  return number <= starts.size() ? starts[number - 1] : text.source.size();
}

std::string_view written_line(const Text& text, std::size_t number) noexcept {
  const std::size_t start = line_start(text, number);
  return std::string_view(text.source).substr(start, line_start(text, number + 1) - start);
}

bool same_lines(const Text& text1, std::size_t first1, const Text& text2, std::size_t first2,
                std::size_t count, const Whitespace& whitespace) {
  if (count == 0) return true;
  if (whitespace.exact()) {
    // The lines as one stretch of bytes each, the mark in front of line 1's.
    const std::size_t start1 = line_start(text1, first1), start2 = line_start(text2, first2);
    std::string_view lines1 =
        std::string_view(text1.source).substr(start1, line_start(text1, first1 + count) - start1);
    std::string_view lines2 =
        std::string_view(text2.source).substr(start2, line_start(text2, first2 + count) - start2);
    const bool mark1 = written_line_has_mark(text1, first1);
    if (mark1 == written_line_has_mark(text2, first2)) return lines1 == lines2;
    // One stretch has the mark in front: the other's bytes start with a
    // U+FEFF of their own, or they differ.
    std::string_view& unmarked = mark1 ? lines2 : lines1;
    if (unmarked.substr(0, kMark.size()) != kMark) return false;
    unmarked.remove_prefix(kMark.size());
    return lines1 == lines2;
  }
  for (std::size_t k = 0; k < count; ++k)
    if (whitespace.key(marked(text1, first1 + k)) != whitespace.key(marked(text2, first2 + k)))
      return false;
  return true;
}

}  // namespace blockalign::units
