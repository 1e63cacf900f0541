#include <algorithm>
#include <cmath>
#include <limits>

#include "maths/double_double.h"
#include "maths/exact.h"
#include "maths/maths.h"
#include "maths/rounding.h"

namespace er::maths {
namespace detail {

// hypot = 2^e sqrt(a^2 + b^2) with a, b scaled into [2^-27, 2): the sum of squares as an
// exact-product double-double (2^-103 relative), its square root h = sqrt(s_hi) corrected
// by one Newton step, h + (s - h^2)/(2h): the step's neglected term and roundings stay
// below 2^-101, the sum's error halves: 2^-100 in all.
double hypot_with(double x, double y, Stage first) {
  double a = std::fabs(x);
  double b = std::fabs(y);
  if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
  if (a != a || b != b) return x + y;
  if (a < b) std::swap(a, b);
  // Below 2^-27 a, b adds under half a spacing of a.
  if (b == 0.0 || b * 0x1p27 < a) return a;

  int e = 0;
  if (a < 0x1p-900) {  // both exactly into the normal range first
    a *= 0x1p600;
    b *= 0x1p600;
    e = -600;
  }
  const int ea = exponent_of(a);
  const double scale = power_of_two(-ea);
  a *= scale;  // in [1, 2)
  b *= scale;  // in [2^-27, 2)
  e += ea;

  const DoubleDouble aa = two_square(a);
  const DoubleDouble bb = two_square(b);
  const DoubleDouble s0 = two_sum(aa.hi, bb.hi);
  const DoubleDouble s = quick_two_sum(s0.hi, s0.lo + (aa.lo + bb.lo));
  const double h = std::sqrt(s.hi);
  const DoubleDouble hh = two_square(h);
  const double l = (((s.hi - hh.hi) - hh.lo) + s.lo) / (2.0 * h);
  const DoubleDouble v = quick_two_sum(h, l);
  double out;
  if (!(first == Stage::kExact) && round_scaled_double(v.hi, v.lo, 0x1p-100 * v.hi, e, out)) return out;
  return exact::hypot(x, y);
}

}  // namespace detail

[[gnu::flatten]] double hypot(double x, double y) { return detail::hypot_with(x, y, false); }

}  // namespace er::maths
