#include <cmath>
#include <limits>

#include "maths/exact.h"
#include "maths/log_core.h"
#include "maths/maths.h"
#include "maths/rounding.h"
#include "maths/sine_core.h"

namespace er::maths {
namespace {

// The float forms run the double quick paths on the (exact) double of their argument and
// round the result once, to the nearest float: the bounds are the double paths' own, far
// inside a float's half spacing, so the later stages are rarer still.

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

bool beyond_reduction(float x) { return !(std::fabs(x) < 0x1p19f); }

[[gnu::cold, gnu::noinline]] float sine_after_quick(float x, int offset, Stage first, float (*exact_fn)(float)) {
  if (first != Stage::kExact) {
    stages::note_accurate();
    const SineValue v = sine_core(reduce_sine(x), offset);
    float out;
    if (v.hi != 0.0 && round_to_float(v.hi, v.lo, v.err, out)) return out;
  }
  return exact_fn(x);
}

float sine_or_later(float x, int offset, Stage first, float (*exact_fn)(float)) {
  if (first == Stage::kQuick) {
    const SineValue v = sine_quick(reduce_sine_quick(x), offset);
    float out;
    if (v.hi != 0.0 && round_to_float(v.hi, v.lo, v.err, out)) return out;
  }
  return sine_after_quick(x, offset, first, exact_fn);
}

[[gnu::cold, gnu::noinline]] float log_after_quick(float x, Stage first) {
  if (first != Stage::kExact) {
    stages::note_accurate();
    const LogValue v = log_core(x);
    float out;
    if (round_to_float(v.hi, v.lo, v.err, out)) return out;
  }
  return exact::log(x);
}

}  // namespace

namespace detail {

// Below 2^-12 the float sine rounds to x and the cosine to 1.
float sin_with(float x, Stage first) {
  if (std::fabs(x) < 0x1p-12f) return x;
  if (beyond_reduction(x)) return x != x ? x + x : (std::isinf(x) ? kNaNf : exact::sin(x));
  return sine_or_later(x, 0, first, exact::sin);
}

float cos_with(float x, Stage first) {
  if (std::fabs(x) < 0x1p-12f) return 1.0f;
  if (beyond_reduction(x)) return x != x ? x + x : (std::isinf(x) ? kNaNf : exact::cos(x));
  return sine_or_later(x, 128, first, exact::cos);
}

float log_with(float x, Stage first) {
  if (x != x) return x + x;
  if (x <= 0.0f) return x == 0.0f ? -std::numeric_limits<float>::infinity() : kNaNf;
  if (std::isinf(x) || x == 1.0f) return x == 1.0f ? 0.0f : x;
  float out;
  if (first == Stage::kQuick) {
    const LogValue v = log_quick<false>(x, 0.0);
    const DoubleDouble n = quick_two_sum(v.hi, v.lo);
    if (round_to_float(n.hi, n.lo, v.err, out)) return out;
  }
  return log_after_quick(x, first);
}

}  // namespace detail

[[gnu::flatten]] float sin(float x) { return detail::sin_with(x, Stage::kQuick); }
[[gnu::flatten]] float cos(float x) { return detail::cos_with(x, Stage::kQuick); }
[[gnu::flatten]] float log(float x) { return detail::log_with(x, Stage::kQuick); }

}  // namespace er::maths
