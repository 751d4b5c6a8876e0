#include "core/units/units.h"

#include "core/output/utf8.h"

namespace blockalign::units {

using output::characters;
using output::put_utf8;

std::int64_t Units::total_length() const noexcept {
  std::int64_t total = 0;
  for (std::int32_t id : texts) total += static_cast<std::int64_t>(pool.length(id));
  return total;
}

void cut_units(std::string_view source, Kind kind, Units& units) {
  const Utf8 text(source.data(), source.size());
  find_line_starts(text, [&](std::size_t start) {
    units.line_starts.push_back(start);
    return true;
  });
  // A unit a line at most, for lines, to begin with.
  if (kind == Kind::lines) {
    units.texts.reserve(units.line_starts.size());
    units.starts.reserve(units.line_starts.size());
    units.ends.reserve(units.line_starts.size());
  }
  units.pool.reserve(kind == Kind::words ? source.size() / 16 : units.line_starts.size(),
                     source.size() / 2);
  const auto keep = [&](std::size_t first, std::size_t last, std::string_view unit_text,
                        std::size_t length) {
    units.texts.push_back(units.pool.intern(unit_text, length));
    units.starts.push_back(first);
    units.ends.push_back(last);
    return true;
  };
  if (kind == Kind::words) {
    // A word is its text as written.
    cut_words(text, [&](std::size_t first, std::size_t last, std::uint32_t maxchar) {
      const std::string_view word = source.substr(first, last - first);
      return keep(first, last, word, maxchar < 0x80 ? word.size() : characters(word));
    });
    return;
  }
  std::string normalised;
  cut(kind, text, [&](std::size_t first, std::size_t last) {
    const NormalisedShape shape = normalised_shape(text, first, last);
    if (shape.simple) return keep(first, last, source.substr(first, last - first), shape.length);
    normalised.clear();
    write_normalised(text, first, last, [&](std::uint32_t c) { put_utf8(normalised, c); });
    return keep(first, last, normalised, shape.length);
  });
}

Text cut(std::string name, std::string decoded, Kind kind) {
  Text text;
  text.name = std::move(name);
  text.kind = kind;
  text.bom = decoded.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (text.bom) decoded.erase(0, 3);
  text.source = std::move(decoded);
  cut_units(text.source, kind, text.units);
  // A line after each '\n', and one more for a last line without one.
  const std::string& source = text.source;
  text.line_count = text.units.line_starts.size() - 1;
  if (!(source.empty() ? !text.bom : source.back() == '\n')) ++text.line_count;
  return text;
}

}  // namespace blockalign::units
