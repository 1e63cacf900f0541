#include <cmath>
#include <cstdint>
#include <limits>

#include "maths/constants.h"
#include "maths/double_double.h"
#include "maths/exact.h"
#include "maths/exp_core.h"
#include "maths/maths.h"
#include "maths/rounding.h"

namespace er::maths {
namespace {

// Beyond these the result is an infinity or zero whatever the rounding: exp(709.79) >
// DBL_MAX * (1 + 2^-53), exp(-745.14) < 2^-1075.
constexpr double kOverflow = 709.79;
constexpr double kUnderflow = -745.14;

// The arguments of the quick path: 2^-54 <= |x| < 707, where 2^k with |k| <= 1021 keeps the
// result normal. One comparison of the magnitude's bits tells them (NaN and infinities fall
// outside too).
bool quick_argument(double x) {
  constexpr std::uint64_t kLow = bits_of(0x1p-54);
  return (bits_of(x) & ~kSignBit) - kLow < bits_of(707.0) - kLow;
}

// Everything but the quick path's common case, out of its way: the special values and the
// edges of the range, then the accurate path, then the exact evaluation.
[[gnu::cold, gnu::noinline]] double exp_rest(double x, Stage first) {
  if (x != x) return x + x;
  if (std::fabs(x) < 0x1p-54) return 1.0;
  if (x > kOverflow) return std::numeric_limits<double>::infinity();
  if (x < kUnderflow) return 0.0;
  double out;
  if (first == Stage::kQuick) {
    const ScaledValue v = exp_quick(x, -0.0);
    const DoubleDouble s = quick_two_sum(v.hi, v.lo);
    if (round_scaled_double(s.hi, s.lo, v.err, v.k, out)) return out;
  }
  if (first != Stage::kExact) {
    stages::note_accurate();
    const ScaledValue v = exp_core(x, 0.0);
    if (round_scaled_double(v.hi, v.lo, v.err, v.k, out)) return out;
  }
  return exact::exp(x);
}

}  // namespace

namespace detail {

// -0.0 as the low part: x + -0.0 is x, so the compiler drops it. The verdict's own
// roundings move its ends by under 2^-53 (2^-16.8 + 2^-66) < 2^-69.7, within the margin
// between the quick bound, 1.5 * 2^-67, and the sum of its terms, 2^-66.8.
double exp_with(double x, Stage first) {
  if (first == Stage::kQuick && quick_argument(x)) {
    const ScaledValue v = exp_quick(x, -0.0);
    double out;
    if (sum_rounds_alike(v.hi, v.lo, v.err, out)) return out * power_of_two(v.k);
  }
  return exp_rest(x, first);
}

}  // namespace detail

[[gnu::flatten]] double exp(double x) { return detail::exp_with(x, Stage::kQuick); }

}  // namespace er::maths
