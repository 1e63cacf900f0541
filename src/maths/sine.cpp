#include <cmath>
#include <cstdint>
#include <limits>

#include "maths/constants.h"
#include "maths/double_double.h"
#include "maths/exact.h"
#include "maths/maths.h"
#include "maths/rounding.h"
#include "maths/sine_core.h"

namespace er::maths {
namespace {

// sin(a + r) = S + C*r + S*(cos r - 1) + C*(sin r - r),  a = n*pi/256, S = sin a, C = cos a,
// with n = nearest(x * 256/pi) and r = x - a, |r| <= pi/512 < 2^-7.35; the cosine is the
// sine a quarter turn (128 steps) on.

constexpr int kSteps = 512;  // steps of pi/256 in a turn
constexpr int kQuarter = kSteps / 4;

// pi/256 in three parts: C1 on 27 bits, so that n*C1 is exact for |n| < 2^26, then the
// double nearest the rest, then what is left.
constexpr double kStep1 = double_of(bits_of(kPiHi / 256) & ~((std::uint64_t{1} << 26) - 1));
constexpr DoubleDouble kStepRest = two_sum(kPiHi / 256 - kStep1, kPiMid / 256);
constexpr double kStep2 = kStepRest.hi;
constexpr double kStep3 = kStepRest.lo + kPiLo / 256;
constexpr DoubleDouble kStep2Split = split(kStep2);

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

constexpr SineTable kSineTable = make_sine_table();

// Below this |x| the reduction above is exact; beyond it the exact evaluation answers.
constexpr double kLargestReduced = 0x1p19;

}  // namespace

SineReduction reduce_sine(double x) {
  constexpr double kShift = 0x1.8p52;
  const double shifted = x * (256 / kPiHi) + kShift;
  const double n = shifted - kShift;
  const auto index = static_cast<std::int64_t>(n);
  // x - n*C1 is exact (Sterbenz); n*C2 exactly as p + pe from C2's split halves.
  const double a = x - n * kStep1;
  const double p = n * kStep2;
  const double pe = (n * kStep2Split.hi - p) + n * kStep2Split.lo;
  DoubleDouble r = two_sum(a, -p);
  r = quick_two_sum(r.hi, r.lo - (pe + n * kStep3));
  // The parts of pi/256 leave 2^-143 of it out; n*C3 is rounded: |n| * 2^-138 in all.
  return {r.hi, r.lo, std::fabs(n) * 0x1p-138, static_cast<int>(index & (kSteps - 1))};
}

// The bound, with |r| <= 2^-7.35:
//   cos r - 1 beyond r^8 and sin r - r beyond r^7:       < 2^-95 and 2^-77 |r|
//   sm = sin r - r in doubles, times C: 6 roundings      < 2^-50.4 |C sm|
//   cm's low part and the sum of the low terms (each below 2^-33 |S| or 2^-51 |result|):
//                                                        < 2^-81 |S| + 2^-99 |result|
//   the table (2^-100 relative) and the reduction (above).
SineValue sine_core(const SineReduction& q, int offset) {
  const int j = (q.index + offset) & (kSteps - 1);
  const int jc = (j + kQuarter) & (kSteps - 1);
  const double s_hi = kSineTable.hi[j], s_lo = kSineTable.lo[j];
  const double c_hi = kSineTable.hi[jc], c_lo = kSineTable.lo[jc];
  const double rh = q.r_hi, rl = q.r_lo;

  const DoubleDouble rs = split(rh);
  const double r2 = rh * rh;
  const DoubleDouble sq = two_product_of_splits(r2, rs, rs);
  const double r4 = r2 * r2;
  // cos r - 1 = cm_hi + cm_lo, cm_hi = -r_hi^2/2 rounded; sin r - r in doubles.
  const double cm_hi = -0.5 * r2;
  const double cm_lo = (-0.5 * sq.lo - rh * rl) + r4 * ((1.0 / 24 - r2 * (1.0 / 720)) + r4 * (1.0 / 40320));
  const double sm = (r2 * rh) * (-1.0 / 6 + r2 * (1.0 / 120 - r2 * (1.0 / 5040))) - 0.5 * r2 * rl;

  const DoubleDouble p2 = two_product_of_splits(c_hi * rh, split(c_hi), rs);
  const DoubleDouble ss = split(s_hi);
  const DoubleDouble sq_split = split(r2);
  const DoubleDouble p3 = two_product_of_splits(s_hi * cm_hi, ss, {-0.5 * sq_split.hi, -0.5 * sq_split.lo});
  const DoubleDouble h1 = two_sum(s_hi, p2.hi);
  const DoubleDouble h2 = two_sum(h1.hi, p3.hi);
  const double cs = c_hi * sm;
  const DoubleDouble u = quick_two_sum(h2.hi, cs);
  const double small = ((((((((h1.lo + h2.lo) + p2.lo) + p3.lo) + s_lo) + c_hi * rl) + c_lo * rh) + s_hi * cm_lo) +
                        s_lo * cm_hi) +
                       u.lo;
  const DoubleDouble result = quick_two_sum(u.hi, small);
  const double err = 0x1p-50 * std::fabs(cs) + 0x1p-81 * std::fabs(s_hi) + 0x1p-99 * std::fabs(result.hi) + q.err;
  return {result.hi, result.lo, err};
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether x is outside what the fast path takes: NaN, infinities, |x| >= 2^19.
bool beyond_reduction(double x) { return !(std::fabs(x) < kLargestReduced); }

double rounded_or_exact(const SineValue& v, bool force_exact, double (*exact_fn)(double), double x) {
  if (!force_exact && v.hi != 0.0 && rounds_to_hi(v.hi, v.lo, v.err)) return v.hi;
  return exact_fn(x);
}

}  // namespace

namespace detail {

// Below 2^-26 the sine rounds to x (x^3/6 is under half a spacing of x); below 2^-27 the
// cosine rounds to 1 and the tangent to x.
double sin_with(double x, Stage first) {
  if (std::fabs(x) < 0x1p-26) return x;
  if (beyond_reduction(x)) return x != x || std::isinf(x) ? (x != x ? x + x : kNaN) : exact::sin(x);
  return rounded_or_exact(sine_core(reduce_sine(x), 0), first == Stage::kExact, exact::sin, x);
}

double cos_with(double x, Stage first) {
  if (std::fabs(x) < 0x1p-27) return 1.0;
  if (beyond_reduction(x)) return x != x || std::isinf(x) ? (x != x ? x + x : kNaN) : exact::cos(x);
  return rounded_or_exact(sine_core(reduce_sine(x), kQuarter), first == Stage::kExact, exact::cos, x);
}

double tan_with(double x, Stage first) {
  if (std::fabs(x) < 0x1p-27) return x;
  if (beyond_reduction(x)) return x != x || std::isinf(x) ? (x != x ? x + x : kNaN) : exact::tan(x);
  const SineReduction q = reduce_sine(x);
  const SineValue s = sine_core(q, 0);
  const SineValue c = sine_core(q, kQuarter);
  // (s_hi + s_lo) / (c_hi + c_lo): the quotient's first double, then the remainder's.
  const double t = s.hi / c.hi;
  const DoubleDouble p = two_product(t, c.hi);
  const double rest = (((s.hi - p.hi) - p.lo) + s.lo) - t * c.lo;
  const DoubleDouble v = quick_two_sum(t, rest / c.hi);
  const double err = std::fabs(v.hi) * (s.err / std::fabs(s.hi) + c.err / std::fabs(c.hi) + 0x1p-98);
  if (!(first == Stage::kExact) && rounds_to_hi(v.hi, v.lo, err)) return v.hi;
  return exact::tan(x);
}

}  // namespace detail

[[gnu::flatten]] double sin(double x) { return detail::sin_with(x, false); }
[[gnu::flatten]] double cos(double x) { return detail::cos_with(x, false); }
[[gnu::flatten]] double tan(double x) { return detail::tan_with(x, false); }

void sin_cos(double x, double& sine, double& cosine) {
  if (std::fabs(x) < 0x1p-27 || beyond_reduction(x)) {
    sine = sin(x);
    cosine = cos(x);
    return;
  }
  const SineReduction q = reduce_sine(x);
  const SineValue s = sine_core(q, 0);
  const SineValue c = sine_core(q, kQuarter);
  sine = s.hi != 0.0 && rounds_to_hi(s.hi, s.lo, s.err) ? s.hi : exact::sin(x);
  cosine = c.hi != 0.0 && rounds_to_hi(c.hi, c.lo, c.err) ? c.hi : exact::cos(x);
}

}  // namespace er::maths
