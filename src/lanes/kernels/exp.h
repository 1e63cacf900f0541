// A register of exponentials at once that equal the library's std::exp bit for bit, or say
// they cannot vouch for a lane, which then takes std::exp itself. Written once over the
// exact-function vocabulary (exact.h).
//
//   k = nearest(x * 64/ln2),  r = x - k*ln2/64 (double-double, |r| <= ln2/128)
//   exp x = 2^floor(k/64) * 2^(j/64) * (1 + r + [exp r - 1 - r]),  j = k mod 64
//
// 2^(j/64) comes from a double-double table; the bracket, below 2^-16, is a plain double
// polynomial. value + rest is known to within 2^-60 of itself (see sure_lanes).
#pragma once

#include "lanes/kernels/exact.h"
#include "lanes/kernels/exp_steps.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::exact {
namespace {

// Outside this |x| (and for NaN) the library answers; inside, every result is normal.
inline constexpr double kLargestExpArgument = 700.0;

// exp(x) in every lane; `unsure` gets the lanes whose value must come from std::exp.
LANE_INLINE Wide exp_or_unsure(Wide x, WideMask& unsure) {
  using exp_steps::kExpSteps;
  const WideMask in_range = less(abs(x), splat(kLargestExpArgument));
  x = only(in_range, x);

  constexpr double kShift = 6755399441055744.0;
  const Wide shifted = fmadd(x, splat(64.0 / 0.6931471805599453), splat(kShift));
  const Wide k = shifted - splat(kShift);
  const WideIndex index = bits_and(bits_of(shifted), splat_index(63));
  const Wide octave = floor(k * splat(1.0 / 64));

  // x - k*hi is exact (k*hi and x share a grid of 2^-60 and the difference is below 2^-7).
  const Wide t = fnmadd(k, splat(exp_steps::kStepHi), x);
  const Wide r_hi = fnmadd(k, splat(exp_steps::kStepMid), t);
  const Wide r_lo = fnmadd(k, splat(exp_steps::kStepLo), fnmadd(k, splat(exp_steps::kStepMid), t - r_hi));

  const Wide step_hi = gather(kExpSteps.hi, index);
  const Wide step_lo = gather(kExpSteps.lo, index);

  // exp r - 1 - r from r_hi.
  Wide p = fmadd(r_hi, splat(1.0 / 5040), splat(1.0 / 720));
  p = fmadd(r_hi, p, splat(1.0 / 120));
  p = fmadd(r_hi, p, splat(1.0 / 24));
  p = fmadd(r_hi, p, splat(1.0 / 6));
  p = fmadd(r_hi, p, splat(0.5));
  const Wide bracket = (r_hi * r_hi) * p;

  // step * (1 + r_hi) exactly as a double-double, then the smaller terms.
  const Wide lead = step_hi * r_hi;
  const Wide lead_err = fmsub(step_hi, r_hi, lead);
  Wide head, head_err;
  two_sum(step_hi, lead, head, head_err);
  const Wide small = fmadd(step_hi, bracket, step_hi * r_lo) + fmadd(step_lo, r_hi, step_lo);
  const Wide tail = small + (head_err + lead_err);
  const Wide value = head + tail;
  const Wide rest = tail - (value - head);

  unsure = other_lanes(both(in_range, sure_lanes(value, rest)));
  // The power of two is exact: every result in range is a normal number.
  return times_power_of_two(value, octave);
}

}  // namespace
}  // namespace er::lanes::exact
#endif
