#include "core/views/in_place/words.h"

#include "core/report/places.h"
#include "core/units/line_compare.h"
#include "core/units/python_str.h"

namespace blockalign::views::in_place {

namespace {

using report::line_of;
using report::Status;
using report::unit_last_line;
using report::unit_line;

// source[start:end] as Python slices it: empty when end is not past start.
std::string_view slice(std::string_view source, std::size_t start, std::size_t end) noexcept {
  return end > start ? source.substr(start, end - start) : std::string_view();
}

// White space that moves a terminal's cursor, shown as spaces.
std::string cursor_moves_as_spaces(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\v' || c == '\f') c = ' ';
  return text;
}

}  // namespace

// The rows of a hunk as they are made: the hunk's text as the view prints
// it (no CR at a line's end, before its LF or at the end of the text; the
// other CRs, vertical tabs and form feeds as spaces), a row a line, and
// the blocks of text 1's lines among them, each before the row that
// follows its line of text 2.  One row is held at a time: the last one is
// dropped when the hunk's text ends with its LF.
class WordView::Rows {
 public:
  Rows(output::Sink& out, const std::vector<Block>& blocks, std::size_t block_first,
       std::size_t block_end, std::int64_t start)
      : out_(out), blocks_(blocks), next_(block_first), end_(block_end), start_(start) {}

  void append(std::string_view text) {
    for (char c : text) {
      if (pending_cr_) {
        pending_cr_ = false;
        if (c == '\n') {
          row_done();
          continue;
        }
        row_.push_back(' ');
      }
      switch (c) {
        case '\r': pending_cr_ = true; break;
        case '\n': row_done(); break;
        case '\v':
        case '\f': row_.push_back(' '); break;
        default: row_.push_back(c);
      }
    }
  }

  // The last row kept or not, then the blocks left.
  void finish(bool keep_last) {
    if (keep_last) row_done();
    blocks_before(INT64_MAX);
  }

 private:
  void row_done() {
    blocks_before(index_);
    out_ << row_;
    out_.put('\n');
    row_.clear();
    ++index_;
  }
  // The blocks that stand before row `index`.
  void blocks_before(std::int64_t index) {
    for (; next_ < end_ && blocks_[next_].after - start_ + 1 <= index; ++next_)
      for (const std::string& row : blocks_[next_].rows) {
        out_ << row;
        out_.put('\n');
      }
  }

  output::Sink& out_;
  const std::vector<Block>& blocks_;
  std::size_t next_, end_;
  std::int64_t start_;
  std::string row_;
  std::int64_t index_ = 0;
  bool pending_cr_ = false;
};

WordView::WordView(const report::Alignment& alignment, const Settings& settings)
    : View(alignment, settings) {}

std::pair<std::string, std::string_view> WordView::marks(const Side& side,
                                                         std::size_t index) const {
  const std::int32_t tag = side.tags[index];
  const std::string prefix = tag ? tag_name(tag) + ": " : std::string();
  if (settings_.colour) return {std::string(side.colour(index)) + prefix, kReset};
  if (side.change == Status::deleted) return {"[-" + prefix, "-]"};
  return {"{+" + prefix, "+}"};
}

void WordView::marked(Rows& rows, const Side& side, std::size_t index, std::int64_t first,
                      std::int64_t end) const {
  const units::Units& units = side.text.units;
  const std::string_view written =
      slice(side.text.source, units.starts[first], units.ends[end - 1]);
  const auto [opening, closing] = marks(side, index);
  std::size_t at = 0;
  while (true) {
    const std::size_t line_end = std::min(written.find('\n', at), written.size());
    const std::string_view part = written.substr(at, line_end - at);
    const units::Stripped s = units::stripped(part);
    if (s.core.empty()) {
      rows.append(part);
    } else {
      rows.append(part.substr(0, s.lead));
      rows.append(opening);
      rows.append(s.core);
      rows.append(closing);
      rows.append(part.substr(s.lead + s.core.size()));
    }
    if (line_end == written.size()) break;
    rows.append("\n");
    at = line_end + 1;
  }
}

std::vector<WordView::Piece> WordView::pieces(std::int64_t first, std::int64_t end) const {
  const units::Units& units = text1_.units;
  const std::string_view source = text1_.source;
  std::vector<Piece> found;
  side1_.runs(first, end, [&](std::size_t index, std::int64_t start, std::int64_t stop) {
    std::int64_t number = unit_line(units, static_cast<std::size_t>(start));
    std::size_t at = units.starts[start];
    const std::size_t run_end = units.ends[stop - 1];
    while (true) {
      const std::size_t line_end = std::min(source.find('\n', at), run_end);
      const units::Stripped s = units::stripped(slice(source, at, line_end));
      if (!s.core.empty())
        found.push_back(Piece{number, index, at + s.lead, at + s.lead + s.core.size()});
      if (line_end >= run_end) break;
      at = line_end + 1;
      ++number;
    }
  });
  return found;
}

std::string WordView::mark1(std::size_t run, std::string_view written) const {
  const auto [opening, closing] = marks(side1_, run);
  std::string out = opening;
  out += written;
  out += closing;
  return out;
}

std::string WordView::shown1(const Piece* pieces, std::size_t count) const {
  const std::string_view source = text1_.source;
  std::string out, words;
  std::size_t run = 0;
  bool any = false;
  const auto close_run = [&] {
    if (!out.empty()) out.push_back(' ');
    out += mark1(run, words);
    words.clear();
  };
  for (std::size_t k = 0; k < count; ++k) {
    const Piece& piece = pieces[k];
    if (any && piece.run != run && !words.empty()) close_run();
    run = piece.run;
    any = true;
    const std::string_view text = slice(source, piece.start, piece.end);
    units::for_each_word(text, [&](std::size_t a, std::size_t b) {
      if (!words.empty()) words.push_back(' ');
      words.append(text.substr(a, b - a));
    });
  }
  if (!words.empty()) close_run();
  return out;
}

WordView::SetIn WordView::set_in(Position position, const Piece* pieces,
                                 std::size_t count) const {
  std::string shown = shown1(pieces, count);
  if (position.meeting == Meeting::before_word) {
    shown.push_back(' ');
  } else if (position.meeting == Meeting::after_word) {
    shown.insert(shown.begin(), ' ');
  }
  return SetIn{position.offset, std::move(shown), pieces[0].line, pieces[count - 1].line};
}

WordView::Block WordView::block(std::int64_t after, const Piece* pieces,
                                std::size_t count) const {
  const std::string_view source = text1_.source;
  std::vector<std::string> rows;
  std::string row;
  bool started = false;
  std::int64_t line = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const Piece& piece = pieces[k];
    if (!started || piece.line != line) {
      if (started) rows.push_back(cursor_moves_as_spaces(std::move(row)));
      row.clear();
      started = true;
      line = piece.line;
      at = units::line_start(text1_, static_cast<std::size_t>(line));
    }
    row += slice(source, at, piece.start);
    row += mark1(piece.run, slice(source, piece.start, piece.end));
    at = piece.end;
  }
  rows.push_back(cursor_moves_as_spaces(std::move(row)));
  return Block{after, std::move(rows), pieces[0].line, pieces[count - 1].line};
}

void WordView::lay_out() {
  const units::Units &units1 = text1_.units, &units2 = text2_.units;
  const std::vector<std::int64_t>& lines2 = side2_.lines;
  const auto count1 = static_cast<std::int64_t>(units1.size());
  const auto count2 = static_cast<std::int64_t>(units2.size());
  const auto unit = [](std::int64_t u) { return static_cast<std::size_t>(u); };
  for (std::size_t gap = 0; gap + 1 < paired1_.size(); ++gap) {
    if (paired1_[gap + 1] - paired1_[gap] <= 1) continue;
    const std::int64_t a = paired1_[gap], a_next = paired1_[gap + 1];
    const std::int64_t b = paired2_[gap], b_next = paired2_[gap + 1];
    const std::vector<Piece> found = pieces(a + 1, a_next);
    if (found.empty()) continue;
    const std::int64_t line_a = a >= 0 ? unit_last_line(units1, unit(a)) : 0;
    const std::int64_t line_a_next = a_next < count1
                                         ? unit_line(units1, unit(a_next))
                                         : static_cast<std::int64_t>(text1_.line_count) + 1;
    const std::int64_t line_b = b >= 0 ? unit_last_line(units2, unit(b)) : 0;
    const std::int64_t line_b_next = b_next < count2
                                         ? unit_line(units2, unit(b_next))
                                         : static_cast<std::int64_t>(text2_.line_count) + 1;
    // Right after b, or in front of text 2's new word after it on its line.
    const auto after_b = [&]() -> Position {
      if (b + 1 < b_next && lines2[b + 1] == line_b) return {units2.starts[b + 1], Meeting::before_mark};
      // (b is a paired unit here: the gap before the first pair has none
      // of text 1's words on a line of its own.)
      if (b < 0) return {count2 ? units2.ends[count2 - 1] : 0, Meeting::after_word};
      return {units2.ends[b], Meeting::after_word};
    };
    // In front of b_next's line's new words, or of b_next.
    const auto before_b_next = [&]() -> Position {
      const std::int64_t lead =
          std::lower_bound(lines2.begin() + (b + 1), lines2.begin() + b_next, line_b_next) -
          lines2.begin();
      if (lead < b_next) return {units2.starts[lead], Meeting::before_mark};
      return {units2.starts[b_next], Meeting::before_word};
    };
    const Piece* all = found.data();
    if (b >= 0 && b_next < count2 && line_b == line_b_next) {
      // Text 2 has no line break here: the gap goes in at one place.
      Position position = after_b();
      if (position.meeting != Meeting::before_mark)
        position = {units2.starts[b_next], Meeting::before_word};
      set_ins_.push_back(set_in(position, all, found.size()));
      continue;
    }
    if (line_a == line_a_next) {
      // Text 1 has none: beside text 2's new words after b, if any, else
      // in front of b_next's line.
      Position position = after_b();
      if (position.meeting != Meeting::before_mark) position = before_b_next();
      set_ins_.push_back(set_in(position, all, found.size()));
      continue;
    }
    const auto by_line = [](const Piece& piece, std::int64_t line) { return piece.line < line; };
    std::size_t tail =
        std::upper_bound(found.begin(), found.end(), line_a,
                         [](std::int64_t line, const Piece& piece) { return line < piece.line; }) -
        found.begin();
    const std::size_t head =
        std::lower_bound(found.begin() + tail, found.end(), line_a_next, by_line) - found.begin();
    if (tail < head) {
      // Text 1's lines between, after a free line break of text 2 (one
      // that no unit of text 2 spans) from b's line on.
      std::int64_t after = line_b, next = b + 1;
      while (next < b_next && lines2[next] <= after) {
        after = std::max(after, unit_last_line(units2, unit(next)));
        ++next;
      }
      if (after < line_b_next) {
        const std::int64_t next_used = next < b_next ? lines2[next] : line_b_next;
        after += std::min(found[tail].line - line_a - 1, next_used - after - 1);  // blank lines
        bool any_moved = false;
        for (std::size_t k = tail; k < head; ++k) any_moved = any_moved || side1_.tags[found[k].run];
        // A line deleted right before a line inserted: one line of the
        // view, [-old-]{+new+}, as a line replaced reads.
        const std::int64_t start = after + 1 < line_b_next && found[tail].line == found[head - 1].line &&
                                           !any_moved
                                       ? new_line(after + 1, b, b_next)
                                       : -1;
        if (start < 0) {
          blocks_.push_back(block(after, all + tail, head - tail));
        } else {
          set_ins_.push_back(set_in({static_cast<std::size_t>(start), Meeting::before_mark},
                                    all + tail, head - tail));
        }
      } else {  // no line break free: with those on a's line
        tail = head;
      }
    }
    if (tail) set_ins_.push_back(set_in(after_b(), all, tail));
    if (head < found.size()) set_ins_.push_back(set_in(before_b_next(), all + head, found.size() - head));
  }
  std::stable_sort(set_ins_.begin(), set_ins_.end(),
                   [](const SetIn& x, const SetIn& y) { return x.offset < y.offset; });
}

std::int64_t WordView::new_line(std::int64_t number, std::int64_t b, std::int64_t b_next) const {
  const units::Units& units2 = text2_.units;
  const std::vector<std::int64_t>& lines2 = side2_.lines;
  const std::int64_t first =
      std::lower_bound(lines2.begin() + (b + 1), lines2.begin() + b_next, number) - lines2.begin();
  if (first == b_next || lines2[first] != number) return -1;
  if (first > b + 1 && unit_last_line(units2, static_cast<std::size_t>(first - 1)) >= number)
    return -1;
  const std::int64_t run = search_right(side2_.ends, first);
  const std::int64_t end =
      std::upper_bound(lines2.begin() + first, lines2.begin() + b_next, number) - lines2.begin();
  if (side2_.tags[run] || side2_.ends[run] < end) return -1;
  return static_cast<std::int64_t>(units2.starts[first]);
}

bool WordView::prepare() {
  const auto count = static_cast<std::int64_t>(text2_.line_count);
  lay_out();
  for (const SetIn& found : set_ins_) set_in_offsets_.push_back(found.offset);
  for (const Block& found : blocks_) block_afters_.push_back(found.after);
  // The changes' places: 2n for text 2's line n, 2n + 1 for a block after it.
  std::vector<std::int64_t> marks(static_cast<std::size_t>(count) + 2, 0);
  const auto mark = [&](std::int64_t first, std::int64_t last) {
    ++marks[first];
    --marks[last + 1];
  };
  for (std::size_t offset : set_in_offsets_) {
    const std::int64_t line = std::min(line_of(text2_.units, offset), count);
    mark(line, line);
  }
  for (std::size_t r = 0; r < side2_.starts.size(); ++r)
    mark(unit_line(text2_.units, static_cast<std::size_t>(side2_.starts[r])),
         unit_last_line(text2_.units, static_cast<std::size_t>(side2_.ends[r] - 1)));
  std::vector<std::int64_t> places;
  std::int64_t open = 0;
  std::size_t block = 0;
  for (std::int64_t line = 0; line <= count; ++line) {
    // A block after line n - 1 comes before line n.
    for (; block < block_afters_.size() && 2 * block_afters_[block] + 1 < 2 * line; ++block)
      places.push_back(2 * block_afters_[block] + 1);
    open += marks[line];
    if (open > 0) places.push_back(2 * line);
  }
  for (; block < block_afters_.size(); ++block) places.push_back(2 * block_afters_[block] + 1);
  if (places.empty()) return false;
  for (std::int64_t place : places) {
    firsts_.push_back((place + 1) / 2);
    lasts_.push_back(place / 2);
  }
  paired_starts_.reserve(second_.size());
  for (std::int32_t u : second_) paired_starts_.push_back(text2_.units.starts[u]);
  return true;
}

void WordView::write_hunks(output::Sink& out) {
  const auto count = static_cast<std::int64_t>(text2_.line_count);
  const std::int64_t context = settings_.context;
  std::vector<std::int64_t> gaps;
  for (std::size_t k = 1; k < firsts_.size(); ++k) gaps.push_back(firsts_[k] - lasts_[k - 1] - 1);
  for (const HunkGroup& group : hunk_groups(gaps, context)) {
    if (out.failed()) return;  // the rest would go nowhere
    const std::int64_t start = std::max<std::int64_t>(1, firsts_[group.first] - context);
    const std::int64_t end = std::min(count, lasts_[group.last] + context);
    const std::size_t low = units::line_start(text2_, static_cast<std::size_t>(start));
    const std::size_t high = units::line_start(text2_, static_cast<std::size_t>(end + 1));
    // Whatever stands at the very end of text 2 is on its last line.
    const std::size_t reach = end == count ? high + 1 : high;
    const std::size_t set_in_first = search_left(set_in_offsets_, low);
    const std::size_t set_in_end = search_left(set_in_offsets_, reach);
    const std::size_t block_first = search_left(block_afters_, start - 1);
    const std::size_t block_end = search_left(block_afters_, end + 1);
    const auto [first1, count1] =
        lines1(low, high, reach, set_in_first, set_in_end, block_first, block_end);
    header(out, first1, count1, start, end - start + 1);
    write_rows(out, start, end, low, high, reach, set_in_first, set_in_end, block_first,
               block_end);
  }
}

void WordView::write_rows(output::Sink& out, std::int64_t start, std::int64_t end,
                          std::size_t low, std::size_t high, std::size_t reach,
                          std::size_t set_in_first, std::size_t set_in_end,
                          std::size_t block_first, std::size_t block_end) const {
  Rows rows(out, blocks_, block_first, block_end, start);
  if (start > end) {
    rows.finish(false);
    return;
  }
  const units::Units& units2 = text2_.units;
  const std::string_view source = text2_.source;
  // Text 2's runs, cut where text 1's words are set in.
  std::vector<std::int64_t> cuts;
  for (std::size_t k = set_in_first; k < set_in_end; ++k)
    cuts.push_back(search_left(units2.starts, set_in_offsets_[k]));
  struct Event {
    std::size_t offset;
    int kind;  // 0: a set-in, 1: a run of text 2
    std::size_t what;  // the set-in, or the run
    std::int64_t first, end;  // the run's units
  };
  std::vector<Event> events;
  for (std::size_t k = set_in_first; k < set_in_end; ++k)
    events.push_back(Event{set_ins_[k].offset, 0, k, 0, 0});
  side2_.runs(search_left(units2.starts, low), search_left(units2.starts, reach),
              [&](std::size_t index, std::int64_t a, std::int64_t b) {
                std::int64_t from = a;
                const auto inner_first = std::upper_bound(cuts.begin(), cuts.end(), a);
                const auto inner_end = std::lower_bound(inner_first, cuts.end(), b);
                for (auto cut = inner_first; cut != inner_end; ++cut) {
                  events.push_back(Event{units2.starts[from], 1, index, from, *cut});
                  from = *cut;
                }
                events.push_back(Event{units2.starts[from], 1, index, from, b});
              });
  std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) {
    return x.offset != y.offset ? x.offset < y.offset : x.kind < y.kind;
  });
  std::size_t cursor = low;
  for (const Event& event : events) {
    if (out.failed()) return;
    rows.append(slice(source, cursor, event.offset));
    cursor = event.offset;
    if (event.kind == 0) {
      rows.append(set_ins_[event.what].text);
    } else {
      marked(rows, side2_, event.what, event.first, event.end);
      cursor = units2.ends[event.end - 1];
    }
  }
  rows.append(slice(source, cursor, high));
  rows.finish(!(high > 0 && source[high - 1] == '\n'));
}

std::pair<std::int64_t, std::int64_t> WordView::lines1(std::size_t low, std::size_t high,
                                                       std::size_t reach,
                                                       std::size_t set_in_first,
                                                       std::size_t set_in_end,
                                                       std::size_t block_first,
                                                       std::size_t block_end) const {
  const units::Units &units1 = text1_.units, &units2 = text2_.units;
  std::int64_t paired_first = search_left(paired_starts_, low);
  const std::int64_t paired_end = search_left(paired_starts_, reach);
  if (paired_first && units2.ends[second_[paired_first - 1]] > low)
    --paired_first;  // a unit from a line before
  bool any = false;
  std::int64_t first = 0, last = 0;
  const auto add = [&](std::int64_t a, std::int64_t b) {
    first = any ? std::min(first, a) : a;
    last = any ? std::max(last, b) : b;
    any = true;
  };
  if (paired_first < paired_end) {
    const std::size_t first2 = second_[paired_first], first1 = first_[paired_first];
    const std::size_t last2 = second_[paired_end - 1], last1 = first_[paired_end - 1];
    add(units2.starts[first2] >= low ? unit_line(units1, first1)
                                     : partner_line(first2, first1, low, true),
        units2.ends[last2] <= high ? unit_last_line(units1, last1)
                                   : partner_line(last2, last1, high, false));
  }
  for (std::size_t k = set_in_first; k < set_in_end; ++k)
    add(set_ins_[k].first1, set_ins_[k].last1);
  for (std::size_t k = block_first; k < block_end; ++k) add(blocks_[k].first1, blocks_[k].last1);
  if (any) return {first, last - first + 1};
  // An empty range: after text 1's last unit shown before it.
  std::int64_t before = 0;
  if (paired_first)
    before = std::max(before, unit_last_line(units1, first_[paired_first - 1]));
  if (set_in_first) before = std::max(before, set_ins_[set_in_first - 1].last1);
  if (block_first) before = std::max(before, blocks_[block_first - 1].last1);
  return {before + 1, 0};
}

std::int64_t WordView::partner_line(std::size_t unit2, std::size_t unit1, std::size_t offset,
                                    bool after) const {
  const units::Units &units1 = text1_.units, &units2 = text2_.units;
  std::int64_t shown = 0;
  units::for_each_word(slice(text2_.source, units2.starts[unit2], offset),
                       [&](std::size_t, std::size_t) { ++shown; });
  const std::size_t start1 = units1.starts[unit1];
  const std::string_view span1 = slice(text1_.source, start1, units1.ends[unit1]);
  std::vector<std::size_t> words;
  units::for_each_word(span1, [&](std::size_t a, std::size_t) { words.push_back(start1 + a); });
  std::int64_t index = after ? shown : shown - 1;
  if (index < 0) index += static_cast<std::int64_t>(words.size());
  return line_of(units1, words[static_cast<std::size_t>(index)]);
}

}  // namespace blockalign::views::in_place
