#include "core/views/in_place/layout.h"

#include "core/report/places.h"

namespace blockalign::views::in_place {

using report::Status;

Colours colours_of(Status change) noexcept {
  if (change == Status::deleted) return {"\033[31m", "\033[1;35m", "\033[1;34m"};
  return {"\033[32m", "\033[1;36m", "\033[1;33m"};
}

namespace {

// The line of every unit's start, the units being in text order.
std::vector<std::int64_t> unit_lines(const units::Units& units) {
  std::vector<std::int64_t> lines(units.size());
  const auto& line_starts = units.line_starts;
  std::size_t line = 0;  // line_starts[line] <= the unit's start
  for (std::size_t u = 0; u < units.size(); ++u) {
    while (line + 1 < line_starts.size() && line_starts[line + 1] <= units.starts[u]) ++line;
    lines[u] = static_cast<std::int64_t>(line + 1);
  }
  return lines;
}

}  // namespace

Side::Side(const units::Text& text_, const std::vector<Status>& statuses,
           const std::vector<std::int32_t>& unit_tags, Status change_)
    : text(text_), lines(unit_lines(text_.units)), change(change_) {
  const std::size_t n = statuses.size();
  const auto label = [&](std::size_t u) {
    return statuses[u] == change ? -1 : static_cast<std::int64_t>(unit_tags[u]);
  };
  std::int32_t most = 0;
  for (std::size_t u = 0; u < n;) {
    const std::int64_t kind = label(u);
    std::size_t end = u + 1;
    while (end < n && label(end) == kind) ++end;
    if (kind != 0) {
      starts.push_back(static_cast<std::int64_t>(u));
      ends.push_back(static_cast<std::int64_t>(end));
      tags.push_back(kind > 0 ? static_cast<std::int32_t>(kind) : 0);
      most = std::max(most, tags.back());
    }
    u = end;
  }
  // As git's zebra: a moved run right after another (no unit between)
  // takes the other colour.
  alternate.assign(starts.size(), 0);
  for (std::size_t r = 1; r < starts.size(); ++r) {
    const bool follows = starts[r] == ends[r - 1] && tags[r] > 0 && tags[r - 1] > 0;
    alternate[r] = follows && !alternate[r - 1];
  }
  by_tag_.assign(static_cast<std::size_t>(most) + 1, 0);
  for (std::size_t r = 0; r < starts.size(); ++r)
    if (tags[r]) by_tag_[tags[r]] = r;
}

std::string_view Side::colour(std::size_t index) const noexcept {
  const Colours c = colours_of(change);
  if (!tags[index]) return c.plain;
  return alternate[index] ? c.alternative : c.moved;
}

std::string Side::run_lines(std::int32_t tag) const {
  const std::size_t index = by_tag_[tag];
  const std::int64_t first = report::unit_line(text.units, static_cast<std::size_t>(starts[index]));
  const std::int64_t last =
      report::unit_last_line(text.units, static_cast<std::size_t>(ends[index] - 1));
  if (first == last) return "line " + std::to_string(first);
  return "lines " + std::to_string(first) + "-" + std::to_string(last);
}

std::string hunk_range(std::int64_t start, std::int64_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

std::vector<HunkGroup> hunk_groups(const std::vector<std::int64_t>& gaps, std::int64_t context) {
  std::vector<HunkGroup> groups;
  std::size_t first = 0;
  for (std::size_t g = 0; g < gaps.size(); ++g) {
    if (gaps[g] > 2 * context) {
      groups.push_back({first, g});
      first = g + 1;
    }
  }
  groups.push_back({first, gaps.size()});
  return groups;
}

View::View(const report::Alignment& alignment, const Settings& settings)
    : settings_(settings),
      text1_(*alignment.text1),
      text2_(*alignment.text2),
      first_(alignment.pairs.first),
      second_(alignment.pairs.second),
      tags_(report::moved_tags(alignment)),
      side1_(text1_, alignment.status1, tags_.first, Status::deleted),
      side2_(text2_, alignment.status2, tags_.second, Status::inserted) {
  const std::size_t n = first_.size();
  paired1_.reserve(n + 2);
  paired2_.reserve(n + 2);
  paired1_.push_back(-1);
  paired2_.push_back(-1);
  for (std::size_t k = 0; k < n; ++k) {
    paired1_.push_back(first_[k]);
    paired2_.push_back(second_[k]);
  }
  paired1_.push_back(static_cast<std::int64_t>(text1_.units.size()));
  paired2_.push_back(static_cast<std::int64_t>(text2_.units.size()));
}

void View::painted(output::Sink& out, std::string_view text, std::string_view colour) const {
  if (settings_.colour && !colour.empty()) {
    out << colour << text << kReset;
  } else {
    out << text;
  }
}

void View::header(output::Sink& out, std::int64_t start1, std::int64_t count1,
                  std::int64_t start2, std::int64_t count2) const {
  painted(out, "@@ -" + hunk_range(start1, count1) + " +" + hunk_range(start2, count2) + " @@",
          kHunk);
  out.put('\n');
}

}  // namespace blockalign::views::in_place
