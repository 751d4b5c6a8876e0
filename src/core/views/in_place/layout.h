// What both layouts of the in-place view share (views/in_place/layout.py):
// git's colours, each text's runs of units that are not paired, the hunks'
// headers and how changes are grouped into hunks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/output/sink.h"
#include "core/report/model.h"
#include "core/report/runs.h"

namespace blockalign::views::in_place {

// git's colours: color.diff.meta, .frag, then .old and .new, each plain,
// moved and moved's alternative (oldMoved, oldMovedAlternative, ...).
inline constexpr std::string_view kReset = "\033[m";
inline constexpr std::string_view kFile = "\033[1m";
inline constexpr std::string_view kHunk = "\033[36m";

struct Colours {
  std::string_view plain, moved, alternative;
};
Colours colours_of(report::Status change) noexcept;

// What the view is asked for: `context` lines around each change, and
// colour (decided by the command, for its standard output).
struct Settings {
  std::int64_t context = 3;
  bool colour = false;
};

// The first index of the sorted `items` at which `value` could go, before
// (left) or after (right) the items equal to it, as numpy.searchsorted.
template <class Items, class Value>
std::int64_t search_left(const Items& items, Value value) {
  return std::lower_bound(items.begin(), items.end(), value) - items.begin();
}
template <class Items, class Value>
std::int64_t search_right(const Items& items, Value value) {
  return std::upper_bound(items.begin(), items.end(), value) - items.begin();
}

// One text, its units' lines, and its units that are not paired, in runs:
// a moved run, or units deleted (text 1) or inserted (text 2) one after
// the other.  The runs' columns: the first unit, the unit after the last,
// the tag (0 when not moved) and whether the run takes the moved colours'
// alternative.
class Side {
 public:
  Side(const units::Text& text, const std::vector<report::Status>& statuses,
       const std::vector<std::int32_t>& tags, report::Status change);

  const units::Text& text;
  std::vector<std::int64_t> lines;  // the line of each unit's start
  report::Status change;
  std::vector<std::int64_t> starts, ends;
  std::vector<std::int32_t> tags;
  std::vector<char> alternate;

  // Calls visit(index, first unit, end unit) for the runs that hold units
  // of [first, end), clipped to it.
  template <class Visit>
  void runs(std::int64_t first, std::int64_t end, Visit&& visit) const {
    const std::int64_t stop_index = search_left(starts, end);
    for (std::int64_t index = search_right(ends, first); index < stop_index; ++index) {
      const std::int64_t start = std::max(first, starts[index]);
      const std::int64_t stop = std::min(end, ends[index]);
      if (start < stop) visit(static_cast<std::size_t>(index), start, stop);
    }
  }
  std::string_view colour(std::size_t index) const noexcept;
  // Where the moved run `tag` stands: "line N" or "lines N-M".
  std::string run_lines(std::int32_t tag) const;
  std::size_t run_of_tag(std::int32_t tag) const noexcept { return by_tag_[tag]; }

 private:
  std::vector<std::size_t> by_tag_;
};

inline std::string tag_name(std::int32_t tag) { return "M" + std::to_string(tag); }

// A hunk header's range as diff -u writes it: an empty one names the line
// before it, a single line only its number.
std::string hunk_range(std::int64_t start, std::int64_t count);

// The changes of each hunk, as (first, last) indices: `gaps` are the
// unchanged lines between one change and the next, and two changes share a
// hunk unless more than twice the context parts them.
struct HunkGroup {
  std::size_t first, last;
};
std::vector<HunkGroup> hunk_groups(const std::vector<std::int64_t>& gaps, std::int64_t context);

class View {
 public:
  View(const report::Alignment& alignment, const Settings& settings);
  virtual ~View() = default;

  // Finds the hunks; false when there is none.
  virtual bool prepare() = 0;
  virtual void write_hunks(output::Sink& out) = 0;

  void painted(output::Sink& out, std::string_view text, std::string_view colour) const;
  void header(output::Sink& out, std::int64_t start1, std::int64_t count1, std::int64_t start2,
              std::int64_t count2) const;

 protected:
  Settings settings_;
  const units::Text &text1_, &text2_;
  const std::vector<std::int32_t>&first_, &second_;  // the pairs' columns
  report::MovedTags tags_;
  Side side1_, side2_;
  // The paired units with a unit before and after either text: the gap g
  // lies between entries g and g + 1.
  std::vector<std::int64_t> paired1_, paired2_;
};

}  // namespace blockalign::views::in_place
