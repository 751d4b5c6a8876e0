// A text's bytes to its characters: the encoding its byte-order mark names,
// else the one given, else UTF-8; binary content told apart as git tells it.
// The characters are kept as UTF-8, checked: every text the core holds is
// valid UTF-8, whatever it was read from.  The problems are worded as the
// messages that name the input say them, after its name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/reading/encodings.h"

namespace blockalign::reading {

// Where git looks for a NUL to call a file binary, and how far.
constexpr std::size_t kBinaryScan = 8000;

// U+FEFF in UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An encoding given by name: the name as written, for the messages.
struct GivenEncoding {
  const Encoding* encoding;
  std::string name;
};

// What is wrong with one input: "no such file", "binary content (...), not
// text", "not UTF-8 text (...)".
struct InputProblem {
  std::string problem;  // UTF-8
  bool binary = false;
};

// A text's characters, or what is wrong with them.
struct Decoded {
  std::string text;  // UTF-8; a UTF-8 mark in front, as U+FEFF, is the text's
  std::optional<InputProblem> problem;
};

// Whether `data` is binary as git decides: a NUL in its first 8,000 bytes.
bool is_binary(std::string_view data) noexcept;

// The characters of `data`.  Binary data is a problem of its own: without
// an encoding, bytes as git decides (is_binary); with one (a mark's or the
// one given), a NUL among the first 8,000 characters, since UTF-16 text
// holds NUL bytes.  Offsets are in bytes of `data`, and in characters for
// a NUL character.  `advice` follows the message of a text that is not UTF-8
// when no encoding was given.
Decoded decode(std::string_view data, const GivenEncoding* given = nullptr,
               std::string_view advice = {});

// The two texts of a pair, decoded.  When either is binary, its problem is
// told first, whatever is wrong with the other, as `diff` reports binary
// files, with whether the two are the same bytes.
struct DecodedPair {
  std::string texts[2];
  // The problem, and which input (0 or 1) has it.
  std::optional<InputProblem> problem;
  int which = -1;
  std::optional<bool> same;  // for binary content
};
DecodedPair decode_pair(std::string_view first, std::string_view second,
                        const GivenEncoding* given = nullptr);

// The advice of a text that is not UTF-8, in a comparison.
constexpr std::string_view kEncodingAdvice = "give its encoding with --encoding";

}  // namespace blockalign::reading
