#include <cmath>
#include <cstdint>
#include <limits>

#include "maths/constants.h"
#include "maths/double_double.h"
#include "maths/exact.h"
#include "maths/exp_core.h"
#include "maths/log_core.h"
#include "maths/maths.h"
#include "maths/quick_values.h"
#include "maths/rounding.h"
#include "maths/stages.h"

namespace er::maths {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

enum class Parity { NotInteger, Odd, Even };

Parity parity_of(double y) {
  if (std::fabs(y) >= 0x1p53) return Parity::Even;  // every double from 2^53 on is even
  if (std::trunc(y) != y) return Parity::NotInteger;
  return (static_cast<std::int64_t>(y) & 1) ? Parity::Odd : Parity::Even;
}

// The C library's special cases of pow; true when `out` holds the answer. Otherwise
// `negative` says whether the result is -|x|^y (x < 0 and y an odd integer).
bool pow_special(double x, double y, double& out, bool& negative) {
  negative = false;
  if (y == 0.0 || x == 1.0) {
    out = 1.0;
    return true;
  }
  if (x != x || y != y) {
    out = x + y;
    return true;
  }
  const double ax = std::fabs(x);
  if (std::isinf(y)) {
    if (ax == 1.0) {
      out = 1.0;
    } else {
      out = (ax > 1.0) == (y > 0.0) ? kInfinity : 0.0;
    }
    return true;
  }
  const Parity parity = parity_of(y);
  if (x == 0.0 || std::isinf(x)) {
    out = (x == 0.0) == (y < 0.0) ? kInfinity : 0.0;
    if (std::signbit(x) && parity == Parity::Odd) out = -out;
    return true;
  }
  if (x < 0.0 && parity == Parity::NotInteger) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  negative = x < 0.0 && parity == Parity::Odd;
  if (ax == 1.0) {  // x = -1 with an integer y
    out = negative ? -1.0 : 1.0;
    return true;
  }
  return false;
}

// |x|^y = exp(y log|x|) as (hi + lo) * 2^k to within err * 2^k, for the t = y log|x| of
// [-746, 746]; `t_hi` gets t first so the caller can tell the results beyond that range.
// With |x| = 2 the logarithm is ln2's own parts (2^-100 relative). Bound: t's error
// (|y| times the logarithm's bound, and 2^-100 |t| for the products) carries over into the
// result relatively, times e^|dt| < 1.01; exp's own bound adds.
struct PowerValue {
  ScaledValue value;
  double t_hi;
};

PowerValue power_core(double ax, double y) {
  DoubleDouble t;
  double t_err;
  // Far beyond the range only t's sign matters (and the exact products would overflow).
  const double log_hi = ax == 2.0 ? kLn2Hi : 0.0;
  if (ax == 2.0 && !(std::fabs(y * log_hi) <= 750.0)) return {{0.0, 0.0, 0.0, 0}, y * log_hi};
  if (ax == 2.0) {
    const DoubleDouble p = two_product(y, kLn2Hi);
    t = quick_two_sum(p.hi, p.lo + y * kLn2Mid);
    t_err = 0x1p-100 * std::fabs(t.hi);
  } else {
    const LogValue l = log_core(ax);
    if (!(std::fabs(y * l.hi) <= 750.0)) return {{0.0, 0.0, 0.0, 0}, y * l.hi};
    const DoubleDouble p = two_product(y, l.hi);
    t = quick_two_sum(p.hi, p.lo + y * l.lo);
    t_err = std::fabs(y) * l.err + 0x1p-100 * std::fabs(t.hi);
  }
  if (!(std::fabs(t.hi) <= 746.0)) return {{0.0, 0.0, 0.0, 0}, t.hi};
  ScaledValue v = exp_core(t.hi, t.lo);
  v.err += std::fabs(v.hi) * t_err * 1.01;
  return {v, t.hi};
}

// The quick path's |x|^y = exp(t), t = y log|x|, for a positive normal |x| != 1 and a finite
// y: t = y (l_hi + l_lo), y l_hi as an exact product, from the quick logarithm (within its
// bound, l.err >= 2^-67 |log|). t's error (|y| times the logarithm's bound, and the
// arithmetic's, below), carries over into the result relatively, times e^|dt| < 1.01, on
// |hi + lo| < 2.02: 2.03 err_t on top of the quick exponential's bound. Where |t| >= 707
// the result's scale or its verdict need the general forms: the bound is then infinite.
// For |x| = 2 the quick exponential reduces y itself (exp2_quick), over |y| < 1020
// (|y ln2| < 707), within the exponential's bound alone.
[[gnu::always_inline]] inline quick::Value quick_power(double ax, double y) {
  if (ax == 2.0) {
    if (!(std::fabs(y) < 1020.0)) return {0.0, 0.0, kInfinity, 0};
    const ScaledValue v = exp2_quick(y);
    return {v.hi, v.lo, v.err, v.k};
  }
  // l's low part, under 2^-18.7 |l_hi|, times y and added: two roundings under 2^-70.7 |t|,
  // and 2^-100 |t| for the rest, both within 0.08 of |y| l.err >= 2^-67 |y l_hi|.
  const LogValue l = log_quick<false>(ax, 0.0);
  const DoubleDouble p = two_product(y, l.hi);
  const DoubleDouble t = quick_two_sum(p.hi, p.lo + y * l.lo);
  const double t_err = 1.08 * std::fabs(y) * l.err;
  if (!(std::fabs(t.hi) < 707.0)) return {0.0, 0.0, kInfinity, 0};
  const ScaledValue v = exp_quick(t.hi, t.lo);
  return {v.hi, v.lo, v.err + 2.03 * t_err, v.k};
}

bool quick_power(double ax, double y, double& out) {
  const quick::Value v = quick_power(ax, y);
  if (!sum_rounds_alike(v.hi, v.lo, v.err, out)) return false;
  out *= power_of_two(v.k);
  return true;
}

// Positive normal x other than 1 and finite, non-zero y: the common case, which needs none
// of the special cases. One comparison of the bits each.
bool plain_arguments(double x, double y) {
  constexpr std::uint64_t kLow = bits_of(0x1p-1022);
  constexpr std::uint64_t kInfinityBits = bits_of(kInfinity);
  return bits_of(x) - kLow < kInfinityBits - kLow && (bits_of(y) & ~kSignBit) - 1 < kInfinityBits - 1 && x != 1.0;
}

[[gnu::cold, gnu::noinline]] double pow_rest(double x, double y, Stage first) {
  double out;
  bool negative;
  if (pow_special(x, y, out, negative)) return out;
  const double ax = std::fabs(x);
  if (first == Stage::kQuick && ax >= 0x1p-1022 && quick_power(ax, y, out)) return negative ? -out : out;
  if (first != Stage::kExact) {
    stages::note_accurate();
    const PowerValue p = power_core(ax, y);
    if (p.t_hi > 710.0) {
      out = kInfinity;
    } else if (p.t_hi < -746.0) {
      out = 0.0;
    } else if (!round_scaled_double(p.value.hi, p.value.lo, p.value.err, p.value.k, out)) {
      return exact::pow(x, y);
    }
    return negative ? -out : out;
  }
  return exact::pow(x, y);
}

// The float power's quick path, in plain double: t = y l_hi + y l_lo, three roundings, off
// by under 2^-51.9 |t| with the logarithm's 2^-67 |t| (so under 2^-45.2 for |t| < 104);
// then the quick exponential, normalised, scaled into the double range exactly and
// rounded to a float: the quick exponential's bound + 2.03 err_t, far inside a float's
// half spacing.
bool quick_float_power(double ax, double y, float& out) {
  const LogValue l = log_quick<false>(ax, 0.0);
  const double t = y * l.hi + y * l.lo;
  if (!(std::fabs(t) < 104.0)) return false;
  const ScaledValue v = exp_quick(t, -0.0);
  const DoubleDouble n = quick_two_sum(v.hi, v.lo);
  const double scale = power_of_two(v.k);
  return round_to_float(n.hi * scale, n.lo * scale, (v.err + 2.03 * 0x1.2p-52 * std::fabs(t)) * scale, out);
}

[[gnu::cold, gnu::noinline]] float float_pow_rest(float x, float y, Stage first) {
  double out;
  bool negative;
  if (pow_special(x, y, out, negative)) return static_cast<float>(out);
  const double ax = std::fabs(static_cast<double>(x));
  float quick;
  if (first == Stage::kQuick && quick_float_power(ax, y, quick)) return negative ? -quick : quick;
  if (first != Stage::kExact) {
    stages::note_accurate();
    const PowerValue p = power_core(ax, y);
    // exp(89) > FLT_MAX * (1 + 2^-24) and exp(-104) < 2^-150.
    if (p.t_hi > 89.0) {
      out = kInfinity;
    } else if (p.t_hi < -104.0) {
      out = 0.0;
    } else if (!round_scaled(p.value.hi, p.value.lo, p.value.err, p.value.k, kBinary32, out)) {
      return exact::pow(x, y);
    }
    const auto result = static_cast<float>(out);  // exact, or infinity beyond the float range
    return negative ? -result : result;
  }
  return exact::pow(x, y);
}

}  // namespace

quick::Value quick::pow(double x, double y) { return quick_power(x, y); }

namespace detail {

double pow_with(double x, double y, Stage first) {
  double out;
  if (first == Stage::kQuick && plain_arguments(x, y) && quick_power(x, y, out)) return out;
  return pow_rest(x, y, first);
}

float pow_with(float x, float y, Stage first) {
  float out;
  if (first == Stage::kQuick && plain_arguments(x, y) && quick_float_power(x, y, out)) return out;
  return float_pow_rest(x, y, first);
}

}  // namespace detail

[[gnu::flatten]] double pow(double x, double y) { return detail::pow_with(x, y, Stage::kQuick); }
[[gnu::flatten]] float pow(float x, float y) { return detail::pow_with(x, y, Stage::kQuick); }

}  // namespace er::maths
