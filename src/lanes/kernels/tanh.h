// A register of tanh at once, each correctly rounded and so equal to maths::tanh bit for bit,
// or say they cannot vouch for a lane, which then takes the scalar function. The scalar
// quick path (maths/tanh.cpp) with exactly its operations in every lane, so that its bound
// holds lane by lane (the series' exact square is a fused one here, which gives the same value):
//
//   tanh a = u / (u + 2),  u = e^(2a) - 1,  a = |x|
//
// with u from its series for 2a <= 0x1.4p-9 and from the quick exponential beyond; the
// quotient carries u's relative bound (d tanh = 2 du / (u + 2)^2) and adds 2^-74.
#pragma once

#include "lanes/kernels/exact.h"
#include "lanes/kernels/exp.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::exact {
namespace {

// u = e^r - 1 = U + delta within err, lane by lane, and D + D_lo = U + 2 exactly (maths'
// QuickExpm1).
struct Expm1Lanes {
  Wide U, delta, D, D_lo, err;
};

// The series for small r (maths' expm1_small): r + r^2/2 exactly as far as the
// double-double goes, q = r^3 (1/6 + ... + r^4/5040) in doubles; U + 2 by a fast two-sum.
LANE_INLINE Expm1Lanes expm1_series(Wide r) {
  const Wide sq_hi = r * r;
  const Wide sq_lo = fmsub(r, r, sq_hi);
  const Wide q = (sq_hi * r) * ((splat(1.0 / 6) + r * splat(1.0 / 24)) +
                                sq_hi * ((splat(1.0 / 120) + r * splat(1.0 / 720)) + sq_hi * splat(1.0 / 5040)));
  Wide lead, lead_err, hi, lo, d, d_lo;
  quick_two_sum(r, splat(0.5) * sq_hi, lead, lead_err);
  quick_two_sum(lead, (lead_err + splat(0.5) * sq_lo) + q, hi, lo);
  quick_two_sum(splat(2.0), hi, d, d_lo);
  return {hi, lo, d, d_lo, splat(0x1p-50) * abs(q) + splat(0x1p-104) * abs(hi)};
}

// From the quick exponential (hi + lo) 2^k within err 2^k, k >= 0 small: U = v 2^k - 1 (exact
// up to k = 52; beyond, D + D_lo = U + 2 still holds), delta = lo 2^k.
LANE_INLINE Expm1Lanes expm1_from_exp(Wide r) {
  const ScaledLanes e = quick_exp<false>(r, zeros());
  const Wide U = times_power_of_two(e.hi, e.k) - splat(1.0);
  Wide d, d_lo;
  two_sum(U, splat(2.0), d, d_lo);
  return {U, times_power_of_two(e.lo, e.k), d, d_lo, times_power_of_two(e.err, e.k)};
}

// The upper 26 bits of x (Veltkamp's split, maths' split).
LANE_INLINE Wide upper_half(Wide x) {
  const Wide t = splat(134217729.0) * x;
  return t - (t - x);
}

// tanh = hi + lo within err, the sum not normalised (|lo| < 2^-25 |hi|).
struct TanhLanes {
  Wide hi, lo, err;
};

// u / (u + 2) within its bound (maths' quick_tanh in tanh.cpp): t_h, the upper half of
// RN(u) / d_hi, plus the remainder u - t_h d over d; the products of halves are exact.
LANE_INLINE TanhLanes tanh_quotient(const Expm1Lanes& u) {
  const Wide d_hi = u.D + u.delta;
  const Wide d_lo = ((u.D - d_hi) + u.delta) + u.D_lo;
  const Wide inverse = splat(1.0) / d_hi;
  const Wide t = (u.U + u.delta) * inverse;
  const Wide t_h = upper_half(t);
  const Wide d_h = upper_half(d_hi);
  const Wide rest = (((u.U - t_h * d_h) + u.delta) - t_h * (d_hi - d_h)) - t_h * d_lo;
  const Wide err = ((splat(2.0) * u.err) * (inverse * inverse)) * splat(1 + 0x1p-48) + splat(0x1p-74) * abs(t);
  return {t_h, rest * inverse, err};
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
  const Expm1Lanes u = {choose(series, by_series.U, by_exp.U), choose(series, by_series.delta, by_exp.delta),
                        choose(series, by_series.D, by_exp.D), choose(series, by_series.D_lo, by_exp.D_lo),
                        choose(series, by_series.err, by_exp.err)};
  const TanhLanes v = tanh_quotient(u);
  Wide rounded;
  const WideMask sure = both(quick, ends_round_alike(v.hi, v.lo, v.err, rounded));
  unsure = other_lanes(either(sure, either(tiny, flat)));
  const Wide value = choose(flat, splat(1.0), rounded);
  return choose(tiny, x, copy_sign(value, x));
}

}  // namespace
}  // namespace er::lanes::exact
#endif
