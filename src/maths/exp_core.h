// The exponential's fast path, shared by exp, pow, tanh and the complex exponential:
// exp(x_hi + x_lo) = (hi + lo) * 2^k to within err * 2^k.
#pragma once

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


}  // namespace er::maths
