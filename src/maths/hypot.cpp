#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "maths/double_double.h"
#include "maths/exact.h"
#include "maths/hypot_core.h"
#include "maths/maths.h"
#include "maths/rounding.h"
#include "maths/stages.h"

namespace er::maths {
namespace {

// sqrt(a^2 + b^2) for normal a >= b, with its bound: the sum of squares as an exact-product
// double-double (2^-103 relative), its square root h = sqrt(s_hi) corrected by one Newton
// step, h + (s - h^2)/(2h): the step's neglected term and roundings stay below 2^-101, the
// sum's error halves: 2^-100 in all. The squares must stay in the normal range.
DoubleDouble root_of_squares(double a, double b) {
  const DoubleDouble aa = two_square(a);
  const DoubleDouble bb = two_square(b);
  const DoubleDouble s0 = two_sum(aa.hi, bb.hi);
  const DoubleDouble s = quick_two_sum(s0.hi, s0.lo + (aa.lo + bb.lo));
  const double h = std::sqrt(s.hi);
  const DoubleDouble hh = two_square(h);
  const double l = (((s.hi - hh.hi) - hh.lo) + s.lo) / (2.0 * h);
  return quick_two_sum(h, l);
}

// Everything but the quick path's common case: special values, magnitudes far apart or
// far from 1 (scaled into range), then the exact evaluation. hypot = 2^e sqrt(a^2 + b^2)
// with a, b scaled into [2^-27, 2).
[[gnu::cold, gnu::noinline]] double hypot_rest(double x, double y, Stage first) {
  double a = std::fabs(x);
  double b = std::fabs(y);
  if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
  if (a != a || b != b) return x + y;
  if (a < b) std::swap(a, b);
  // Below 2^-27 a, b adds under half a spacing of a.
  if (b == 0.0 || b * 0x1p27 < a) return a;
  if (first != Stage::kExact) {
    stages::note_accurate();
    int e = 0;
    if (a < 0x1p-900) {  // both exactly into the normal range first
      a *= 0x1p600;
      b *= 0x1p600;
      e = -600;
    }
    const int ea = exponent_of(a);
    const double scale = power_of_two(-ea);
    e += ea;
    const DoubleDouble v = root_of_squares(a * scale, b * scale);  // a in [1, 2), b in [2^-27, 2)
    double out;
    if (round_scaled_double(v.hi, v.lo, 0x1p-100 * v.hi, e, out)) return out;
  }
  return exact::hypot(x, y);
}

// The quick path is the accurate one without its scaling and branches: both magnitudes in
// [2^-500, 2^500), where the squares stay normal (NaNs and infinities fall outside), the
// larger picked without a branch.
bool in_quick_range(double a) {
  constexpr std::uint64_t kLow = bits_of(0x1p-500);
  return bits_of(a) - kLow < bits_of(0x1p500) - kLow;
}

}  // namespace

namespace detail {

double hypot_with(double x, double y, Stage first) {
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  if (first == Stage::kQuick && in_quick_range(ax) && in_quick_range(ay)) {
    const DoubleDouble v = quick_root_of_squares(std::max(ax, ay), std::min(ax, ay));
    if (ends_round_to_hi(v.hi, v.lo, kQuickHypotBound * v.hi)) return v.hi;
  }
  return hypot_rest(x, y, first);
}

}  // namespace detail

[[gnu::flatten]] double hypot(double x, double y) { return detail::hypot_with(x, y, Stage::kQuick); }

}  // namespace er::maths
