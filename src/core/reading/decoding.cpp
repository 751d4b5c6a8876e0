#include "core/reading/decoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace blockalign::reading {

namespace {

constexpr std::size_t kDecoded = SIZE_MAX;          // no byte failed
constexpr std::size_t kNoConverter = SIZE_MAX - 1;  // iconv has none for the encoding

inline std::uint32_t load_le32(const unsigned char* p) noexcept {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// Appends code point `c` (a Unicode scalar value) in UTF-8.
inline void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | c >> 12),
                          static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
        static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

// Each decoder appends the text of bytes[0, n) to `out` in UTF-8 and
// returns kDecoded, or where the first sequence it cannot decode starts, as
// Python's UnicodeDecodeError.start gives it.

// Where valid UTF-8 stops being so, or kDecoded.
std::size_t invalid_utf8(const unsigned char* p, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, sixteen bytes at a time.
    while (i + 16 <= n) {
      std::uint64_t words[2];
      std::memcpy(words, p + i, 16);
      if ((words[0] | words[1]) & 0x8080808080808080ull) break;
      i += 16;
    }
    if (i == n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The length of the sequence and the range of its second byte; the
    // others are continuation bytes, 0x80 to 0xBF.
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong form
      if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
      return i;
    }
    if (i + 1 >= n || p[i + 1] < low || p[i + 1] > high) return i;
    for (std::size_t k = 2; k < length; ++k)
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return i;
    i += length;
  }
  return kDecoded;
}

std::size_t decode_utf8(const unsigned char* p, std::size_t n, std::string& out) {
  const std::size_t failed = invalid_utf8(p, n);
  if (failed == kDecoded) out.append(reinterpret_cast<const char*>(p), n);
  return failed;
}

std::size_t decode_utf16(const unsigned char* p, std::size_t n, bool big_endian, std::string& out) {
  const auto unit = [p, big_endian](std::size_t at) -> char32_t {
    return big_endian ? (p[at] << 8 | p[at + 1]) : (p[at] | p[at + 1] << 8);
  };
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const char32_t u = unit(i);
    if (u < 0xD800 || u > 0xDFFF) {
      put_utf8(out, u);
      continue;
    }
    // A low surrogate alone; a high one at the end, or not followed by a
    // low one.
    if (u >= 0xDC00 || i + 3 >= n) return i;
    const char32_t low = unit(i + 2);
    if (low < 0xDC00 || low > 0xDFFF) return i;
    put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    i += 2;
  }
  return i < n ? i : kDecoded;  // an odd byte at the end
}

std::size_t decode_utf32(const unsigned char* p, std::size_t n, bool big_endian, std::string& out) {
  std::size_t i = 0;
  for (; i + 3 < n; i += 4) {
    std::uint32_t value = load_le32(p + i);
    if (big_endian) value = __builtin_bswap32(value);
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return i;
    put_utf8(out, value);
  }
  return i < n ? i : kDecoded;
}

std::size_t decode_latin1(const unsigned char* p, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) put_utf8(out, p[i]);  // every byte its code point
  return kDecoded;
}

std::size_t decode_ascii(const unsigned char* p, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] >= 0x80) return i;
  out.append(reinterpret_cast<const char*>(p), n);
  return kDecoded;
}

// Through iconv, into UTF-8.
std::size_t decode_iconv(const char* name, const unsigned char* p, std::size_t n,
                         std::string& out) {
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return kNoConverter;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
  std::size_t in_left = n;
  const std::size_t first = out.size();
  std::size_t failed = kDecoded;
  // Room for two bytes a byte to begin with, grown when full.
  std::size_t room = 2 * n + 16;
  bool flushing = false;
  while (true) {
    const std::size_t at = out.size();
    out.resize(at + room);
    char* to = out.data() + at;
    std::size_t to_left = room;
    const std::size_t done = flushing ? iconv(cd, nullptr, nullptr, &to, &to_left)
                                      : iconv(cd, &in, &in_left, &to, &to_left);
    const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
    out.resize(at + room - to_left);
    if (error == E2BIG) {
      room *= 2;
      continue;
    }
    if (error != 0) {
      // EILSEQ: an invalid sequence starts here; EINVAL: an incomplete one
      // ends the input.
      failed = n - in_left;
      break;
    }
    if (flushing) break;
    flushing = true;  // what a stateful encoding still holds
  }
  iconv_close(cd);
  if (failed != kDecoded) out.resize(first);
  return failed;
}

std::size_t decode_with(const Encoding& encoding, const unsigned char* p, std::size_t n,
                        std::string& out) {
  out.reserve(out.size() + n);
  switch (encoding.decoder) {
    case Decoder::utf8: return decode_utf8(p, n, out);
    case Decoder::utf16:
    case Decoder::utf16le: return decode_utf16(p, n, false, out);
    case Decoder::utf16be: return decode_utf16(p, n, true, out);
    case Decoder::utf32:
    case Decoder::utf32le: return decode_utf32(p, n, false, out);
    case Decoder::utf32be: return decode_utf32(p, n, true, out);
    case Decoder::latin1: return decode_latin1(p, n, out);
    case Decoder::ascii: return decode_ascii(p, n, out);
    case Decoder::iconv: return decode_iconv(encoding.iconv_name, p, n, out);
  }
  return 0;
}

constexpr Encoding kUtf8{"utf_8", Decoder::utf8, nullptr, true};
constexpr Encoding kUtf16Le{"utf_16_le", Decoder::utf16le, nullptr, true};
constexpr Encoding kUtf16Be{"utf_16_be", Decoder::utf16be, nullptr, true};
constexpr Encoding kUtf32Le{"utf_32_le", Decoder::utf32le, nullptr, true};
constexpr Encoding kUtf32Be{"utf_32_be", Decoder::utf32be, nullptr, true};

// Byte-order marks and the encodings they name; UTF-32's first, since
// UTF-16's little-endian mark begins UTF-32's.
struct Mark {
  std::string_view bytes;
  const Encoding* encoding;
  const char* shown;
};
constexpr std::string_view kUtf8Mark{"\xEF\xBB\xBF", 3};
const Mark kMarks[] = {
    {{"\xFF\xFE\x00\x00", 4}, &kUtf32Le, "UTF-32"},
    {{"\x00\x00\xFE\xFF", 4}, &kUtf32Be, "UTF-32"},
    {kUtf8Mark, &kUtf8, "UTF-8"},
    {{"\xFF\xFE", 2}, &kUtf16Le, "UTF-16"},
    {{"\xFE\xFF", 2}, &kUtf16Be, "UTF-16"},
};

bool starts_with(std::string_view data, std::string_view prefix) noexcept {
  return data.size() >= prefix.size() && data.compare(0, prefix.size(), prefix) == 0;
}

InputProblem problem(std::string text, bool binary = false) {
  return InputProblem{std::move(text), binary};
}

// Where the first NUL character among the first `scan` characters of the
// UTF-8 `text` is, in characters; -1 for none.
std::ptrdiff_t nul_character(std::string_view text, std::size_t scan) noexcept {
  std::size_t characters = 0;  // those that start before byte i
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    if (characters == scan) break;
    if (c == 0) return static_cast<std::ptrdiff_t>(characters);
    ++characters;
  }
  return -1;
}

}  // namespace

bool is_binary(std::string_view data) noexcept {
  return std::memchr(data.data(), 0, std::min(data.size(), kBinaryScan)) != nullptr;
}

Decoded decode(std::string_view data, const GivenEncoding* given, std::string_view advice) {
  Decoded result;
  std::string_view mark;
  const Encoding* encoding = nullptr;
  std::string shown;
  for (const Mark& m : kMarks) {
    if (starts_with(data, m.bytes)) {
      mark = m.bytes;
      encoding = m.encoding;
      shown = m.shown;
      break;
    }
  }
  if (!encoding && given) {
    encoding = given->encoding;
    shown = given->name;
  }
  const bool known = encoding != nullptr;
  if (!known && is_binary(data)) {
    result.problem = problem(
        "binary content (NUL byte at offset " + std::to_string(data.find('\0')) + "), not text",
        true);
    return result;
  }
  if (mark == kUtf8Mark) result.text.append(kByteOrderMark);
  const std::size_t marked = result.text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t failed = decode_with(known ? *encoding : kUtf8, bytes + mark.size(),
                                         data.size() - mark.size(), result.text);
  if (failed == kNoConverter) {
    result.text.clear();
    result.problem = problem("not " + shown + " text (this system has no converter for it)");
    return result;
  }
  if (failed != kDecoded) {
    const std::size_t offset = mark.size() + failed;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", bytes[offset]);
    std::string text = "not " + (known ? shown : std::string("UTF-8")) + " text (byte " + byte +
                       " at offset " + std::to_string(offset) + ")";
    if (!advice.empty() && !known) (text += "; ") += advice;
    result.text.clear();
    result.problem = problem(std::move(text));
    return result;
  }
  if (known) {
    const std::string_view text(result.text.data() + marked, result.text.size() - marked);
    const std::ptrdiff_t nul = nul_character(text, kBinaryScan);
    if (nul >= 0) {
      result.problem = problem(
          "binary content (NUL character at offset " + std::to_string(nul) + "), not text", true);
      result.text.clear();
    }
  }
  return result;
}

DecodedPair decode_pair(std::string_view first, std::string_view second,
                        const GivenEncoding* given) {
  const std::string_view data[2] = {first, second};
  Decoded decoded[2];
  for (int n = 0; n < 2; ++n) decoded[n] = decode(data[n], given, kEncodingAdvice);
  DecodedPair pair;
  for (int pass = 0; pass < 2 && !pair.problem; ++pass) {
    // Binary content first, then any other problem.
    for (int n = 0; n < 2; ++n) {
      if (decoded[n].problem && (pass == 1 || decoded[n].problem->binary)) {
        pair.problem = decoded[n].problem;
        pair.which = n;
        if (pass == 0) pair.same = first == second;
        break;
      }
    }
  }
  if (!pair.problem) {
    for (int n = 0; n < 2; ++n) pair.texts[n] = std::move(decoded[n].text);
  }
  return pair;
}

}  // namespace blockalign::reading
