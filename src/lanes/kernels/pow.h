// A register of powers x^y at once, each correctly rounded and so equal to maths::pow bit
// for bit, or say they cannot vouch for a lane, which then takes the scalar function. The
// scalar quick path (maths::quick_power in maths/pow.cpp) with exactly its operations in
// every lane, so that its bound holds lane by lane (the exact product is a fused one here,
// which gives the same value):
//
//   x^y = exp(t),  t = y log x = t_hi + t_lo  (y l_hi as an exact product)
//
// with log x from the quick logarithm; t's error carries over into the result relatively
// (2.03 err_t on top of the quick exponential's bound). For x = 2 the quick exponential
// reduces y itself (maths::exp2_quick), over |y| < 1020. Only positive normal x other than
// 1 with a finite, non-zero y and |t| < 707 take the quick path; every other lane is the
// scalar function's.
#pragma once

#include "lanes/kernels/exact.h"
#include "lanes/kernels/exp.h"
#include "lanes/kernels/log.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::exact {
namespace {

// x^y from the quick logarithm, and where |t| < 707 and the ends agree, `sure`.
LANE_INLINE Wide power_by_log(Wide x, Wide y, WideMask& sure) {
  const LogLanes l = quick_log(x);
  const Wide p = y * l.hi;
  const Wide p_err = fmsub(y, l.hi, p);
  Wide t_hi, t_lo;
  quick_two_sum(p, p_err + y * l.lo, t_hi, t_lo);
  const Wide t_err = (splat(1.08) * abs(y)) * l.err;
  const ScaledLanes v = quick_exp<true>(t_hi, t_lo);
  Wide rounded;
  sure = both(less(abs(t_hi), splat(707.0)), ends_round_alike(v.hi, v.lo, v.err + splat(2.03) * t_err, rounded));
  return times_power_of_two(rounded, v.k);
}

// 2^y, where |y| < 1020 and the ends agree, `sure`.
LANE_INLINE Wide power_of_two_lanes(Wide y, WideMask& sure) {
  const ScaledLanes v = quick_exp2(y);
  Wide rounded;
  sure = both(less(abs(y), splat(1020.0)), ends_round_alike(v.hi, v.lo, v.err, rounded));
  return times_power_of_two(rounded, v.k);
}

LANE_INLINE Wide pow_or_unsure(Wide x, Wide y, WideMask& unsure) {
  constexpr double kLargest = 1.7976931348623157e308;
  const WideMask plain_x = both(both(greater_equal(x, splat(0x1p-1022)), less_equal(x, splat(kLargest))),
                                not_equal(x, splat(1.0)));
  const WideMask plain_y = both(less_equal(abs(y), splat(kLargest)), not_equal(y, zeros()));
  // Powers of two take their own reduction; a register holding both kinds runs both.
  const WideMask two = equal(x, splat(2.0));
  const unsigned twos = lane_bits(two);
  Wide value;
  WideMask sure;
  if (twos == (1u << kWide) - 1) {
    value = power_of_two_lanes(y, sure);
  } else if (twos == 0) {
    value = power_by_log(x, y, sure);
  } else {
    WideMask sure_two, sure_log;
    const Wide by_two = power_of_two_lanes(y, sure_two);
    const Wide by_log = power_by_log(x, y, sure_log);
    value = choose(two, by_two, by_log);
    sure = either(both(two, sure_two), both(other_lanes(two), sure_log));
  }
  unsure = other_lanes(both(both(plain_x, plain_y), sure));
  return value;
}

}  // namespace
}  // namespace er::lanes::exact
#endif
