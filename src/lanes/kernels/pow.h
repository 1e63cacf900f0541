// A register of powers x^y at once, each correctly rounded and so equal to maths::pow bit
// for bit, or say they cannot vouch for a lane, which then takes the scalar function. The
// scalar quick path (maths::quick_power in maths/pow.cpp) with exactly its operations in
// every lane, so that its bound holds lane by lane (the exact product is a fused one here,
// which gives the same value):
//
//   x^y = exp(t),  t = y log x = t_hi + t_lo  (y l_hi as an exact product)
//
// with log x from the quick logarithm (ln2's own parts for x = 2); t's error carries over
// into the result relatively (2.03 err_t on top of the quick exponential's bound). Only
// positive normal x other than 1 with a finite, non-zero y and |t| < 707 take the quick
// path; every other lane is the scalar function's.
#pragma once

#include "lanes/kernels/exact.h"
#include "lanes/kernels/exp.h"
#include "lanes/kernels/log.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::exact {
namespace {

LANE_INLINE Wide pow_or_unsure(Wide x, Wide y, WideMask& unsure) {
  constexpr double kLargest = 1.7976931348623157e308;
  const WideMask plain_x = both(both(greater_equal(x, splat(0x1p-1022)), less_equal(x, splat(kLargest))),
                                not_equal(x, splat(1.0)));
  const WideMask plain_y = both(less_equal(abs(y), splat(kLargest)), not_equal(y, zeros()));

  const LogLanes l = quick_log(x);
  const WideMask two = equal(x, splat(2.0));
  const Wide l_hi = choose(two, splat(maths::kLn2Hi), l.hi);
  const Wide l_lo = choose(two, splat(maths::kLn2Mid), l.lo);
  const Wide p = y * l_hi;
  const Wide p_err = fmsub(y, l_hi, p);
  Wide t_hi, t_lo;
  quick_two_sum(p, p_err + y * l_lo, t_hi, t_lo);
  const Wide t_err = choose(two, splat(0x1p-100) * abs(t_hi), (splat(1.08) * abs(y)) * l.err);

  const ScaledLanes v = quick_exp<true>(t_hi, t_lo);
  Wide rounded;
  const WideMask in_range = less(abs(t_hi), splat(707.0));
  const WideMask alike = ends_round_alike(v.hi, v.lo, v.err + splat(2.03) * t_err, rounded);
  unsure = other_lanes(both(both(plain_x, plain_y), both(in_range, alike)));
  return times_power_of_two(rounded, v.k);
}

}  // namespace
}  // namespace er::lanes::exact
#endif
