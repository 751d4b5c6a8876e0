// File names as they are written where a terminal shows them, as git writes
// them (its quote_c_style), as blockalign/quoting.py writes them: a name
// that holds a control character, a double quote or a backslash is put in
// double quotes with C escapes ("x\ny"); a character a terminal could act
// on (the C0 and C1 controls, DEL, the format characters, the line and
// paragraph separators) is escaped, each byte of its UTF-8 as \ooo in
// octal.  Names are bytes as given: a byte that is not UTF-8 is shown as
// \xNN without quotes (when nothing else needs them), and written in octal
// inside quotes on a diff's ---/+++ lines, which GNU patch and git apply
// read back as the byte itself.
//
// It includes only core/output/utf8.h, so that every stage may use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace blockalign::quoting {

// `name` as the messages and listings write it.
std::string shown(std::string_view name);

// `name` as a --- or +++ line of a unified diff writes it; then a tab when
// the name holds a space, so that GNU patch takes the whole name.
std::string in_header(std::string_view name);

// How a code point is written in a name: 0 printable, 1 not printable but
// written as it is, 2 escaped (for the tests, against unicodedata).
int character_class(std::uint32_t code) noexcept;

}  // namespace blockalign::quoting
