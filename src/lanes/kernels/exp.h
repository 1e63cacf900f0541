// A register of exponentials at once, each correctly rounded and so equal to maths::exp bit
// for bit, or say they cannot vouch for a lane, which then takes the scalar function.
// Written once over the exact-function vocabulary (exact.h), with exactly the operations of
// the scalar quick path (maths::exp_quick in maths/exp_core.h) in every lane, so that its
// proven bound holds lane by lane:
//
//   n = nearest(x * 128/ln2),  j = n mod 128,  e = floor(n / 128),  r = x - n ln2/128
//   exp x = 2^e * 2^(j/128) * e^r = 2^e (v + tail)  within 1.5 * 2^-67 * 2^e
//
// with 2^(j/128) from the scalar path's own table, and the verdict the scalar path's: both
// ends of v + tail +- err round alike. A vouched lane therefore gives the very double the
// scalar quick path gives.
#pragma once

#include "lanes/kernels/exact.h"
#include "maths/exp_core.h"

#if defined(LANES_HAVE_EXACT_FUNCTIONS)
namespace er::lanes::exact {
namespace {

// (hi + lo) * 2^k within err * 2^k, lane by lane; k is a whole number.
struct ScaledLanes {
  Wide hi, lo, err, k;
};

// T e^r from the reduced argument, T = t_hi + t_lo (t_whole its nearest double), as
// maths::exp_quick_reduced forms it.
LANE_INLINE ScaledLanes quick_exp_reduced(Wide t_hi, Wide t_lo, Wide t_whole, Wide e, Wide r_hi, Wide r_top,
                                          Wide r_rest) {
  const Wide r2 = r_hi * r_hi;
  const Wide q = (r2 * r_hi) * ((splat(1.0 / 6) + r_hi * splat(1.0 / 24)) +
                                r2 * (splat(1.0 / 120) + r_hi * splat(1.0 / 720)));
  const Wide sigma = (r_rest + q) + splat(0.5) * r2;
  const Wide v = t_hi + t_hi * r_top;
  const Wide tail = (t_lo + t_lo * r_top) + t_whole * sigma;
  return {v, tail, splat(maths::kQuickExpBound), e};
}

// The table row of n = nearest(x 128) from shifted = x 128 + 1.5 * 2^52: shifted's low bits
// are n's, two's complement for a negative n; four doubles a row.
LANE_INLINE WideIndex power_row(Wide shifted) {
  return shift_left<2>(bits_and(bits_of(shifted), splat_index(maths::exp_tables::kSteps - 1)));
}

// exp(x_hi + x_lo) for |x_hi| <= 746 and |x_lo| <= 2^-52 |x_hi| (x_lo taken as 0 without
// kWithLow), as maths::exp_quick forms it.
template <bool kWithLow>
LANE_INLINE ScaledLanes quick_exp(Wide x_hi, Wide x_lo) {
  using namespace maths::exp_tables;
  constexpr double kShift = 0x1.8p52;
  const Wide shifted = x_hi * splat(kSteps / maths::kLn2Hi) + splat(kShift);
  const Wide n = shifted - splat(kShift);
  const WideIndex row = power_row(shifted);
  const double* powers = &kQuickPowers[0].hi;
  const Wide e = floor(n * splat(1.0 / kSteps));

  const Wide a = x_hi - n * splat(kStep1);
  const Wide p = n * splat(kStep2);
  Wide r_hi = a - p;
  if constexpr (kWithLow) r_hi = r_hi + x_lo;
  const Wide r_top = (r_hi + splat(0x1.8p25)) - splat(0x1.8p25);
  Wide r_rest = (a - r_top) - p;
  if constexpr (kWithLow) r_rest = r_rest + x_lo;
  return quick_exp_reduced(gather(powers, row), gather(powers + 1, row), gather(powers + 2, row), e, r_hi, r_top,
                           r_rest);
}

// 2^y for |y| < 1020, as maths::exp2_quick forms it: s = y - n/128 exactly, r = s ln2 with
// its exact product.
LANE_INLINE ScaledLanes quick_exp2(Wide y) {
  using namespace maths::exp_tables;
  constexpr double kShift = 0x1.8p52;
  const Wide shifted = y * splat(kSteps) + splat(kShift);
  const Wide n = shifted - splat(kShift);
  const WideIndex row = power_row(shifted);
  const double* powers = &kQuickPowers[0].hi;
  const Wide e = floor(n * splat(1.0 / kSteps));

  const Wide s = y - n * splat(1.0 / kSteps);
  const Wide p = s * splat(maths::kLn2Hi);
  const Wide p_err = fmsub(s, splat(maths::kLn2Hi), p);
  const Wide r_top = (p + splat(0x1.8p25)) - splat(0x1.8p25);
  const Wide r_rest = (p - r_top) + (p_err + s * splat(maths::kLn2Mid));
  return quick_exp_reduced(gather(powers, row), gather(powers + 1, row), gather(powers + 2, row), e, p, r_top,
                           r_rest);
}

// Below this |x| e^x rounds to 1; from 707 on (and for NaN) the scalar function answers.
inline constexpr double kExpRoundsToOne = 0x1p-54;
inline constexpr double kLargestExpArgument = 707.0;

// exp(x) in every lane; `unsure` gets the lanes whose value must come from maths::exp.
LANE_INLINE Wide exp_or_unsure(Wide x, WideMask& unsure) {
  const Wide ax = abs(x);
  const WideMask tiny = less(ax, splat(kExpRoundsToOne));
  const WideMask quick = both(greater_equal(ax, splat(kExpRoundsToOne)), less(ax, splat(kLargestExpArgument)));
  const ScaledLanes v = quick_exp<false>(x, zeros());
  Wide rounded;
  const WideMask sure = both(quick, ends_round_alike(v.hi, v.lo, v.err, rounded));
  unsure = other_lanes(either(sure, tiny));
  // |k| <= 1021 in range: the result is a normal number and the scaling exact.
  return choose(tiny, splat(1.0), times_power_of_two(rounded, v.k));
}

}  // namespace
}  // namespace er::lanes::exact
#endif
