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

// The quick path: the same quotient, with u from the series (as the accurate path) or from
// the quick exponential, whose absolute bound 1.5 * 2^-67 2^k becomes u's relative one over
// u: near 2a = 2^-8.7 only 2^-57.7, so there the later stages answer more often (a few
// calls in a hundred), from 2a = 1/16 on under one in a thousand.
[[gnu::always_inline]] inline TanhValue quick_tanh(double a) {
  double u_err;
  const double two_a = 2.0 * a;
  const DoubleDouble u = two_a <= 0x1.4p-9 ? expm1_small(two_a, u_err) : [&] {
    // v 2^k - 1 is exact: v is on the grid of 2^-52 below 2 (see exp_quick), k <= 64.
    const ScaledValue e = exp_quick(two_a, -0.0);
    const double scale = power_of_two(e.k);
    u_err = e.err * scale;
    return quick_two_sum(e.hi * scale - 1.0, e.lo * scale);
  }();
  return quotient(u, u_err);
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
    if (ends_round_to_hi(v.hi, v.lo, v.err)) return std::copysign(v.hi, x);
  }
  return tanh_rest(x, first);
}

}  // namespace detail

[[gnu::flatten]] double tanh(double x) { return detail::tanh_with(x, Stage::kQuick); }

}  // namespace er::maths
