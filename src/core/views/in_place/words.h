// The in-place view by words and by sentences (views/in_place/words.py):
// text 2's lines, each whole on a line of the view, with text 1's units
// set in where they stood.
//
// Every line of text 2 in a hunk is one line of the view, its runs that are
// not paired in marks (or colour) line by line.  Text 1's units that are
// not paired lie in the gaps between paired units; a gap's words are set in
// by the lines of text 1 they stood on: those on the line of the paired unit
// before them go after its partner, on its line; those on the line of the
// paired unit after them go in front of its partner's line's new words, or
// of the partner itself; text 1's lines between, which hold nothing paired,
// stand on lines of their own, as written, after text 2's line before the
// gap (one such line, deleted, right before a line of text 2 that is all
// new goes in front of it, as a line replaced reads); when text 2 puts no
// line break in the gap, or text 1 none, all of the gap's words go in at
// one place.  Words set into a line are joined by single spaces.  A CR
// that ends a line is not printed, and any other one is a space, as are
// vertical tabs and form feeds, which would move a terminal's cursor.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/views/in_place/layout.h"

namespace blockalign::views::in_place {

class WordView : public View {
 public:
  WordView(const report::Alignment& alignment, const Settings& settings);

  bool prepare() override;
  void write_hunks(output::Sink& out) override;

  // The part of one run of text 1 on one of its lines: from its first
  // word's start to its last word's end in the source.
  struct Piece {
    std::int64_t line;
    std::size_t run;
    std::size_t start, end;
  };
  // Text 1's words set into a line of text 2: `text` (with its spaces) goes
  // in at `offset` of text 2's source; they stood on text 1's lines
  // `first1` to `last1`.
  struct SetIn {
    std::size_t offset;
    std::string text;
    std::int64_t first1, last1;
  };
  // Text 1's lines that hold nothing paired, one row each, shown after
  // text 2's line `after` (0: before the first).
  struct Block {
    std::int64_t after;
    std::vector<std::string> rows;
    std::int64_t first1, last1;
  };
  // How set-in words meet text 2's: in front of a new word's mark (no
  // space), in front of a paired word (a space after), after a paired word
  // (a space before).
  enum class Meeting { before_mark, before_word, after_word };
  struct Position {
    std::size_t offset;
    Meeting meeting;
  };

 private:
  class Rows;

  std::pair<std::string, std::string_view> marks(const Side& side, std::size_t index) const;
  void marked(Rows& rows, const Side& side, std::size_t index, std::int64_t first,
              std::int64_t end) const;
  std::vector<Piece> pieces(std::int64_t first, std::int64_t end) const;
  std::string shown1(const Piece* pieces, std::size_t count) const;
  std::string mark1(std::size_t run, std::string_view written) const;
  SetIn set_in(Position position, const Piece* pieces, std::size_t count) const;
  Block block(std::int64_t after, const Piece* pieces, std::size_t count) const;
  void lay_out();
  std::int64_t new_line(std::int64_t number, std::int64_t b, std::int64_t b_next) const;
  std::pair<std::int64_t, std::int64_t> lines1(std::size_t low, std::size_t high,
                                               std::size_t reach, std::size_t set_in_first,
                                               std::size_t set_in_end, std::size_t block_first,
                                               std::size_t block_end) const;
  std::int64_t partner_line(std::size_t unit2, std::size_t unit1, std::size_t offset,
                            bool after) const;
  void write_rows(output::Sink& out, std::int64_t start, std::int64_t end, std::size_t low,
                  std::size_t high, std::size_t reach, std::size_t set_in_first,
                  std::size_t set_in_end, std::size_t block_first, std::size_t block_end) const;

  std::vector<SetIn> set_ins_;
  std::vector<Block> blocks_;
  std::vector<std::size_t> set_in_offsets_;
  std::vector<std::int64_t> block_afters_;
  std::vector<std::int64_t> firsts_, lasts_;  // of text 2's lines, per change
  std::vector<std::size_t> paired_starts_;    // where each paired unit of text 2 starts
};

}  // namespace blockalign::views::in_place
