// A text cut into units: lines, sentences or words, each normalised for
// white space, with its place in the text, so that reports can name lines
// and the page can mark the original text.  Texts are UTF-8; places are
// byte offsets, lengths (the units' weights) in characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/units/cutting.h"
#include "core/units/text_pool.h"

namespace blockalign::units {

// The units of one text, column by column: each unit's text (a number in
// the pool of distinct texts) and its span in the source.
struct Units {
  TextPool pool;
  std::vector<std::int32_t> texts;
  std::vector<std::size_t> starts, ends;  // end excluded
  // Where every line of the source starts: 0, then after each '\n'.
  std::vector<std::size_t> line_starts;

  std::size_t size() const noexcept { return texts.size(); }
  std::string_view text(std::size_t unit) const noexcept { return pool.text(texts[unit]); }
  // The unit's weight in every cost: its length once normalised, in characters.
  std::size_t length(std::size_t unit) const noexcept { return pool.length(texts[unit]); }
  // The characters of all the units.
  std::int64_t total_length() const noexcept;
};

struct Text {
  std::string name;    // as given, for the messages
  std::string source;  // the text after its byte-order mark, UTF-8
  Kind kind = Kind::lines;
  Units units;
  std::size_t line_count = 0;
  bool bom = false;  // a U+FEFF in front of the text, kept apart from its units
};

// Cuts `decoded` (valid UTF-8, as decode gives it) into units of `kind`; a
// byte-order mark in front is kept apart from the units.
Text cut(std::string name, std::string decoded, Kind kind);

// Cuts `source` into `units` (line starts included).
void cut_units(std::string_view source, Kind kind, Units& units);

}  // namespace blockalign::units
