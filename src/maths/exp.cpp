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

}  // namespace

namespace detail {

double exp_with(double x, bool force_exact) {
  if (!(std::fabs(x) < 0x1p-54)) {
    if (x != x) return x + x;
    if (x > kOverflow) return std::numeric_limits<double>::infinity();
    if (x < kUnderflow) return 0.0;
  } else {
    return 1.0;
  }
  const ScaledValue v = exp_core(x, 0.0);
  double out;
  if (!force_exact && round_scaled_double(v.hi, v.lo, v.err, v.k, out)) return out;
  return exact::exp(x);
}

}  // namespace detail

[[gnu::flatten]] double exp(double x) { return detail::exp_with(x, false); }

}  // namespace er::maths
