#include "core/views/in_place/lines.h"

namespace blockalign::views::in_place {

namespace {

constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";
constexpr std::string_view kMark = "\xEF\xBB\xBF";

}  // namespace

LineView::LineView(const report::Alignment& alignment, const Settings& settings)
    : View(alignment, settings), whitespace_(alignment.whitespace) {
  const std::size_t n = first_.size();
  anchors1_.reserve(n + 2);
  anchors2_.reserve(n + 2);
  anchors1_.push_back(0);
  anchors2_.push_back(0);
  for (std::size_t k = 0; k < n; ++k) {
    anchors1_.push_back(side1_.lines[first_[k]]);
    anchors2_.push_back(side2_.lines[second_[k]]);
  }
  anchors1_.push_back(static_cast<std::int64_t>(text1_.line_count) + 1);
  anchors2_.push_back(static_cast<std::int64_t>(text2_.line_count) + 1);
}

std::vector<std::int64_t> LineView::blank_lines(const Side& side, std::int64_t first,
                                                std::int64_t last) const {
  std::int64_t held = search_left(side.lines, first);
  const std::int64_t held_end = search_left(side.lines, last + 1);
  std::vector<std::int64_t> blank;
  for (std::int64_t number = first; number <= last; ++number) {
    while (held < held_end && side.lines[held] < number) ++held;
    if (held < held_end && side.lines[held] == number) continue;
    blank.push_back(number);
  }
  return blank;
}

bool LineView::same(std::int64_t number1, std::int64_t number2, std::int64_t count) const {
  if (count <= 0) return true;
  return units::same_lines(text1_, static_cast<std::size_t>(number1), text2_,
                           static_cast<std::size_t>(number2), static_cast<std::size_t>(count),
                           whitespace_);
}

std::vector<std::int64_t> LineView::changed_gaps() const {
  const std::size_t gaps = anchors1_.size() - 1;
  std::vector<char> changed(gaps);
  std::vector<std::int64_t> blank;
  for (std::size_t g = 0; g < gaps; ++g) {
    const std::int64_t step1 = anchors1_[g + 1] - anchors1_[g];
    const std::int64_t step2 = anchors2_[g + 1] - anchors2_[g];
    changed[g] = paired1_[g + 1] - paired1_[g] > 1 || paired2_[g + 1] - paired2_[g] > 1 ||
                 step1 != step2;
    if (!changed[g] && step1 > 1) blank.push_back(static_cast<std::int64_t>(g));
  }
  const auto indices = [&] {
    std::vector<std::int64_t> found;
    for (std::size_t g = 0; g < gaps; ++g)
      if (changed[g]) found.push_back(static_cast<std::int64_t>(g));
    return found;
  };
  if (blank.empty()) return indices();
  // Where only blank lines stand between paired lines, as many on both
  // sides, their bytes decide.  Whole stretches between changes are
  // compared at once, gap by gap only where they differ.
  std::vector<std::int64_t> suspects;
  if (whitespace_.exact()) {
    // A stretch runs from the paired line after a change to the one before
    // the next (the texts' ends for the first and the last).
    std::vector<std::int64_t> bounds{-1};
    for (std::int64_t g : indices()) bounds.push_back(g);
    bounds.push_back(static_cast<std::int64_t>(gaps));
    const auto line_count1 = static_cast<std::int64_t>(text1_.line_count);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      const std::int64_t before = bounds[k], after = bounds[k + 1];
      if (after - before < 2) continue;
      const std::int64_t first1 = std::max<std::int64_t>(1, anchors1_[before + 1]);
      const std::int64_t first2 = std::max<std::int64_t>(1, anchors2_[before + 1]);
      const std::int64_t count = std::min(line_count1, anchors1_[after]) - first1 + 1;
      if (!same(first1, first2, count)) {
        const auto low = search_left(blank, before + 1), high = search_left(blank, after);
        suspects.insert(suspects.end(), blank.begin() + low, blank.begin() + high);
      }
    }
  } else {
    suspects = blank;
  }
  for (std::int64_t gap : suspects) {
    const std::int64_t first1 = anchors1_[gap] + 1, first2 = anchors2_[gap] + 1;
    if (!same(first1, first2, anchors1_[gap + 1] - first1)) changed[gap] = true;
  }
  return indices();
}

std::vector<std::pair<std::int64_t, std::int64_t>> LineView::kept_blank_lines(
    std::int64_t first1, std::int64_t last1, std::int64_t first2, std::int64_t last2) const {
  const std::vector<std::int64_t> blank1 = blank_lines(side1_, first1, last1);
  const std::vector<std::int64_t> blank2 = blank_lines(side2_, first2, last2);
  const std::size_t n1 = blank1.size(), n2 = blank2.size();
  const std::size_t shorter = std::min(n1, n2);
  std::size_t lead = 0;
  while (lead < shorter && blank1[lead] == first1 + static_cast<std::int64_t>(lead) &&
         blank2[lead] == first2 + static_cast<std::int64_t>(lead) &&
         same(blank1[lead], blank2[lead]))
    ++lead;
  std::size_t trail = 0;
  while (trail < shorter - lead && blank1[n1 - 1 - trail] == last1 - static_cast<std::int64_t>(trail) &&
         blank2[n2 - 1 - trail] == last2 - static_cast<std::int64_t>(trail) &&
         same(blank1[n1 - 1 - trail], blank2[n2 - 1 - trail]))
    ++trail;
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  for (std::size_t k = 0; k < lead; ++k) kept.emplace_back(blank1[k], blank2[k]);
  const std::size_t middle = n1 - trail - lead;
  if (middle == n2 - trail - lead) {
    bool all_same = true;
    for (std::size_t k = lead; k < lead + middle && all_same; ++k)
      all_same = same(blank1[k], blank2[k]);
    if (all_same)
      for (std::size_t k = lead; k < lead + middle; ++k) kept.emplace_back(blank1[k], blank2[k]);
  }
  for (std::size_t k = 0; k < trail; ++k)
    kept.emplace_back(blank1[n1 - trail + k], blank2[n2 - trail + k]);
  return kept;
}

bool LineView::prepare() {
  std::int64_t done = 1;  // text 1's line after the last change
  for (std::int64_t gap : changed_gaps()) {
    const std::int64_t first1 = anchors1_[gap] + 1, last1 = anchors1_[gap + 1] - 1;
    const std::int64_t first2 = anchors2_[gap] + 1, last2 = anchors2_[gap + 1] - 1;
    std::int64_t at1 = first1, at2 = first2;
    auto ends = kept_blank_lines(first1, last1, first2, last2);
    ends.emplace_back(last1 + 1, last2 + 1);
    for (const auto& [end1, end2] : ends) {
      if (end1 > at1 || end2 > at2) {
        changes_.push_back(Change{at1, at2, end1, end2, at1 - done});
        done = end1;
      }
      at1 = end1 + 1;
      at2 = end2 + 1;
    }
  }
  after_ = static_cast<std::int64_t>(text1_.line_count) + 1 - done;
  return !changes_.empty();
}

void LineView::write_hunks(output::Sink& out) {
  std::vector<std::int64_t> gaps;
  gaps.reserve(changes_.size());
  for (std::size_t k = 1; k < changes_.size(); ++k) gaps.push_back(changes_[k].before);
  const std::int64_t context = settings_.context;
  for (const HunkGroup& group : hunk_groups(gaps, context)) {
    if (out.failed()) return;  // the rest would go nowhere
    const Change& opening = changes_[group.first];
    const std::int64_t shown = std::min(opening.before, context);
    const std::int64_t start1 = opening.start1 - shown, start2 = opening.start2 - shown;
    const std::int64_t following =
        group.last + 1 < changes_.size() ? changes_[group.last + 1].before : after_;
    const std::int64_t trailing = std::min(following, context);
    // Each text's lines in the hunk: the context, which both have, and
    // each change's own.
    std::int64_t count1 = shown + trailing, count2 = shown + trailing;
    for (std::size_t k = group.first; k <= group.last; ++k) {
      const Change& change = changes_[k];
      if (k > group.first) {
        count1 += change.before;
        count2 += change.before;
      }
      count1 += change.end1 - change.start1;
      count2 += change.end2 - change.start2;
    }
    header(out, start1, count1, start2, count2);
    context_rows(out, start1, shown);
    for (std::size_t k = group.first; k <= group.last; ++k) {
      const Change& change = changes_[k];
      if (out.failed()) return;
      if (k > group.first) context_rows(out, change.start1 - change.before, change.before);
      side_rows(out, side1_, side2_, '-', "moved to", change.start1, change.end1 - 1);
      side_rows(out, side2_, side1_, '+', "moved here from", change.start2, change.end2 - 1);
    }
    context_rows(out, changes_[group.last].end1, trailing);
  }
}

void LineView::line_row(output::Sink& out, const units::Text& text, char marker,
                        std::int64_t number, std::string_view colour) const {
  const auto n = static_cast<std::size_t>(number);
  std::string_view line = units::written_line(text, n);
  const bool mark = units::written_line_has_mark(text, n);
  const bool ends_line = !line.empty() && line.back() == '\n';
  if (ends_line) line.remove_suffix(1);
  const bool paint = settings_.colour && !colour.empty();
  // With colour, a CR at the end of a line stays outside the colour, as git
  // writes it.
  const bool cr = paint && !line.empty() && line.back() == '\r';
  if (cr) line.remove_suffix(1);
  if (paint) out << colour;
  out.put(marker);
  if (mark) out << kMark;
  out << line;
  if (paint) out << kReset;
  if (cr) out.put('\r');
  out.put('\n');
  if (!ends_line) out << kNoNewline;
}

void LineView::context_rows(output::Sink& out, std::int64_t start1, std::int64_t count) const {
  for (std::int64_t number = start1; number < start1 + count; ++number)
    line_row(out, text1_, ' ', number, {});
}

void LineView::side_rows(output::Sink& out, const Side& side, const Side& other, char marker,
                         std::string_view moved, std::int64_t start, std::int64_t end) const {
  const std::string_view plain = colours_of(side.change).plain;
  std::int64_t at = start;
  side.runs(search_left(side.lines, start), search_left(side.lines, end + 1),
            [&](std::size_t index, std::int64_t first_unit, std::int64_t end_unit) {
              const std::int64_t first = side.lines[first_unit], last = side.lines[end_unit - 1];
              for (std::int64_t number = at; number < first; ++number)
                line_row(out, side.text, marker, number, plain);
              const std::string_view colour = side.colour(index);
              const std::int32_t tag = side.tags[index];
              if (tag) {
                const std::string below =
                    first == last ? "the line below"
                                  : "the " + std::to_string(last - first + 1) + " lines below";
                painted(out,
                        "\\ " + tag_name(tag) + ": " + below + " " + std::string(moved) + " " +
                            other.run_lines(tag),
                        colour);
                out.put('\n');
              }
              for (std::int64_t number = first; number <= last; ++number)
                line_row(out, side.text, marker, number, colour);
              at = last + 1;
            });
  for (std::int64_t number = at; number <= end; ++number)
    line_row(out, side.text, marker, number, plain);
}

}  // namespace blockalign::views::in_place
