// The in-place view by lines (views/in_place/lines.py): a unified diff of
// both texts' lines, which `patch` and `git apply` take once the move notes
// are left out.
//
// A line is its bytes up to and with its LF: a CR before the LF is part of
// it, and a last line without LF is followed by `\ No newline at end of
// file`, as `diff` writes it.  `-` lines are text 1's, `+` lines text 2's,
// and the context lines are lines both texts have there, the same as the
// alignment's white-space rule compares lines, shown as text 1 writes them.
#pragma once

#include <utility>
#include <vector>

#include "core/units/line_compare.h"
#include "core/views/in_place/layout.h"

namespace blockalign::views::in_place {

// By lines: the lines between two paired lines are the `-` lines of text 1
// and the `+` lines of text 2, but for blank lines both texts have there
// (context): those at the start and at the end, and all of them in order
// when both have as many, so that paragraphs rewritten in place stay side
// by side.
class LineView : public View {
 public:
  LineView(const report::Alignment& alignment, const Settings& settings);

  bool prepare() override;
  void write_hunks(output::Sink& out) override;

 private:
  // Lines of both texts that are not the same, between two runs of lines
  // that are: text 1's lines [start1, end1) and text 2's [start2, end2).
  struct Change {
    std::int64_t start1, start2, end1, end2;
    std::int64_t before;  // the unchanged lines between the change before and this one
  };

  std::vector<std::int64_t> blank_lines(const Side& side, std::int64_t first,
                                        std::int64_t last) const;
  bool same(std::int64_t number1, std::int64_t number2, std::int64_t count = 1) const;
  std::vector<std::int64_t> changed_gaps() const;
  std::vector<std::pair<std::int64_t, std::int64_t>> kept_blank_lines(std::int64_t first1,
                                                                      std::int64_t last1,
                                                                      std::int64_t first2,
                                                                      std::int64_t last2) const;
  void line_row(output::Sink& out, const units::Text& text, char marker, std::int64_t number,
                std::string_view colour) const;
  void context_rows(output::Sink& out, std::int64_t start1, std::int64_t count) const;
  void side_rows(output::Sink& out, const Side& side, const Side& other, char marker,
                 std::string_view moved, std::int64_t start, std::int64_t end) const;

  units::Whitespace whitespace_;
  // The lines of the paired units, with a line before and after either
  // text: gap g lies between entries g and g + 1.
  std::vector<std::int64_t> anchors1_, anchors2_;
  std::vector<Change> changes_;
  std::int64_t after_ = 0;  // the unchanged lines after the last change
};

}  // namespace blockalign::views::in_place
