#include <cmath>
#include <cstdint>
#include <limits>

#include "maths/constants.h"
#include "maths/double_double.h"
#include "maths/exact.h"
#include "maths/maths.h"
#include "maths/quick_values.h"
#include "maths/rounding.h"
#include "maths/sine_core.h"

namespace er::maths {

using sine_tables::kQuarter;

namespace {

// Below this |x| the reduction above is exact; beyond it the exact evaluation answers.
constexpr double kLargestReduced = 0x1p19;

}  // namespace

SineReduction reduce_sine(double x) {
  using namespace sine_tables;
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
  using namespace sine_tables;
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

// Whether x is outside what the accurate path takes: NaN, infinities, |x| >= 2^19.
bool beyond_reduction(double x) { return !(std::fabs(x) < kLargestReduced); }

// The arguments of the quick paths: 2^-26 <= |x| < 2^19, told by one comparison of the
// magnitude's bits.
bool quick_argument(double x) {
  constexpr std::uint64_t kLow = bits_of(0x1p-26);
  return (bits_of(x) & ~kSignBit) - kLow < bits_of(kLargestReduced) - kLow;
}

// tan = s/c from the two values: the quotient's first double t = s_hi (1/c_hi), then the
// remainder's share (one division serves both; the remainder s_hi - t c_hi is exact). The
// bound follows from d(s/c) = ds/c - s dc/c^2: (s.err + |t| c.err) / |c| and 2^-98 |t|
// for the arithmetic and the terms of second order.
SineValue quotient(const SineValue& s, const SineValue& c) {
  const double inverse = 1.0 / c.hi;
  const double t = s.hi * inverse;
  const DoubleDouble p = two_product(t, c.hi);
  const double rest = (((s.hi - p.hi) - p.lo) + s.lo) - t * c.lo;
  const DoubleDouble v = quick_two_sum(t, rest * inverse);
  const double err = (s.err + std::fabs(t) * c.err) * (std::fabs(inverse) * (1 + 0x1p-50)) + 0x1p-98 * std::fabs(t);
  return {v.hi, v.lo, err};
}

// The quick value of the sine (offset 0), cosine (kQuarter) or tangent (-1); the sine's and
// cosine's sums not normalised, for sum_rounds_alike.
[[gnu::always_inline]] inline SineValue quick_value(double x, int offset) {
  const SineReduction q = reduce_sine_quick(x);
  if (offset >= 0) return sine_quick_sum(q, offset);
  return quotient(sine_quick(q, 0), sine_quick(q, kQuarter));
}

// The special values and the stages after the quick path, out of its way. `offset` picks
// the function: 0 the sine, kQuarter the cosine, -1 the tangent.
[[gnu::cold, gnu::noinline]] double sine_rest(double x, Stage first, int offset, double (*exact_fn)(double)) {
  // Below 2^-26 the sine rounds to x (x^3/6 is under half a spacing of x); below 2^-27 the
  // cosine rounds to 1 and the tangent to x.
  if (std::fabs(x) < (offset == 0 ? 0x1p-26 : 0x1p-27)) return offset == kQuarter ? 1.0 : x;
  if (beyond_reduction(x)) return x != x || std::isinf(x) ? (x != x ? x + x : kNaN) : exact_fn(x);
  if (first == Stage::kQuick) {  // what the quick test turned away, 2^-27 <= |x| < 2^-26, or it could not decide
    const SineValue v = quick_value(x, offset);
    double out;
    if (sum_rounds_alike(v.hi, v.lo, v.err, out)) return out;
  }
  if (first != Stage::kExact) {
    stages::note_accurate();
    const SineReduction q = reduce_sine(x);
    const SineValue v = offset == -1 ? quotient(sine_core(q, 0), sine_core(q, kQuarter)) : sine_core(q, offset);
    if (v.hi != 0.0 && rounds_to_hi(v.hi, v.lo, v.err)) return v.hi;
  }
  return exact_fn(x);
}

}  // namespace

quick::Value quick::tan(double x) {
  const SineValue v = quick_value(x, -1);
  return {v.hi, v.lo, v.err, 0};
}

namespace detail {

double sin_with(double x, Stage first) {
  if (first == Stage::kQuick && quick_argument(x)) {
    const SineValue v = quick_value(x, 0);
    double out;
    if (sum_rounds_alike(v.hi, v.lo, v.err, out)) return out;
  }
  return sine_rest(x, first, 0, exact::sin);
}

double cos_with(double x, Stage first) {
  if (first == Stage::kQuick && quick_argument(x)) {
    const SineValue v = quick_value(x, kQuarter);
    double out;
    if (sum_rounds_alike(v.hi, v.lo, v.err, out)) return out;
  }
  return sine_rest(x, first, kQuarter, exact::cos);
}

double tan_with(double x, Stage first) {
  if (first == Stage::kQuick && quick_argument(x)) {
    const SineValue v = quick_value(x, -1);
    double out;
    if (sum_rounds_alike(v.hi, v.lo, v.err, out)) return out;
  }
  return sine_rest(x, first, -1, exact::tan);
}

}  // namespace detail

[[gnu::flatten]] double sin(double x) { return detail::sin_with(x, Stage::kQuick); }
[[gnu::flatten]] double cos(double x) { return detail::cos_with(x, Stage::kQuick); }
[[gnu::flatten]] double tan(double x) { return detail::tan_with(x, Stage::kQuick); }

[[gnu::flatten]] void sin_cos(double x, double& sine, double& cosine) {
  if (!quick_argument(x)) {
    sine = sin(x);
    cosine = cos(x);
    return;
  }
  const SineReduction q = reduce_sine_quick(x);
  const SineValue s = sine_quick_sum(q, 0);
  const SineValue c = sine_quick_sum(q, kQuarter);
  if (!sum_rounds_alike(s.hi, s.lo, s.err, sine)) sine = sine_rest(x, Stage::kAccurate, 0, exact::sin);
  if (!sum_rounds_alike(c.hi, c.lo, c.err, cosine)) cosine = sine_rest(x, Stage::kAccurate, kQuarter, exact::cos);
}

}  // namespace er::maths
