// A register of tanh at once, each correctly rounded and so equal to maths::tanh bit for bit,
// or say they cannot vouch for a lane, which then takes the scalar function. The scalar
// quick path (maths/tanh.cpp) with exactly its operations in every lane, so that its bound
// holds lane by lane (the exact products are fused ones here, which give the same values):
//
//   tanh a = u / (u + 2),  u = e^(2a) - 1,  a = |x|
//
// with u from its series for 2a <= 0x1.4p-9 and from the quick exponential beyond; the
// quotient carries u's relative bound (d tanh = 2 du / (u + 2)^2) and adds 2^-100.
#pragma once

#include "lanes/kernels/exact.h"
#include "lanes/kernels/exp.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::exact {
namespace {

// u = e^r - 1 = hi + lo within err, lane by lane.
struct Expm1Lanes {
  Wide hi, lo, err;
};

// The series for small r (maths' expm1_small): r + r^2/2 exactly as far as the
// double-double goes, q = r^3 (1/6 + ... + r^4/5040) in doubles.
LANE_INLINE Expm1Lanes expm1_series(Wide r) {
  const Wide sq_hi = r * r;
  const Wide sq_lo = fmsub(r, r, sq_hi);
  const Wide q = (sq_hi * r) * ((splat(1.0 / 6) + r * splat(1.0 / 24)) +
                                sq_hi * ((splat(1.0 / 120) + r * splat(1.0 / 720)) + sq_hi * splat(1.0 / 5040)));
  Wide lead, lead_err, hi, lo;
  quick_two_sum(r, splat(0.5) * sq_hi, lead, lead_err);
  quick_two_sum(lead, (lead_err + splat(0.5) * sq_lo) + q, hi, lo);
  return {hi, lo, splat(0x1p-50) * abs(q) + splat(0x1p-104) * abs(hi)};
}

// From the quick exponential (hi + lo) 2^k within err 2^k, k >= 0 small: v 2^k - 1 is exact
// (v lies on the grid of 2^-52 below 2), and so is the scaling.
LANE_INLINE Expm1Lanes expm1_from_exp(Wide r) {
  const ScaledLanes e = quick_exp<false>(r, zeros());
  Wide hi, lo;
  quick_two_sum(times_power_of_two(e.hi, e.k) - splat(1.0), times_power_of_two(e.lo, e.k), hi, lo);
  return {hi, lo, times_power_of_two(e.err, e.k)};
}

// u / (u + 2) within its bound (maths' quotient in tanh.cpp).
LANE_INLINE Expm1Lanes tanh_quotient(const Expm1Lanes& u) {
  Wide d0, d0_err, d, d_lo;
  two_sum(u.hi, splat(2.0), d0, d0_err);
  quick_two_sum(d0, d0_err + u.lo, d, d_lo);
  const Wide inverse = splat(1.0) / d;
  const Wide t = u.hi * inverse;
  const Wide p = t * d;
  const Wide p_err = fmsub(t, d, p);
  const Wide rest = (((u.hi - p) - p_err) + u.lo) - t * d_lo;
  Wide hi, lo;
  quick_two_sum(t, rest * inverse, hi, lo);
  const Wide err = ((splat(2.0) * u.err) * (inverse * inverse)) * splat(1 + 0x1p-50) + splat(0x1p-100) * abs(t);
  return {hi, lo, err};
}

// tanh(x) in every lane; `unsure` gets the lanes whose value must come from maths::tanh.
LANE_INLINE Wide tanh_or_unsure(Wide x, WideMask& unsure) {
  const Wide a = abs(x);
  // Below 2^-27 tanh rounds to x (x^3/3 is under half a spacing); from 22 on to +-1.
  const WideMask tiny = less(a, splat(0x1p-27));
  const WideMask flat = greater_equal(a, splat(22.0));
  const WideMask quick = both(greater_equal(a, splat(0x1p-27)), less(a, splat(22.0)));
  const Wide two_a = a + a;
  const WideMask series = less_equal(two_a, splat(0x1.4p-9));
  const Expm1Lanes by_series = expm1_series(two_a);
  const Expm1Lanes by_exp = expm1_from_exp(two_a);
  const Expm1Lanes u = {choose(series, by_series.hi, by_exp.hi), choose(series, by_series.lo, by_exp.lo),
                        choose(series, by_series.err, by_exp.err)};
  const Expm1Lanes v = tanh_quotient(u);
  Wide rounded;
  const WideMask sure = both(quick, ends_round_alike(v.hi, v.lo, v.err, rounded));
  unsure = other_lanes(either(sure, either(tiny, flat)));
  // Where the ends agree they round to v.hi itself (v.hi is the rounding of v.hi + v.lo).
  const Wide value = choose(flat, splat(1.0), v.hi);
  return choose(tiny, x, copy_sign(value, x));
}

}  // namespace
}  // namespace er::lanes::exact
#endif
