#include "core/output/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace blockalign::output {

namespace {

// Python writes every NaN as "nan", whatever its sign.
bool special(double x, std::string& out) {
  if (std::isnan(x)) {
    out = "nan";
    return true;
  }
  if (std::isinf(x)) {
    out = x > 0 ? "inf" : "-inf";
    return true;
  }
  return false;
}

}  // namespace

std::size_t finite_float_repr(double x, char* out) noexcept {
  // The shortest round trip, as digits and an exponent: "-d.ddde+XX".
  char buffer[40];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, x,
                                     std::chars_format::scientific);
  const char* p = buffer;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  char digits[20];
  int count = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  // The first digit's power of ten.
  int exponent = 0;
  const char* power_at = p + 1 + (p[1] == '+');
  std::from_chars(power_at, written.ptr, exponent);
  // Where the decimal point goes after the first `point` digits.
  const int point = exponent + 1;
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      *o++ = '0';
      *o++ = '.';
      for (int k = 0; k < -point; ++k) *o++ = '0';
      std::memcpy(o, digits, static_cast<std::size_t>(count));
      o += count;
    } else if (point >= count) {
      std::memcpy(o, digits, static_cast<std::size_t>(count));
      o += count;
      for (int k = count; k < point; ++k) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    } else {
      std::memcpy(o, digits, static_cast<std::size_t>(point));
      o += point;
      *o++ = '.';
      std::memcpy(o, digits + point, static_cast<std::size_t>(count - point));
      o += count - point;
    }
    return static_cast<std::size_t>(o - out);
  }
  *o++ = digits[0];
  if (count > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<std::size_t>(count - 1));
    o += count - 1;
  }
  *o++ = 'e';
  *o++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) *o++ = '0';
  char power[8];
  const auto end = std::to_chars(power, power + sizeof power, magnitude).ptr;
  std::memcpy(o, power, static_cast<std::size_t>(end - power));
  o += end - power;
  return static_cast<std::size_t>(o - out);
}

std::string float_repr(double x) {
  std::string out;
  if (special(x, out)) return out;
  char text[40];
  return std::string(text, finite_float_repr(x, text));
}

std::string format_g(double x, int precision) {
  std::string out;
  if (special(x, out)) return out;
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.*g", precision, x);
  return std::string(text, static_cast<std::size_t>(n));
}

std::string format_fixed(double x, int precision) {
  std::string out;
  if (special(x, out)) return out;
  // A fixed form of a large number is long: sized first.
  const int n = std::snprintf(nullptr, 0, "%.*f", precision, x);
  out.resize(static_cast<std::size_t>(n) + 1);
  std::snprintf(out.data(), out.size(), "%.*f", precision, x);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace blockalign::output
