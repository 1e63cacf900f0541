#include <cmath>
#include <cstdint>
#include <limits>

#include "maths/constants.h"
#include "maths/double_double.h"
#include "maths/exact.h"
#include "maths/log_core.h"
#include "maths/maths.h"
#include "maths/rounding.h"

namespace er::maths {
namespace {

// log1p(r_hi + r_lo) for |r_hi| <= 2^-8.9, |r_lo| <= 2^-52 |r_hi|, as a double-double:
// r - r^2/2 exactly as far as the double-double goes, the rest, cubic = r^3 (1/3 - r/4 +
// ... + r^6/9), in doubles. Bound: the series stops before r^10/10 < 2^-62 |cubic|; cubic
// takes 6 roundings (those of r^2 and the coefficients included) < 2^-50.4 |cubic|; r_lo
// enters through the derivative 1/(1 + r) cut after r^3, leaving r^4 |r_lo| < 2^-87 |r|;
// the remaining steps of the low part add below 2^-100 |r|.
struct SeriesValue {
  DoubleDouble value;
  double err;
};

inline SeriesValue log1p_series(double rh, double rl) {
  const DoubleDouble sq = two_square(rh);
  const double r2 = sq.hi;
  const double p = (1.0 / 3 - rh * 0.25) + r2 * ((0.2 - rh * (1.0 / 6)) + r2 * ((1.0 / 7 - rh * 0.125) + r2 * (1.0 / 9)));
  const double cubic = (r2 * rh) * p;
  const DoubleDouble lead = quick_two_sum(rh, -0.5 * sq.hi);
  const double lo = ((lead.lo - 0.5 * sq.lo) + rl * (((1.0 - rh) + r2) - r2 * rh)) + cubic;
  return {{lead.hi, lo}, 0x1p-50 * std::fabs(cubic) + 0x1p-86 * std::fabs(rh)};
}

}  // namespace

// Bound: the series as above; the table's log(1/c) to 2^-100 relative; e*B rounded, below
// 2^-53 * 2^-42 * 1100 < 2^-85 where |e| >= 1 and so |log x| > 0.34; the sums of the low
// parts below 2^-100 |log x|. In all the series' bound plus 2^-82 |log x|.
LogValue log_core(double x) { return log_core(x, 0.0); }

LogValue log_core(double x_hi, double x_lo) {
  using namespace log_tables;
  std::uint64_t b = bits_of(x_hi);
  int e = 0;
  if (b < 0x0010000000000000ull) {  // subnormal: scale into the normal range, exactly
    x_hi *= 0x1p64;
    x_lo *= 0x1p64;
    b = bits_of(x_hi);
    e = -64;
  }
  // Half a bucket added to the bits, so that bucket i holds m within 1/512 of 1 + i/256.
  const std::uint64_t centred = b + (std::uint64_t{1} << 43);
  const int i = static_cast<int>((centred >> 44) & (kBuckets - 1));
  const int octave = static_cast<int>(centred >> 52) - 1023;
  const double m = double_of(b - (static_cast<std::uint64_t>(octave) << 52));  // x_hi / 2^octave
  e += octave + (i >= kFirstUpper ? 1 : 0);

  // r = m*c - 1 exactly: c has 20 bits, so m*c = p + pe exactly and p - 1 is exact too.
  const double c = kLogTable.c[i];
  const DoubleDouble p = two_product_short(m, c);
  DoubleDouble r = two_sum(p.hi - 1.0, p.lo);
  // x_lo's share: log(x_hi + x_lo) = log(x_hi) + x_lo/x_hi to 2^-104.
  if (x_lo != 0.0) {
    const double x_lo_scaled = (x_lo * power_of_two(-octave / 2)) * power_of_two(octave / 2 - octave);
    r = quick_two_sum(r.hi, r.lo + x_lo_scaled * c);
  }
  const SeriesValue s = log1p_series(r.hi, r.lo);

  const double ed = e;
  const DoubleDouble a = two_sum(ed * kLn2A, kLogTable.hi[i]);
  const double a_lo = a.lo + (ed * kLn2B + kLogTable.lo[i]);
  const DoubleDouble t = two_sum(a.hi, s.value.hi);
  const DoubleDouble result = quick_two_sum(t.hi, t.lo + (a_lo + s.value.lo));
  return {result.hi, result.lo, s.err + 0x1p-82 * std::fabs(result.hi)};
}

LogValue log1p_small(double r) {
  const SeriesValue s = log1p_series(r, 0.0);
  const DoubleDouble result = quick_two_sum(s.value.hi, s.value.lo);
  return {result.hi, result.lo, s.err};
}

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The special values log, log2 and log1p share, for the argument of the logarithm; true
// when `out` holds the answer.
bool log_special(double x, double& out) {
  if (x != x) {
    out = x + x;
    return true;
  }
  if (x <= 0.0) {
    out = x == 0.0 ? -kInfinity : std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (x == kInfinity || x == 1.0) {
    out = x == 1.0 ? 0.0 : x;
    return true;
  }
  return false;
}

// 1/ln2 times a logarithm, with its bound.
LogValue to_base_two(const LogValue& v) {
  const DoubleDouble p = two_product(v.hi, kInvLn2Hi);
  const DoubleDouble r = quick_two_sum(p.hi, p.lo + (v.hi * kInvLn2Lo + v.lo * kInvLn2Hi));
  return {r.hi, r.lo, 1.4427 * v.err + 0x1p-100 * std::fabs(r.hi)};
}

// The arguments of the quick logarithm: positive normal numbers below infinity, told by
// one comparison of the bits (zeros, subnormals, negatives, infinities and NaNs fall out).
bool quick_log_argument(double x) {
  constexpr std::uint64_t kLow = bits_of(0x1p-1022);
  return bits_of(x) - kLow < bits_of(kInfinity) - kLow;
}

// The stages after the quick path (and the special values), out of its way. Each takes the
// function's argument, starts at the accurate path unless told to start at the exact one.
template <class Accurate>
[[gnu::always_inline]] inline double accurate_or_exact(Stage first, Accurate accurate, double (*exact_fn)(double),
                                                       double x) {
  if (first != Stage::kExact) {
    stages::note_accurate();
    const LogValue v = accurate();
    if (rounds_to_hi(v.hi, v.lo, v.err)) return v.hi;
  }
  return exact_fn(x);
}

[[gnu::cold, gnu::noinline]] double log_rest(double x, Stage first) {
  double special;
  if (log_special(x, special)) return special;
  return accurate_or_exact(first, [x] { return log_core(x); }, exact::log, x);
}

[[gnu::cold, gnu::noinline]] double log2_rest(double x, Stage first) {
  double special;
  if (log_special(x, special)) return special;
  return accurate_or_exact(first, [x] { return to_base_two(log_core(x)); }, exact::log2, x);
}

[[gnu::cold, gnu::noinline]] double log1p_rest(double x, Stage first) {
  // Below 2^-53 the result rounds to x itself (x^2/2 is under half a spacing of x).
  if (!(std::fabs(x) >= 0x1p-53)) return x != x ? x + x : x;
  if (x <= -1.0 || x == kInfinity) {
    if (x == kInfinity) return x;
    return x == -1.0 ? -kInfinity : std::numeric_limits<double>::quiet_NaN();
  }
  return accurate_or_exact(
      first,
      [x] {
        if (std::fabs(x) <= 0x1p-9) return log1p_small(x);
        const DoubleDouble u = two_sum(1.0, x);
        return log_core(u.hi, u.lo);
      },
      exact::log1p, x);
}

}  // namespace

namespace detail {

double log_with(double x, Stage first) {
  if (first == Stage::kQuick && quick_log_argument(x)) {
    const LogValue v = log_quick<false>(x, 0.0);
    double out;
    if (sum_rounds_alike(v.hi, v.lo, v.err, out)) return out;
  }
  return log_rest(x, first);
}

double log2_with(double x, Stage first) {
  if (first == Stage::kQuick && quick_log_argument(x)) {
    const LogValue v = log2_quick(x);
    double out;
    if (sum_rounds_alike(v.hi, v.lo, v.err, out)) return out;
  }
  return log2_rest(x, first);
}

// Near 0 the quick series on x itself (its bound 2^-68.5 |x| < 2^-67 |log1p x| and the
// square's term), from 2^-9
// on the quick logarithm of 1 + x as an exact sum; 2^1021 and beyond go the long way.
double log1p_with(double x, Stage first) {
  if (first == Stage::kQuick) {
    const double ax = std::fabs(x);
    if (ax >= 0x1p-53 && ax <= 0x1p-9) {
      const QuickSeries s = log1p_quick_series(x, -0.0);
      double out;
      if (sum_rounds_alike(s.lead, s.rest, 0x1p-67 * std::fabs(s.lead) + s.err, out)) return out;
    } else if (ax > 0x1p-9 && x > -1.0 && x < 0x1p1021) {
      const DoubleDouble u = two_sum(1.0, x);
      const LogValue v = log_quick<true>(u.hi, u.lo);
      double out;
      if (sum_rounds_alike(v.hi, v.lo, v.err, out)) return out;
    }
  }
  return log1p_rest(x, first);
}

}  // namespace detail

[[gnu::flatten]] double log(double x) { return detail::log_with(x, Stage::kQuick); }
[[gnu::flatten]] double log2(double x) { return detail::log2_with(x, Stage::kQuick); }
[[gnu::flatten]] double log1p(double x) { return detail::log1p_with(x, Stage::kQuick); }

}  // namespace er::maths
