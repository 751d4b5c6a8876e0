// The encodings a text may be read in: by the names and aliases Python
// gives them, so that `--encoding` takes the names it always took.
//
// UTF-8, UTF-16, UTF-32, Latin-1 and ASCII are decoded here; every other
// encoding by glibc's iconv, which is part of every Debian system.  Each
// entry says whether its decoding is Python's, character for character and
// error for error (the tests hold them to it), or iconv's own tables, which
// differ from Python's on a few characters (see docs/native-core.md).
#pragma once

#include <cstddef>
#include <string_view>

namespace blockalign::reading {

enum class Decoder {
  utf8,
  utf16,  // no mark: little-endian, as Python reads it on this machine
  utf16le,
  utf16be,
  utf32,  // no mark: little-endian
  utf32le,
  utf32be,
  latin1,
  ascii,
  iconv,
};

struct Encoding {
  const char* name;  // Python's codec module: "latin_1", "cp1252"
  Decoder decoder;
  const char* iconv_name;  // for Decoder::iconv
  bool as_python;          // decodes every byte as Python does
};

// The encoding Python finds under `name` (any spelling Python accepts:
// "Latin-1", "ISO8859_1", "l1", "windows-1252"), or null for a name Python
// does not know, or knows for an encoding that is not read here (the
// binary codecs, the escapes, and the few with no counterpart in iconv).
const Encoding* find_encoding(std::string_view name) noexcept;

// Every encoding read here, for the docs and the tests.
struct EncodingList {
  const Encoding* items;
  std::size_t count;
};
EncodingList every_encoding() noexcept;

// Python's aliases of the encodings above: `alias` names encoding `name`.
struct Alias {
  const char* alias;
  const char* name;
};
struct AliasList {
  const Alias* items;
  std::size_t count;
};
AliasList every_alias() noexcept;

}  // namespace blockalign::reading
