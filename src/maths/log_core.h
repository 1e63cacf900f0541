// The logarithm's fast path, shared by log, log2, log1p and pow.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "maths/constants.h"
#include "maths/double_double.h"

namespace er::maths {

// hi + lo within err of a natural logarithm.
struct LogValue {
  double hi, lo, err;
};

namespace log_tables {

// log x = e*ln2 + log(1/c) + log1p(m*c - 1),  x = 2^e * m, with c a 20-bit approximation
// of 1/m from a table of 256 buckets centred on m = 1 + i/256 (the one around 1 has c = 1
// exactly). Buckets from sqrt 2 on count one octave up (e + 1, log(1/(2c))), so that
// neither sum cancels: x near 1 from below has e = 0 too. Then |m*c - 1| < 2^-8.99.

inline constexpr int kBuckets = 256;
inline constexpr int kFirstUpper = 106;  // 1 + 106/256 is the first centre above sqrt 2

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

inline constexpr LogTable kLogTable = make_log_table();

// ln2 with a first part on 42 bits, so that e*A is exact for any exponent.
inline constexpr double kLn2A = double_of(bits_of(kLn2Hi) & ~((std::uint64_t{1} << 11) - 1));
inline constexpr double kLn2B = (kLn2Hi - kLn2A) + kLn2Mid;

// The same table for the quick path, each entry's parts side by side: c, log(1/c) rounded
// to a multiple of 2^-42 (so that adding e*kLn2A, also on that grid and below 2^10, is
// exact), and the double nearest the rest.
struct QuickBucket {
  double c, hi, lo, unused;
};

consteval std::array<QuickBucket, kBuckets> make_quick_buckets() {
  std::array<QuickBucket, kBuckets> t{};
  for (int i = 0; i < kBuckets; ++i) {
    const double hi = (kLogTable.hi[i] + 0x1.8p10) - 0x1.8p10;
    t[i] = {kLogTable.c[i], hi, (kLogTable.hi[i] - hi) + kLogTable.lo[i], 0.0};
  }
  return t;
}

alignas(32) inline constexpr std::array<QuickBucket, kBuckets> kQuickBuckets = make_quick_buckets();

// The same in base two: c, log2(1/c) (or log2(1/(2c))) on the grid of 2^-42, so that
// adding the exponent is exact, and the rest; 1/ln2 times the table in double-double.
consteval std::array<QuickBucket, kBuckets> make_quick_buckets_base_two() {
  std::array<QuickBucket, kBuckets> t{};
  for (int i = 0; i < kBuckets; ++i) {
    const DoubleDouble v = multiply({kLogTable.hi[i], kLogTable.lo[i]}, {kInvLn2Hi, kInvLn2Lo});
    const double hi = (v.hi + 0x1.8p10) - 0x1.8p10;
    t[i] = {kLogTable.c[i], hi, (v.hi - hi) + v.lo, 0.0};
  }
  return t;
}

alignas(32) inline constexpr std::array<QuickBucket, kBuckets> kQuickBucketsBaseTwo = make_quick_buckets_base_two();

}  // namespace log_tables

// log x for a positive, finite x (subnormals included), x != 1.
LogValue log_core(double x);

// log(x_hi + x_lo) for x_hi as log_core takes it and |x_lo| <= 2^-52 x_hi.
LogValue log_core(double x_hi, double x_lo);

// log1p(r) for |r| <= 2^-8.9, r != 0.
LogValue log1p_small(double r);

// The quick path's series: log1p(r_hi + r_lo) = lead + rest to within err, for |r_hi| <=
// 2^-8.98 and |r_lo| <= 2^-52: lead = RN(r_hi - r2/2) with r2 = RN(r_hi^2), rest the error of
// that sum (exact) and the smaller terms: r_lo through the derivative 1 - r + r^2 and
// cubic = r_hi^3 (1/3 - r/4 + ... - r^5/8). The bound: r2's rounding, halved, 2^-54 r2
// (1 + 2^-53); and relative to |r_hi| where |r_lo| <= 2^-52 |r_hi|: the series stops before
// r^9/9 < 2^-75.2; cubic takes 8 roundings of |cubic| < 2^-19.9 (those of r^2 and r^3
// included) < 2^-68.9; the r_lo terms (below 2^-61) and rest's own additions round by under
// 2^-72; r_lo's terms beyond r^2 and r_lo^2/2 under 2^-100: in all below 2^-68.5 |r_hi|.
// With a larger r_lo (under 2^-52) the same terms stay within 2^-77.4 absolute.
struct QuickSeries {
  double lead, rest, err;
};

inline constexpr double kQuickSeriesBound = 0x1.6a09e667f3bcdp-69;  // 2^-68.5

[[gnu::always_inline]] inline QuickSeries log1p_quick_series(double r_hi, double r_lo) {
  const double r2 = r_hi * r_hi;
  const double p = ((1.0 / 3 - r_hi * 0.25) + r2 * (0.2 - r_hi * (1.0 / 6))) + (r2 * r2) * (1.0 / 7 - r_hi * 0.125);
  const double cubic = (r2 * r_hi) * p;
  const DoubleDouble lead = quick_two_sum(r_hi, -0.5 * r2);
  return {lead.hi, (lead.lo + r_lo) + (cubic - r_lo * (r_hi - r2)), 0x1.2p-54 * r2};
}

// The quick path: log(x_hi + x_lo) = hi + lo (not normalised: |lo| < 2^-18.7 |hi|, so the
// verdict's own roundings move its ends by under 2^-71.7 |hi|, inside the margin between
// 2^-67 and the sum of the relative terms, 2^-67.9) to within 2^-67 |hi| and the series'
// square term (below 2^-72: at most 2^-63 of the result near 1), for a
// normal, positive x_hi (below 2^1022 with kWithLow, else x_lo = 0) and |x_lo| <= 2^-52 x_hi.
// With x = 2^e m as log_core has it, r = m c - 1 = r_hi + r_lo exactly: m_top (m on 26
// bits) times c (20 bits) is exact and so is its difference with 1 (Sterbenz), m_rest c
// too; their sum is taken with its error, exact where the first is the larger and exact
// itself otherwise (both terms on a grid of 2^-73, below 2^-24). x_lo adds x_lo/x_hi =
// x_lo 2^-octave c / (1 + r) to r_lo, the division left out (2^-104 relative). Then
//   log x = (e kLn2A + log(1/c)_hi)  exact, on the grid of 2^-42
//         + (e kLn2B + log(1/c)_lo)  |e kLn2B| < 2^-33 rounded by 2^-86, kLn2B's own
//                                    error times e under 2^-86, the table's 2^-100
//         + log1p(r)                 the series above.
// Where e = 0 and c = 1 (x within 2^-9 of 1) the first two vanish and the series' bound
// holds. Elsewhere |log x| > 2^-9.1 while |r| < 2^-8.98: the series' relative error (under
// 2^-77.4 absolute), the parts above and the additions of lo (|lo| < 2^-27.8, each under 2^-80.8)
// stay under 2^-77 < 2^-67.9 |log x|. hi's own sum is exact: the first part, unless it is
// zero, is at least 2^-8 and the series' lead at most 2^-8.98.
// The quick reduction both bases share: x = 2^e m, r = m c - 1 = r_hi + r_lo exactly (see
// log_quick), the bucket's entry from `table`, and 2^-octave for a low part's share.
struct QuickLogReduction {
  double r_hi, r_lo, e, inverse_octave;
  const log_tables::QuickBucket* entry;
};

[[gnu::always_inline]] inline QuickLogReduction reduce_log_quick(
    double x, const std::array<log_tables::QuickBucket, log_tables::kBuckets>& table) {
  using namespace log_tables;
  const std::uint64_t b = bits_of(x);
  const std::uint64_t centred = b + (std::uint64_t{1} << 43);
  const int i = static_cast<int>((centred >> 44) & (kBuckets - 1));
  const std::uint64_t octave_bits = (centred >> 52) << 52;  // 2^octave's bits
  const double m = double_of(b - octave_bits + (std::uint64_t{1023} << 52));
  const int e = static_cast<int>(centred >> 52) - 1023 + (i >= kFirstUpper ? 1 : 0);
  const QuickBucket& t = table[static_cast<std::size_t>(i)];

  const double m_top = double_of(bits_of(m) & ~((std::uint64_t{1} << 27) - 1));
  const double a = m_top * t.c - 1.0;
  const double bb = (m - m_top) * t.c;
  const double r_hi = a + bb;
  return {r_hi, (a - r_hi) + bb, static_cast<double>(e), double_of((std::uint64_t{2046} << 52) - octave_bits), &t};
}

template <bool kWithLow>
[[gnu::always_inline]] inline LogValue log_quick(double x_hi, double x_lo) {
  using namespace log_tables;
  const QuickLogReduction q = reduce_log_quick(x_hi, kQuickBuckets);
  double r_lo = q.r_lo;
  if constexpr (kWithLow) r_lo += (x_lo * q.inverse_octave) * q.entry->c;

  const QuickSeries s = log1p_quick_series(q.r_hi, r_lo);
  const double head = q.e * kLn2A + q.entry->hi;
  const double hi = head + s.lead;
  const double lo = ((head - hi) + s.lead) + (s.rest + (q.entry->lo + q.e * kLn2B));
  return {hi, lo, 0x1p-67 * std::fabs(hi) + s.err};
}

// The quick path in base two, for a positive normal x: log2 x = (e + log2(1/c)_hi), exact,
// plus log2(1/c)_lo and (1/ln2) log1p(r), the series' lead times 1/ln2's high part as an
// exact product and the rest rounded (below 2^-72 |log2 x|). The bound is log_quick's,
// relative as it was, with the square's term times 1/ln2: 2^-67 |hi| + 1.45 s.err.
[[gnu::always_inline]] inline LogValue log2_quick(double x) {
  const QuickLogReduction q = reduce_log_quick(x, log_tables::kQuickBucketsBaseTwo);
  const QuickSeries s = log1p_quick_series(q.r_hi, q.r_lo);
  constexpr DoubleDouble kInvLn2Split = split(kInvLn2Hi);
  const DoubleDouble p = two_product_of_splits(s.lead * kInvLn2Hi, split(s.lead), kInvLn2Split);
  const double head = q.e + q.entry->hi;
  const double hi = head + p.hi;
  const double lo = ((head - hi) + p.hi) + ((p.lo + (s.rest * kInvLn2Hi + s.lead * kInvLn2Lo)) + q.entry->lo);
  return {hi, lo, 0x1p-67 * std::fabs(hi) + 1.45 * s.err};
}

}  // namespace er::maths
