// The exponential's fast path, shared by exp, pow, tanh and the complex exponential:
// exp(x_hi + x_lo) = (hi + lo) * 2^k to within err * 2^k.
#pragma once

#include <array>
#include <cstdint>

#include "maths/constants.h"
#include "maths/double_double.h"

namespace er::maths {

// A value (hi + lo) * 2^k whose true counterpart lies within err * 2^k of it.
struct ScaledValue {
  double hi, lo, err;
  int k;
};

namespace exp_tables {

// exp x = 2^e * 2^(j/128) * exp r,  with n = e*128 + j = nearest(x * 128/ln2) and
// r = x - n*ln2/128, |r| <= ln2/256 < 2^-8.52.

inline constexpr int kSteps = 128;

// ln2/128 in three parts: C1 on 35 bits, so that n*C1 is exact for |n| < 2^18, then the
// double nearest the rest, then what is left.
inline constexpr double kStep1 = double_of(bits_of(kLn2Hi / kSteps) & ~((std::uint64_t{1} << 18) - 1));
inline constexpr DoubleDouble kStepRest = two_sum(kLn2Hi / kSteps - kStep1, kLn2Mid / kSteps);
inline constexpr double kStep2 = kStepRest.hi;
inline constexpr double kStep3 = kStepRest.lo + kLn2Lo / kSteps;
inline constexpr DoubleDouble kStep2Split = split(kStep2);

// 2^(j/128), j = 0..127, as double-doubles: the Taylor series of exp(j*ln2/128) summed in
// double-double arithmetic by the compiler (about 2^-100 relative; the bound tests hold the
// results built on them against a 200-bit evaluation).
struct PowersOfTwo {
  double hi[kSteps];
  double lo[kSteps];
};

consteval PowersOfTwo make_powers_of_two() {
  PowersOfTwo t{};
  for (int j = 0; j < kSteps; ++j) {
    const DoubleDouble theta = add(multiply({static_cast<double>(j), 0.0}, {kLn2Hi / kSteps, kLn2Mid / kSteps}),
                                   {j * (kLn2Lo / kSteps), 0.0});
    DoubleDouble sum = {1.0, 0.0};
    DoubleDouble term = {1.0, 0.0};
    for (int i = 1; i < 40; ++i) {
      term = divide(multiply(term, theta), static_cast<double>(i));
      sum = add(sum, term);
    }
    t.hi[j] = sum.hi;
    t.lo[j] = sum.lo;
  }
  return t;
}

inline constexpr PowersOfTwo kPowersOfTwo = make_powers_of_two();

// The same powers for the quick path: a high part on 26 bits (a multiple of 2^-25), so
// that its product with a reduced argument on 19 bits is exact and so is the sum with the
// high part itself; the double nearest the rest (to 2^-79); the double nearest the whole.
struct QuickPower {
  double hi, lo, whole, unused;
};

consteval std::array<QuickPower, kSteps> make_quick_powers() {
  std::array<QuickPower, kSteps> t{};
  for (int j = 0; j < kSteps; ++j) {
    const double whole = kPowersOfTwo.hi[j];
    const double hi = (whole + 0x1.8p27) - 0x1.8p27;  // 2^(j/128) is in [1, 2): a grid of 2^-25
    t[j] = {hi, (whole - hi) + kPowersOfTwo.lo[j], whole, 0.0};
  }
  return t;
}

alignas(32) inline constexpr std::array<QuickPower, kSteps> kQuickPowers = make_quick_powers();

}  // namespace exp_tables

// For |x_hi| <= 746 and |x_lo| <= 2^-40 |x_hi|; then 0.99 < hi < 2.01.
// The error bound, for 0.99 < hi < 2.01 and |r_lo| <= 2^-61.5 after the renormalisation:
//   series truncated after r^7:              r^8/8!           < 2^-83.5
//   q = r^3 (1/6 + ... + r^4/5040) in doubles: 5 roundings of |q| < 2^-28.1  < 2^-78.8
//     (the rounding of r^2 and of the coefficients included)
//   r_hi^2 r_lo / 2 left out:                                 < 2^-79.5
//   the sum of s's low part, t_hi * s_lo, the tail's last addition, t_lo * s_lo left out:
//                                              4 * 2^-79.5
//   the table (2^-100) and the reduction (|n| * 2^-148)         < 2^-98
// each but the table's times 2^(j/128) < 2, in all below 2^-76.2.
[[gnu::always_inline]] inline ScaledValue exp_core(double x_hi, double x_lo) {
  constexpr double kShift = 0x1.8p52;
  const double shifted = x_hi * (exp_tables::kSteps / kLn2Hi) + kShift;
  const double n = shifted - kShift;
  const auto n_int = static_cast<std::int64_t>(n);
  const int j = static_cast<int>(n_int & (exp_tables::kSteps - 1));
  const int e = static_cast<int>(n_int >> 7);

  // x - n*C1 is exact (Sterbenz: both lie within ln2/256 of n*ln2/128); n*C2 exactly as
  // p + pe from C2's split halves, each product exact for |n| < 2^18.
  const double a = x_hi - n * exp_tables::kStep1;
  const double p = n * exp_tables::kStep2;
  const double pe = (n * exp_tables::kStep2Split.hi - p) + n * exp_tables::kStep2Split.lo;
  DoubleDouble r = two_sum(a, -p);
  r = quick_two_sum(r.hi, r.lo + ((x_lo - pe) - n * exp_tables::kStep3));

  // s = exp(r) - 1 = r + r^2/2 + q
  const DoubleDouble sq = two_square(r.hi);
  const double rh = r.hi;
  const double q = (sq.hi * rh) * ((1.0 / 6 + rh * (1.0 / 24)) +
                                    sq.hi * ((1.0 / 120 + rh * (1.0 / 720)) + sq.hi * (1.0 / 5040)));
  const DoubleDouble lead = quick_two_sum(rh, 0.5 * sq.hi);
  const double s_lo = (((lead.lo + 0.5 * sq.lo) + rh * r.lo) + r.lo) + q;

  // 2^(j/128) * (1 + s): t_hi + t_hi*s_hi exactly, then the smaller terms.
  const double t_hi = exp_tables::kPowersOfTwo.hi[j];
  const double t_lo = exp_tables::kPowersOfTwo.lo[j];
  const DoubleDouble m = two_product(t_hi, lead.hi);
  const DoubleDouble v = quick_two_sum(t_hi, m.hi);
  const double tail = (((v.lo + m.lo) + t_lo) + t_lo * lead.hi) + t_hi * s_lo;
  const DoubleDouble result = quick_two_sum(v.hi, tail);
  return {result.hi, result.lo, 0x1p-76, e};
}

// The quick path, with the same reduction: exp(x_hi + x_lo) = (hi + lo) * 2^k to within
// 1.5 * 2^-67 * 2^k, for |x_hi| <= 746 and |x_lo| <= 2^-52 |x_hi|; 0.99 < hi + lo < 2.01. The
// sum is left as it is, |lo| < 2^-16.8: the quick verdict takes it so (see sum_rounds_alike).
// r = x - n ln2/128 splits into r_top, r rounded to a grid of 2^-27 (at most 19 bits), and
// r_rest = (a - r_top) - p + x_lo, |r_rest| < 2^-27.9; a - r_top is exact (both are
// multiples of 2^-61, or of x's own spacing when n = 0, and they differ by under 2^-24.8).
// With T = 2^(j/128) = t_hi + t_lo,
//   T e^r = t_hi + t_hi r_top  (exact: 26 by 19 bits, the sum on the grid of 2^-52, below 2)
//         + t_lo (1 + r_top) + T sigma,  sigma = r_rest + r^2/2 + q
// with r^2 and q = r^3 (1/6 + r/24 + r^2/120 + r^3/720) from r_hi = RN(RN(a - p) + x_lo),
// and T sigma taken as RN(T) * sigma. The errors, with T < 2 and |sigma| < 2^-17.9:
//   the series beyond r^6:                             2 * r^7/7! e^r  < 2^-71.0
//   r_hi^2 rounded, halved:                                             < 2^-70.0
//   r_hi for r in r^2/2 (two roundings, 2^-60.5 |r|):                   < 2^-68.0
//   sigma's last addition:                                             < 2^-69.9
//   RN(T) * sigma rounded, and RN(T) off T by 2^-53:                   < 2^-69.9 + 2^-70.9
//   the tail's last addition (|tail| < 2^-16.8):                       < 2^-69.8
//   q's own roundings and q from r_hi (|q| < 2^-28), r_rest's roundings (of p and x_lo,
//   under 2^-77.6), the other low terms, p = n C2 rounded and C3 left out (|n| 2^-148):
//   times T, together                                                  < 2^-75
// in all below 2^-66.8.
inline constexpr double kQuickExpBound = 0x1.8p-67;

// T e^r from the reduced argument: r_hi (r to within 2^-60.5), r_top (r_hi on the grid of
// 2^-27) and r_rest (r - r_top to within 2^-77.6), with T = 2^(j/128) from the table row.
[[gnu::always_inline]] inline ScaledValue exp_quick_reduced(const exp_tables::QuickPower& t, int e, double r_hi,
                                                            double r_top, double r_rest) {
  const double r2 = r_hi * r_hi;
  const double q = (r2 * r_hi) * ((1.0 / 6 + r_hi * (1.0 / 24)) + r2 * (1.0 / 120 + r_hi * (1.0 / 720)));
  const double sigma = (r_rest + q) + 0.5 * r2;
  const double v = t.hi + t.hi * r_top;
  const double tail = (t.lo + t.lo * r_top) + t.whole * sigma;
  return {v, tail, kQuickExpBound, e};
}

[[gnu::always_inline]] inline ScaledValue exp_quick(double x_hi, double x_lo) {
  constexpr double kShift = 0x1.8p52;
  const double shifted = x_hi * (exp_tables::kSteps / kLn2Hi) + kShift;
  const double n = shifted - kShift;
  const auto n_int = static_cast<std::int64_t>(bits_of(shifted) - bits_of(kShift));
  const exp_tables::QuickPower& t = exp_tables::kQuickPowers[static_cast<std::size_t>(n_int & (exp_tables::kSteps - 1))];
  const int e = static_cast<int>(n_int >> 7);

  const double a = x_hi - n * exp_tables::kStep1;  // exact, as in exp_core
  const double p = n * exp_tables::kStep2;
  const double r_hi = (a - p) + x_lo;
  const double r_top = (r_hi + 0x1.8p25) - 0x1.8p25;
  const double r_rest = ((a - r_top) - p) + x_lo;
  return exp_quick_reduced(t, e, r_hi, r_top, r_rest);
}

// 2^y = (hi + lo) 2^k within 1.5 * 2^-67 2^k for |y| < 1020, the quick exponential's
// evaluation on a reduction of its own: n = nearest(128 y), s = y - n/128 exactly (|s| <=
// 2^-8, and y and n/128 are multiples of y's spacing), r = s ln2 = p_hi + p_lo + s ln2_mid
// to within 2^-113 (s ln2_hi exactly while it is normal, ln2's third part left out, the
// small terms' roundings; a subnormal s ln2_hi adds under 2^-1070). r_hi = p_hi is off r
// by under 2^-52.7 |r| < 2^-61.2, closer than exp_quick's r_hi; r_rest
// = (p_hi - r_top) + (p_lo + s ln2_mid), the difference exact (both within 2^-28 of each
// other on p_hi's grid), rounds by under 2^-80.9. Every term of exp_quick's bound holds as
// there, and r's own 2^-113 carries over as 2^-111.9 of the result, inside the margin.
[[gnu::always_inline]] inline ScaledValue exp2_quick(double y) {
  constexpr double kShift = 0x1.8p52;
  const double shifted = y * exp_tables::kSteps + kShift;
  const double n = shifted - kShift;
  const auto n_int = static_cast<std::int64_t>(bits_of(shifted) - bits_of(kShift));
  const exp_tables::QuickPower& t = exp_tables::kQuickPowers[static_cast<std::size_t>(n_int & (exp_tables::kSteps - 1))];
  const int e = static_cast<int>(n_int >> 7);

  const double s = y - n * (1.0 / exp_tables::kSteps);
  const DoubleDouble p = two_product(s, kLn2Hi);
  const double r_top = (p.hi + 0x1.8p25) - 0x1.8p25;
  const double r_rest = (p.hi - r_top) + (p.lo + s * kLn2Mid);
  return exp_quick_reduced(t, e, p.hi, r_top, r_rest);
}

}  // namespace er::maths
