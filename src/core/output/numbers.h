// Numbers as Python writes them: repr() of a float, and the `g` and `f`
// formats of format() and f-strings, so that the native reports print the
// figures the Python pipeline prints, character for character.
#pragma once

#include <cstddef>
#include <string>

namespace blockalign::output {

// repr(x): the shortest digits that read back as x, in fixed notation from
// 1e-4 up to 1e16 (with ".0" for a whole number), else with an exponent of
// at least two digits ("1e-05", "1.5e+16"); "inf", "-inf" and "nan".
std::string float_repr(double x);

// Writes float_repr(x) of a finite x into `out` (room for 32 characters);
// returns the length.
std::size_t finite_float_repr(double x, char* out) noexcept;

// format(x, f".{precision}g"), and with no precision format(x, "g"), which
// is 6: "2.44699", "1e-05", "-0", "inf", "nan".
std::string format_g(double x, int precision = 6);

// format(x, f".{precision}f"): "4.3", "0.00", "inf".
std::string format_fixed(double x, int precision);

}  // namespace blockalign::output
