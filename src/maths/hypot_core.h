// The quick path of hypot, shared with its bound test.
#pragma once

#include <cmath>
#include <cstdint>

#include "maths/double_double.h"

namespace er::maths {

inline constexpr double kQuickHypotBound = 0x1p-74;  // relative

// a with its last 27 bits cleared: 26 bits, whose square is exact.
inline double top_of(double a) { return double_of(bits_of(a) & ~((std::uint64_t{1} << 27) - 1)); }

// The quick path's sqrt(a^2 + b^2) = hi + lo within kQuickHypotBound of it, a >= b normal with normal squares: each square as
// top^2 (exact) + rest (2 top + rest) (rest < 2^-25 of a, the cross term rounded twice:
// under 2^-76 of the square); the sum of the tops with its error and the cross terms (two
// more roundings, each under 2^-76 s), normalised so that h = sqrt(s_hi) is within 2^-52.9
// of the root: s off by 2^-74.4 s, its root by half that. Then the Newton step with h^2 the
// same way (s_hi - h_top^2 exact by Sterbenz, the cross term off by 2^-76 s, so l by
// 2^-77 h), the step's neglected term (l^2 / 2h < 2^-106 h) and l's own roundings: in all
// below 2^-74.9 of the result.
inline DoubleDouble quick_root_of_squares(double a, double b) {
  const double a_top = top_of(a), a_rest = a - a_top;
  const double b_top = top_of(b), b_rest = b - b_top;
  const DoubleDouble s0 = quick_two_sum(a_top * a_top, b_top * b_top);
  const DoubleDouble s = quick_two_sum(s0.hi, s0.lo + (a_rest * (2.0 * a_top + a_rest) + b_rest * (2.0 * b_top + b_rest)));
  const double h = std::sqrt(s.hi);
  const double h_top = top_of(h), h_rest = h - h_top;
  const double residual = ((s.hi - h_top * h_top) - h_rest * (2.0 * h_top + h_rest)) + s.lo;
  return quick_two_sum(h, residual / (2.0 * h));
}

}  // namespace er::maths
