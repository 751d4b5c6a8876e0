// File names and paths as the command writes them where Python wrote them
// through its SHOWN_AS_ESCAPES error handler (blockalign/output.py): each
// byte that is not UTF-8 (a lone surrogate to Python) as \xNN.
#pragma once

#include <string_view>

#include "core/output/sink.h"
#include "core/output/utf8.h"

namespace blockalign::output {

// Writes `bytes`, each valid UTF-8 sequence through write_valid(out, text),
// each other byte as \xNN.
template <class WriteValid>
void write_shown_as_escapes(Sink& out, std::string_view bytes, WriteValid&& write_valid) {
  std::size_t valid = 0, at = 0;
  while (at < bytes.size()) {
    const std::size_t length = sequence_at(bytes.substr(at)).length;
    if (length) {
      at += length;
      continue;
    }
    if (at > valid) write_valid(out, bytes.substr(valid, at - valid));
    constexpr char hex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(bytes[at]);
    out << "\\x" << hex[byte >> 4] << hex[byte & 15];
    valid = ++at;
  }
  if (at > valid) write_valid(out, bytes.substr(valid, at - valid));
}

inline void write_shown_as_escapes(Sink& out, std::string_view bytes) {
  write_shown_as_escapes(out, bytes, [](Sink& to, std::string_view text) { to << text; });
}

}  // namespace blockalign::output
