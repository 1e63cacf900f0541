// The sine's fast path, shared by sin, cos, tan, sin_cos and their float forms.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "maths/constants.h"
#include "maths/double_double.h"

namespace er::maths {

namespace sine_tables {

// sin(a + r) = S + C*r + S*(cos r - 1) + C*(sin r - r),  a = n*pi/256, S = sin a, C = cos a,
// with n = nearest(x * 256/pi) and r = x - a, |r| <= pi/512 < 2^-7.35; the cosine is the
// sine a quarter turn (128 steps) on.

inline constexpr int kSteps = 512;  // steps of pi/256 in a turn
inline constexpr int kQuarter = kSteps / 4;

// pi/256 in three parts: C1 on 27 bits, so that n*C1 is exact for |n| < 2^26, then the
// double nearest the rest, then what is left.
inline constexpr double kStep1 = double_of(bits_of(kPiHi / 256) & ~((std::uint64_t{1} << 26) - 1));
inline constexpr DoubleDouble kStepRest = two_sum(kPiHi / 256 - kStep1, kPiMid / 256);
inline constexpr double kStep2 = kStepRest.hi;
inline constexpr double kStep3 = kStepRest.lo + kPiLo / 256;
inline constexpr DoubleDouble kStep2Split = split(kStep2);

// sin(j*pi/256), j = 0..511, as double-doubles: Taylor series in double-double arithmetic on
// angles of at most pi/4, then the symmetries of the circle (about 2^-100 relative; the bound
// tests hold the results built on them against a 200-bit evaluation).
consteval DoubleDouble series(DoubleDouble theta, DoubleDouble first, int first_power) {
  const DoubleDouble theta2 = multiply(theta, theta);
  DoubleDouble sum = first;
  DoubleDouble term = first;
  for (int k = first_power + 2; k < 44; k += 2) {
    term = divide(multiply(term, theta2), -static_cast<double>((k - 1) * k));
    sum = add(sum, term);
  }
  return sum;
}

consteval DoubleDouble step_angle(int m) {
  return add(multiply({static_cast<double>(m), 0.0}, {kPiHi / 256, kPiMid / 256}), {m * (kPiLo / 256), 0.0});
}

// sin(m*pi/256) for m = 0..128.
consteval DoubleDouble sin_quarter(int m) {
  if (m <= 64) return series(step_angle(m), step_angle(m), 1);
  return series(step_angle(128 - m), {1.0, 0.0}, 0);
}

struct SineTable {
  double hi[kSteps];
  double lo[kSteps];
};

consteval SineTable make_sine_table() {
  SineTable t{};
  for (int j = 0; j < kSteps; ++j) {
    const int half = j % 256;
    DoubleDouble v = half == 0 ? DoubleDouble{0.0, 0.0} : sin_quarter(half <= 128 ? half : 256 - half);
    if (j >= 256) v = negate(v);
    t.hi[j] = v.hi;
    t.lo[j] = v.lo;
  }
  return t;
}

inline constexpr SineTable kSineTable = make_sine_table();

// The same table for the quick path: each entry also holds its value's first 26 bits and
// the double nearest the rest (to 2^-79 of the entry), so that a product of the cosine's
// entry with a 27-bit reduced argument is exact.
struct QuickSine {
  double hi, lo, top, rest;
};

consteval std::array<QuickSine, kSteps> make_quick_sines() {
  std::array<QuickSine, kSteps> t{};
  for (int j = 0; j < kSteps; ++j) {
    const DoubleDouble s = split(kSineTable.hi[j]);  // 26 bits and 27 bits with its sign
    t[j] = {kSineTable.hi[j], kSineTable.lo[j], s.hi, s.lo + kSineTable.lo[j]};
  }
  return t;
}

alignas(32) inline constexpr std::array<QuickSine, kSteps> kQuickSines = make_quick_sines();

// The quick reduction's pi/256 = C1 + C2 + C3: C1 as above, C2 the rest rounded to a
// multiple of 2^-60 (24 bits), C3 the double nearest what is left (|C3| < 2^-61.1, off by
// under 2^-114).
inline constexpr double kQuickStep2 = (kStep2 + 0x1.8p-8) - 0x1.8p-8;
inline constexpr double kQuickStep3 = (kStep2 - kQuickStep2) + kStep3;

}  // namespace sine_tables

// x = n*pi/256 + r_hi + r_lo (r to within err), index = n mod 512; for |x| < 2^19.
struct SineReduction {
  double r_hi, r_lo, err;
  int index;
};

SineReduction reduce_sine(double x);

// hi + lo within err of sin(x + offset*pi/256), offset 0 (sine) or 128 (cosine).
struct SineValue {
  double hi, lo, err;
};

SineValue sine_core(const SineReduction& q, int offset);

// The quick reduction, for |x| < 2^19 (|n| < 2^25.4): x - n C1 is exact as in reduce_sine,
// and so is b = (x - n C1) - n C2, both on the grid of 2^-60 (x's own spacing is at least
// that once n != 0) and below 2^-7.35; then r = b + c, c = -RN(n C3) (|c| < 2^-35.7), by a
// fast two-sum: exact where |b| >= |c|; else its second rounding, of s - b, leaves at most
// 2^-53 |s - b| < 2^-52.4 |c| < 2^-88 out, and |r_lo| < 2^-51 |r_hi| still. n C3's rounding
// and C3's own error add |n| 2^-113 < 2^-87.6: err = 2^-86 covers both.
[[gnu::always_inline]] inline SineReduction reduce_sine_quick(double x) {
  using namespace sine_tables;
  constexpr double kShift = 0x1.8p52;
  const double shifted = x * (256 / kPiHi) + kShift;
  const double n = shifted - kShift;
  const double b = (x - n * kStep1) - n * kQuickStep2;
  const double c = -(n * kQuickStep3);
  const DoubleDouble r = quick_two_sum(b, c);
  // shifted's low bits are n's, two's complement for a negative n.
  return {r.hi, r.lo, 0x1p-86, static_cast<int>(bits_of(shifted) & (kSteps - 1))};
}

// The quick path: sin(x + offset*pi/256) = hi + lo (hi = RN(hi + lo)) to within err. With
// S = sin a, C = cos a = c_top + c_rest (26 bits and the rest), r = r_hi + r_lo (|r_lo| <
// 2^-51 |r_hi|, |r| < 2^-7.35) and r_top, r_hi on a grid of 2^-34 (27 bits):
//   sin(a + r) = S + c_top r_top  (the product exact, the sum taken with its error; |S| >
//                                  2^-5.3 exceeds it unless S = 0)
//              + c_top r_rest + c_rest r + S (cos r - 1) + C (sin r - r)
// with cos r - 1 and sin r - r in doubles from r_hi (r_lo's shares -r_hi r_lo and
// -r_hi^2 r_lo / 2 added). The errors:
//   scaling with |S|: r_hi^2 rounded, cos r - 1's sum, S times it, s_lo (cos r - 1) left
//   out and the tail's last addition, each below 2^-53 |S| r^2/2 < 2^-68.7 |S|; cos r - 1
//   beyond r^6 under 2^-74 |S|:                                        < 2^-66.3 |S|
//   scaling with |r|^3: sin r - r's roundings (2^-53.3 |r|^3) and the tail's addition of
//   C (sin r - r) (2^-55.6 |r|^3), below 2^-67.6 |r|; beyond r^7 and r_lo's other shares
//   under 2^-80 |r|:                                                    < 2^-67.5 |r_hi|
//   the rest: c_rest's own error (2^-79 |C|) and its product, c_top r_rest, r_rest's
//   rounding, the other additions, the table (2^-100):                  < 2^-83
//   and the reduction's err. The sum h_hi + tail is left as it is (|tail| < 2^-15.7 |S| +
//   2^-17.3 |r| + 2^-34): a verdict on it (sum_rounds_alike) moves its ends by under
//   2^-53 (|tail| + err) < 2^-68.7 |S| + 2^-70.3 |r| + 2^-86, which the stated bound's
//   margin covers (2^-66 against 2^-66.3 for |S|, 0x1.cp-68 against 2^-67.5 for |r|).
[[gnu::always_inline]] inline SineValue sine_quick_sum(const SineReduction& q, int offset) {
  using namespace sine_tables;
  const int j = (q.index + offset) & (kSteps - 1);
  const QuickSine& s = kQuickSines[static_cast<std::size_t>(j)];
  const QuickSine& c = kQuickSines[static_cast<std::size_t>((j + kQuarter) & (kSteps - 1))];
  const double rh = q.r_hi, rl = q.r_lo;
  const double r_top = (rh + 0x1.8p18) - 0x1.8p18;
  const double r_rest = (rh - r_top) + rl;
  const double r2 = rh * rh;
  const double cm = (-0.5 * r2 - rh * rl) + (r2 * r2) * (1.0 / 24 - r2 * (1.0 / 720));
  const double sm = (r2 * rh) * (-1.0 / 6 + r2 * (1.0 / 120 - r2 * (1.0 / 5040))) - 0.5 * r2 * rl;
  const DoubleDouble h = quick_two_sum(s.hi, c.top * r_top);
  const double tail = ((((h.lo + s.lo) + c.top * r_rest) + c.rest * rh) + c.hi * sm) + s.hi * cm;
  const double err = 0x1p-66 * std::fabs(s.hi) + (0x1.cp-68 * std::fabs(rh) + (q.err + 0x1p-83));
  return {h.hi, tail, err};
}

// The same with hi = RN(hi + lo), for the tangent's quotient and the float forms.
[[gnu::always_inline]] inline SineValue sine_quick(const SineReduction& q, int offset) {
  const SineValue v = sine_quick_sum(q, offset);
  const DoubleDouble n = quick_two_sum(v.hi, v.lo);
  return {n.hi, n.lo, v.err};
}

}  // namespace er::maths
