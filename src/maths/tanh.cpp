#include <cmath>

#include "maths/double_double.h"
#include "maths/exact.h"
#include "maths/exp_core.h"
#include "maths/maths.h"
#include "maths/quick_values.h"
#include "maths/rounding.h"
#include "maths/stages.h"

namespace er::maths {
namespace {

struct TanhValue {
  double hi, lo, err;
};

// tanh a = u / (u + 2) with u = e^(2a) - 1, a = |x|.
//
// For 2a <= 0x1.4p-9 (about 2^-8.7), u = 2a + (2a)^2/2 + q from the series (q as in exp: 5 roundings of
// |q| plus the last addition, below 2^-50 |q| + 2^-104 |u|); beyond, u = e^(2a) - 1 from
// exp's accurate path, whose bound is absolute (2^-76 * 2^k), so u's relative bound is that
// over u. The quotient keeps u's relative bound (d tanh / tanh = du/u * 2/(u + 2)) and adds
// 2^-100.
DoubleDouble expm1_small(double r, double& err) {
  const DoubleDouble sq = two_square(r);
  const double q =
      (sq.hi * r) * ((1.0 / 6 + r * (1.0 / 24)) + sq.hi * ((1.0 / 120 + r * (1.0 / 720)) + sq.hi * (1.0 / 5040)));
  const DoubleDouble lead = quick_two_sum(r, 0.5 * sq.hi);
  const DoubleDouble u = quick_two_sum(lead.hi, (lead.lo + 0.5 * sq.lo) + q);
  err = 0x1p-50 * std::fabs(q) + 0x1p-104 * std::fabs(u.hi);
  return u;
}

// u / (u + 2) with its bound, u = e^(2a) - 1 known to within u_err: the quotient's first
// double t = u_hi (1/d_hi), then the remainder's share (one division serves both; the
// remainder u_hi - t d_hi is exact). d tanh = 2 du / (u + 2)^2 carries u's error over;
// 2^-100 |t| covers the arithmetic and the terms of second order.
TanhValue quotient(DoubleDouble u, double u_err) {
  const DoubleDouble d0 = two_sum(u.hi, 2.0);
  const DoubleDouble d = quick_two_sum(d0.hi, d0.lo + u.lo);
  const double inverse = 1.0 / d.hi;
  const double t = u.hi * inverse;
  const DoubleDouble p = two_product(t, d.hi);
  const double rest = (((u.hi - p.hi) - p.lo) + u.lo) - t * d.lo;
  const DoubleDouble v = quick_two_sum(t, rest * inverse);
  return {v.hi, v.lo, 2.0 * u_err * (inverse * inverse) * (1 + 0x1p-50) + 0x1p-100 * std::fabs(t)};
}

// u = e^(2a) - 1 from an exponential (hi + lo) 2^k within err 2^k, k <= 64: the scaling is
// exact, and so is the difference with 1 (Sterbenz where k = 0, else hi 2^k >= 1.98).
DoubleDouble minus_one(const ScaledValue& e, double& u_err) {
  const double scale = power_of_two(e.k);
  const DoubleDouble s = two_sum(e.hi * scale, -1.0);
  u_err = e.err * scale;
  return quick_two_sum(s.hi, s.lo + e.lo * scale);
}

[[gnu::cold, gnu::noinline]] double tanh_rest(double x, Stage first) {
  // Below 2^-27 tanh rounds to x (x^3/3 is under half a spacing); from 22 on to +-1
  // (1 - tanh < 2 e^-44 < 2^-62).
  const double a = std::fabs(x);
  if (a < 0x1p-27) return x;
  if (!(a < 22.0)) return x != x ? x + x : std::copysign(1.0, x);
  if (first != Stage::kExact) {
    stages::note_accurate();
    double u_err;
    const double two_a = 2.0 * a;
    const DoubleDouble u = two_a <= 0x1.4p-9 ? expm1_small(two_a, u_err) : minus_one(exp_core(two_a, 0.0), u_err);
    const TanhValue v = quotient(u, u_err);
    if (rounds_to_hi(v.hi, v.lo, v.err)) return std::copysign(v.hi, x);
  }
  return exact::tanh(x);
}

// The quick path's u = e^(2a) - 1 = U + delta exactly (|delta| <= 2^-8 |U|), with u + 2
// = D + D_lo + delta where D + D_lo = U + 2 is exact, and u's bound.
struct QuickExpm1 {
  double U, delta, D, D_lo, err;
};

// From the series, u = hi + lo as the accurate path forms it, U + 2 by a fast two-sum (U < 2).
// Beyond, from the quick exponential, whose absolute bound 1.5 * 2^-67 2^k becomes u's
// relative one over u: near 2a = 2^-8.7 only 2^-57.7, so there the later stages answer more
// often (a few calls in a hundred), from 2a = 1/16 on under one in a thousand. There
// V = v 2^k is exact, and so is U = V - 1 up to k = 52 (v is on the grid of 2^-52 below 2,
// see exp_quick); beyond, U's rounding (2^(k-53) at most) moves u / (u + 2) by under
// 2^(-k-51) < 2^-103, as D + D_lo = U + 2 holds exactly all the same; delta = tail 2^k,
// |delta| < 2^-16.8 2^k.
[[gnu::always_inline]] inline QuickExpm1 quick_expm1(double two_a) {
  if (two_a <= 0x1.4p-9) {
    double err;
    const DoubleDouble u = expm1_small(two_a, err);
    const DoubleDouble d = quick_two_sum(2.0, u.hi);
    return {u.hi, u.lo, d.hi, d.lo, err};
  }
  const ScaledValue e = exp_quick(two_a, -0.0);
  const double scale = power_of_two(e.k);
  const double V = e.hi * scale;
  const double U = V - 1.0;
  const DoubleDouble d = two_sum(U, 2.0);
  return {U, e.lo * scale, d.hi, d.lo, e.err * scale};
}

// The quick quotient u / (u + 2): d_hi = RN(D + delta) as soon as delta is there, d_lo =
// ((D - d_hi) + delta) + D_lo (a fast two-sum's exact error, then D_lo's share, rounded
// by under 2^-105 d), t = RN(RN(U + delta) RN(1 / d_hi)), t_h its upper 26 bits and d_hi's
// halves (products of 26 by 26 bits, exact); U - t_h d_hi_h is exact too (t_h d is within
// 2^-24 of u, and delta within 2^-8). The remainder rest = u - t_h d and its share rest / d
// give tanh = t_h + rest / d; delta joins the remainder first, so that every partial sum
// after the exact one is below 2^-25 u. The errors, relative to t:
//   rest's three roundings and t_h d_lo's (each partial sum below 2^-25 u)        < 2^-76.4
//   rest * (1/d_hi) against rest / d: the reciprocal's 2^-51.4 (d_lo < 2^-52 d and
//   the division), the product's 2^-53                                           < 2^-75.9
//   d_lo's rounding, and U's where k > 52 (above)                                < 2^-102
// in all below 2^-75.1, stated as 2^-74; u's own bound carries over as d tanh = 2 du / d^2
// (1/d_hi^2 within 2^-50.2 of 1/d^2, the bound's own products 2^-52: 1 + 2^-48 covers
// them). The sum t_h + rest / d is left as it is for the verdict (sum_rounds_alike), whose
// ends move by under 2^-53 (|rest / d| + err) < 2^-78 |t| + 2^-53 err: within the margin
// of either part of the bound.
[[gnu::always_inline]] inline TanhValue quick_tanh(double a) {
  const QuickExpm1 u = quick_expm1(2.0 * a);
  const double d_hi = u.D + u.delta;
  const double d_lo = ((u.D - d_hi) + u.delta) + u.D_lo;
  const double inverse = 1.0 / d_hi;
  const double t = (u.U + u.delta) * inverse;
  const DoubleDouble t_split = split(t);
  const DoubleDouble d_split = split(d_hi);
  const double rest =
      (((u.U - t_split.hi * d_split.hi) + u.delta) - t_split.hi * d_split.lo) - t_split.hi * d_lo;
  return {t_split.hi, rest * inverse, 2.0 * u.err * (inverse * inverse) * (1 + 0x1p-48) + 0x1p-74 * std::fabs(t)};
}

}  // namespace

quick::Value quick::tanh(double x) {
  const TanhValue v = quick_tanh(std::fabs(x));
  return {v.hi, v.lo, v.err, 0};
}

namespace detail {

double tanh_with(double x, Stage first) {
  const double a = std::fabs(x);
  if (first == Stage::kQuick && a >= 0x1p-27 && a < 22.0) {
    const TanhValue v = quick_tanh(a);
    double out;
    if (sum_rounds_alike(v.hi, v.lo, v.err, out)) return std::copysign(out, x);
  }
  return tanh_rest(x, first);
}

}  // namespace detail

[[gnu::flatten]] double tanh(double x) { return detail::tanh_with(x, Stage::kQuick); }

}  // namespace er::maths
