#include "core/units/units.h"

#include <algorithm>

namespace blockalign::units {

std::int64_t Units::total_length() const noexcept {
  std::int64_t total = 0;
  for (std::int32_t id : texts) total += static_cast<std::int64_t>(pool.length(id));
  return total;
}

std::size_t Units::line_of(std::size_t offset) const noexcept {
  return static_cast<std::size_t>(
      std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin());
}

void cut_units(std::u32string_view source, Kind kind, Units& units) {
  const char32_t* chars = source.data();
  std::u32string normalised;
  cut(kind, chars, source.size(), [&](std::size_t first, std::size_t last) {
    std::u32string_view text(chars + first, last - first);
    if (kind != Kind::words) {
      const NormalisedShape shape = normalised_shape(chars, first, last);
      if (!shape.simple) {
        normalised.clear();
        write_normalised(chars, first, last, [&](std::uint32_t c) { normalised.push_back(c); });
        text = normalised;
      }
    }
    units.texts.push_back(units.pool.intern(text));
    units.starts.push_back(first);
    units.ends.push_back(last);
    return true;
  });
  find_line_starts(chars, source.size(), [&](std::size_t start) {
    units.line_starts.push_back(start);
    return true;
  });
}

Text cut(std::string name, std::u32string decoded, Kind kind) {
  Text text;
  text.name = std::move(name);
  text.kind = kind;
  text.bom = !decoded.empty() && decoded[0] == 0xFEFF;
  if (text.bom) decoded.erase(0, 1);
  text.source = std::move(decoded);
  cut_units(text.source, kind, text.units);
  const std::u32string& source = text.source;
  text.line_count = static_cast<std::size_t>(std::count(source.begin(), source.end(), U'\n'));
  if (!(source.empty() ? !text.bom : source.back() == U'\n')) ++text.line_count;
  return text;
}

}  // namespace blockalign::units
