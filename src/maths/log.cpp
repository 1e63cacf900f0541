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

// log x = e*ln2 + log(1/c) + log1p(m*c - 1),  x = 2^e * m, with c a 20-bit approximation
// of 1/m from a table of 256 buckets centred on m = 1 + i/256 (the one around 1 has c = 1
// exactly). Buckets from sqrt 2 on count one octave up (e + 1, log(1/(2c))), so that
// neither sum cancels: x near 1 from below has e = 0 too. Then |m*c - 1| < 2^-8.99.

constexpr int kBuckets = 256;
constexpr int kFirstUpper = 106;  // 1 + 106/256 is the first centre above sqrt 2

struct LogTable {
  double c[kBuckets];
  double hi[kBuckets];  // log(1/c), or log(1/(2c)) from kFirstUpper on
  double lo[kBuckets];
};

// log z = 2 atanh((z - 1)/(z + 1)) in double-double, for z within [0.7, 1.42] holding at
// most 21 significant bits (so that z - 1 and z + 1 are exact).
consteval DoubleDouble log_near_one(double z) {
  const DoubleDouble w = divide(DoubleDouble{z - 1.0, 0.0}, DoubleDouble{z + 1.0, 0.0});
  const DoubleDouble w2 = multiply(w, w);
  DoubleDouble power = w;
  DoubleDouble sum = w;
  for (int k = 3; k < 91; k += 2) {
    power = multiply(power, w2);
    sum = add(sum, divide(power, static_cast<double>(k)));
  }
  return {2.0 * sum.hi, 2.0 * sum.lo};
}

consteval LogTable make_log_table() {
  LogTable t{};
  for (int i = 0; i < kBuckets; ++i) {
    const double inverse = 1.0 / (1.0 + i / static_cast<double>(kBuckets));
    const double c = (inverse + 0x1.8p32) - 0x1.8p32;  // 20 bits: inverse is in (0.5, 1]
    const DoubleDouble minus_log = negate(log_near_one(i < kFirstUpper ? c : 2.0 * c));
    t.c[i] = c;
    t.hi[i] = minus_log.hi;
    t.lo[i] = minus_log.lo;
  }
  return t;
}

constexpr LogTable kLogTable = make_log_table();

// ln2 with a first part on 42 bits, so that e*A is exact for any exponent.
constexpr double kLn2A = double_of(bits_of(kLn2Hi) & ~((std::uint64_t{1} << 11) - 1));
constexpr double kLn2B = (kLn2Hi - kLn2A) + kLn2Mid;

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

}  // namespace

namespace detail {

double log_with(double x, Stage first) {
  double special;
  if (log_special(x, special)) return special;
  const LogValue v = log_core(x);
  if (!(first == Stage::kExact) && rounds_to_hi(v.hi, v.lo, v.err)) return v.hi;
  return exact::log(x);
}

double log2_with(double x, Stage first) {
  double special;
  if (log_special(x, special)) return special;
  const LogValue v = to_base_two(log_core(x));
  if (!(first == Stage::kExact) && rounds_to_hi(v.hi, v.lo, v.err)) return v.hi;
  return exact::log2(x);
}

double log1p_with(double x, Stage first) {
  // Below 2^-53 the result rounds to x itself (x^2/2 is under half a spacing of x).
  if (!(std::fabs(x) >= 0x1p-53)) return x != x ? x + x : x;
  if (x <= -1.0 || x == kInfinity) {
    if (x == kInfinity) return x;
    return x == -1.0 ? -kInfinity : std::numeric_limits<double>::quiet_NaN();
  }
  LogValue v;
  if (std::fabs(x) <= 0x1p-9) {
    v = log1p_small(x);
  } else {
    const DoubleDouble u = two_sum(1.0, x);
    v = log_core(u.hi, u.lo);
  }
  if (!(first == Stage::kExact) && rounds_to_hi(v.hi, v.lo, v.err)) return v.hi;
  return exact::log1p(x);
}

}  // namespace detail

[[gnu::flatten]] double log(double x) { return detail::log_with(x, false); }
[[gnu::flatten]] double log2(double x) { return detail::log2_with(x, false); }
[[gnu::flatten]] double log1p(double x) { return detail::log1p_with(x, false); }

}  // namespace er::maths
