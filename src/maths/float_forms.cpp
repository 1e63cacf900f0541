#include <cmath>
#include <limits>

#include "maths/exact.h"
#include "maths/log_core.h"
#include "maths/maths.h"
#include "maths/rounding.h"
#include "maths/sine_core.h"

namespace er::maths {
namespace {

// The float forms run the double fast paths on the (exact) double of their argument and
// round the double-double result once, to the nearest float: the bounds are the double
// paths' own, far inside a float's half spacing, so the exact evaluation is even rarer.

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

bool beyond_reduction(float x) { return !(std::fabs(x) < 0x1p19f); }

float sine_or_exact(float x, int offset, bool force_exact, float (*exact_fn)(float)) {
  const SineValue v = sine_core(reduce_sine(x), offset);
  float out;
  if (!force_exact && v.hi != 0.0 && round_to_float(v.hi, v.lo, v.err, out)) return out;
  return exact_fn(x);
}

}  // namespace

namespace detail {

// Below 2^-12 the float sine rounds to x and the cosine to 1.
float sin_with(float x, Stage first) {
  if (std::fabs(x) < 0x1p-12f) return x;
  if (beyond_reduction(x)) return x != x ? x + x : (std::isinf(x) ? kNaNf : exact::sin(x));
  return sine_or_exact(x, 0, first == Stage::kExact, exact::sin);
}

float cos_with(float x, Stage first) {
  if (std::fabs(x) < 0x1p-12f) return 1.0f;
  if (beyond_reduction(x)) return x != x ? x + x : (std::isinf(x) ? kNaNf : exact::cos(x));
  return sine_or_exact(x, 128, first == Stage::kExact, exact::cos);
}

float log_with(float x, Stage first) {
  if (x != x) return x + x;
  if (x <= 0.0f) return x == 0.0f ? -std::numeric_limits<float>::infinity() : kNaNf;
  if (std::isinf(x) || x == 1.0f) return x == 1.0f ? 0.0f : x;
  const LogValue v = log_core(x);
  float out;
  if (!(first == Stage::kExact) && round_to_float(v.hi, v.lo, v.err, out)) return out;
  return exact::log(x);
}

}  // namespace detail

[[gnu::flatten]] float sin(float x) { return detail::sin_with(x, false); }
[[gnu::flatten]] float cos(float x) { return detail::cos_with(x, false); }
[[gnu::flatten]] float log(float x) { return detail::log_with(x, false); }

}  // namespace er::maths
